// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The phones that served a note, newest first, with when each last answered and the first line
// of the last note it had open, and the switch for the search at start. They live in the
// settings group [phones], apart from the six keys at the top level.

#include "link/PhoneLink.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>

class QSettings;

namespace tavrin {

namespace phones {

inline constexpr int kMaxRemembered = 8;
inline constexpr int kMaxFirstLineLength = 60;
// A phone that keeps answering is stored again at most this often.
inline constexpr qint64 kAnsweredStoreIntervalMs = 60 * 1000;

struct RememberedPhone {
    QString address;
    QDateTime lastAnswered; // UTC
    QString firstLine;
    bool operator==(const RememberedPhone& other) const {
        return address == other.address && lastAnswered == other.lastAnswered &&
               firstLine == other.firstLine;
    }
};

// The list once `phone` answered: it first, any older entry of its address gone, at most
// kMaxRemembered; entries with an invalid address are dropped.
QList<RememberedPhone> remembered(QList<RememberedPhone> list, const RememberedPhone& phone);
// The first line of a note that holds text, its white space trimmed, cut to
// kMaxFirstLineLength UTF-16 units (never inside a surrogate pair, "…" last); empty for none.
QString firstLineOf(QStringView content);

} // namespace phones

class KnownPhones : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    // Each a map: address, firstLine, lastAnswered (a date), lastAnsweredText.
    Q_PROPERTY(QVariantList phones READ phonesForScene NOTIFY phonesChanged)
    Q_PROPERTY(QStringList addresses READ addresses NOTIFY phonesChanged)
    Q_PROPERTY(bool autoSearch READ autoSearch WRITE setAutoSearch NOTIFY autoSearchChanged)
    // The link whose loaded notes and heartbeats are remembered.
    Q_PROPERTY(tavrin::PhoneLink* link READ link WRITE setLink NOTIFY linkChanged)

public:
    using Clock = std::function<QDateTime()>;

    explicit KnownPhones(QObject* parent = nullptr);
    ~KnownPhones() override;

    QList<phones::RememberedPhone> list() const { return m_phones; }
    QVariantList phonesForScene() const;
    QStringList addresses() const;
    bool autoSearch() const { return m_autoSearch; }
    void setAutoSearch(bool on);
    PhoneLink* link() const { return m_link; }
    void setLink(PhoneLink* link);
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The phone at `address` served a note holding `content`.
    void noteServed(const QString& address, QStringView content);
    // It answered a heartbeat: kept at once, stored now and then, shown when the connection
    // screen is back.
    void answered(const QString& address);
    Q_INVOKABLE void remove(const QString& address);

    // Reads the stored list (checked) once the scene is built; from then on every change is
    // stored.
    void load();
    void classBegin() override {}
    void componentComplete() override { load(); }

signals:
    void phonesChanged();
    void autoSearchChanged();
    void linkChanged();

private:
    void setPhones(const QList<phones::RememberedPhone>& phones, bool store);
    void store();

    std::unique_ptr<QSettings> m_settings;
    QPointer<PhoneLink> m_link;
    QList<phones::RememberedPhone> m_phones;
    Clock m_clock;
    QDateTime m_lastStored;
    bool m_autoSearch = true;
    bool m_sceneStale = false; // a time changed that the scene has not been told of
};

} // namespace tavrin
