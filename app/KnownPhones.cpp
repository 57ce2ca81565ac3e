// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/KnownPhones.h"

#include "app/AddressValidator.h"
#include "link/ConnectionMonitor.h"
#include "link/PhoneLink.h"
#include "state/Attrs.h"

#include <QCoreApplication>
#include <QSettings>
#include <QVariantMap>
#include <algorithm>

namespace tavrin {

namespace phones {

// Example: with eight entries and a new address, the new phone goes first and the last, oldest
// entry no longer fits. With an address already in the list, that address moves to the front and
// nothing else drops out. An invalid `phone` is not added, but the list is still rebuilt without
// any invalid entries.
QList<RememberedPhone> remembered(QList<RememberedPhone> list, const RememberedPhone& phone) {
    QList<RememberedPhone> result;
    if (AddressValidator::isValidIP(phone.address))
        result.append(phone);
    for (const RememberedPhone& older : list) {
        if (result.size() == kMaxRemembered)
            break;
        if (older.address != phone.address && AddressValidator::isValidIP(older.address))
            result.append(older);
    }
    return result;
}

QString firstLineOf(QStringView content) {
    // Lines are tried in order, so blank or white-space-only lines at the top are skipped.
    for (QStringView line : content.split(QLatin1Char('\n'))) {
        // Every kind of line break the phone may send ends a line.
        const qsizetype end = std::find_if(line.begin(), line.end(),
                                           [](QChar c) {
                                               return c == QLatin1Char('\r') ||
                                                      c == QChar(0x2028) || c == QChar(0x2029);
                                           }) -
                              line.begin();
        QString text = line.left(end).toString().trimmed();
        // A byte order mark is removed after trimming, so a line holding only one counts as empty
        // and the next line is tried.
        text.remove(QChar(0xFEFF));
        if (text.isEmpty())
            continue;
        if (text.size() <= kMaxFirstLineLength)
            return text;
        // Example: a 70-unit line keeps 59 units plus the ellipsis, 60 in all. If the last unit
        // kept (index 58) is a high surrogate, only 58 are kept, so no half pair is left before
        // the ellipsis.
        int cut = kMaxFirstLineLength - 1;
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        return text.left(cut) + QChar(0x2026);
    }
    return {};
}

} // namespace phones

namespace {

// Each entry is kept under phones/known as a QSettings array with the three keys below. The
// autoSearch switch sits beside that array in the same group.
const QString kGroup = QStringLiteral("phones");
const QString kAutoSearchKey = QStringLiteral("autoSearch");
const QString kListKey = QStringLiteral("known");
const QString kAddressKey = QStringLiteral("address");
const QString kLastAnsweredKey = QStringLiteral("lastAnswered");
const QString kFirstLineKey = QStringLiteral("firstLine");

} // namespace

KnownPhones::KnownPhones(QObject* parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTimeUtc(); }) {}

KnownPhones::~KnownPhones() = default;

QVariantList KnownPhones::phonesForScene() const {
    QVariantList list;
    for (const phones::RememberedPhone& phone : m_phones) {
        list.append(QVariantMap{
            {QStringLiteral("address"), phone.address},
            {QStringLiteral("firstLine"), phone.firstLine},
            {QStringLiteral("lastAnswered"), phone.lastAnswered},
            {QStringLiteral("lastAnsweredText"),
             phone.lastAnswered.isValid()
                 ? phone.lastAnswered.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                 : QString()},
        });
    }
    return list;
}

QStringList KnownPhones::addresses() const {
    QStringList list;
    for (const phones::RememberedPhone& phone : m_phones)
        list << phone.address;
    return list;
}

void KnownPhones::setAutoSearch(bool on) {
    if (m_autoSearch == on)
        return;
    m_autoSearch = on;
    if (m_settings)
        m_settings->setValue(kGroup + QLatin1Char('/') + kAutoSearchKey, on);
    emit autoSearchChanged();
}

void KnownPhones::setLink(PhoneLink* link) {
    if (m_link == link)
        return;
    // Only the connections from the old link's monitor to this object are cut before the new link
    // is wired.
    if (m_link)
        m_link->monitor()->disconnect(this);
    m_link = link;
    if (link) {
        // The address is read from the link's attributes each time a signal arrives, not when
        // connecting. With no address the result is an empty string, which noteServed drops and
        // answered finds in no entry.
        const auto address = [link]() -> QString {
            const Attrs* attrs = link->attrs();
            return attrs && attrs->ip() ? *attrs->ip() : QString();
        };
        connect(link->monitor(), &ConnectionMonitor::noteLoaded, this,
                [this, address](const QJsonValue&, const QString& content) {
                    noteServed(address(), content);
                });
        connect(link->monitor(), &ConnectionMonitor::noteStillOpen, this,
                [this, address] { answered(address()); });
        // Time changes that answered held back are shown here, once the connection screen is
        // visible again.
        connect(link, &PhoneLink::connectionScreenChanged, this, [this] {
            if (m_sceneStale && m_link && m_link->connectionScreen()) {
                m_sceneStale = false;
                emit phonesChanged();
            }
        });
    }
    emit linkChanged();
}

void KnownPhones::noteServed(const QString& address, QStringView content) {
    if (!AddressValidator::isValidIP(address))
        return;
    // A served note always puts its phone first, with the current time and the note's first line,
    // in place of any older entry for that address.
    setPhones(phones::remembered(m_phones, {address, m_clock(), phones::firstLineOf(content)}),
              true);
}

void KnownPhones::answered(const QString& address) {
    const auto found = std::find_if(
        m_phones.begin(), m_phones.end(),
        [&address](const phones::RememberedPhone& phone) { return phone.address == address; });
    // Only a phone that served a note is remembered.
    if (found == m_phones.end())
        return;
    found->lastAnswered = m_clock();
    // A phone that was not first moves to the front. This changes the order, so the list is stored
    // and shown at once.
    if (found != m_phones.begin()) {
        setPhones(phones::remembered(m_phones, *found), true);
        return;
    }
    // The time alone: stored now and then, and shown when the connection screen is back, so
    // that a heartbeat never redraws anything.
    m_sceneStale = true;
    // Example: if the list was last stored at 12:00:00, an answer at 12:00:30 is 30000 ms later
    // and is not stored, while one at 12:01:00 is. The first answer after loading always stores,
    // because nothing has been stored yet.
    if (!m_lastStored.isValid() ||
        m_lastStored.msecsTo(found->lastAnswered) >= phones::kAnsweredStoreIntervalMs)
        store();
}

void KnownPhones::remove(const QString& address) {
    QList<phones::RememberedPhone> rest;
    for (const phones::RememberedPhone& phone : m_phones) {
        if (phone.address != address)
            rest.append(phone);
    }
    // Only a removal that found its address stores and notifies.
    if (rest.size() != m_phones.size())
        setPhones(rest, true);
}

void KnownPhones::setPhones(const QList<phones::RememberedPhone>& list, bool storeNow) {
    // When asked, the list is stored even if nothing changed. phonesChanged carries the latest
    // times, so sending it also clears any held-back staleness.
    const bool changed = !(list == m_phones);
    m_phones = list;
    if (storeNow)
        store();
    if (changed) {
        m_sceneStale = false;
        emit phonesChanged();
    }
}

void KnownPhones::store() {
    if (!m_settings)
        return;
    m_lastStored = m_clock();
    m_settings->beginGroup(kGroup);
    // The old array is removed first, so a shorter list leaves no entries from a longer one behind
    // under higher indexes.
    m_settings->remove(kListKey);
    m_settings->beginWriteArray(kListKey, m_phones.size());
    for (int i = 0; i < m_phones.size(); ++i) {
        m_settings->setArrayIndex(i);
        const phones::RememberedPhone& phone = m_phones.at(i);
        m_settings->setValue(kAddressKey, phone.address);
        // Times are written as ISO text with milliseconds, the form that load parses back.
        m_settings->setValue(kLastAnsweredKey, phone.lastAnswered.toString(Qt::ISODateWithMs));
        m_settings->setValue(kFirstLineKey, phone.firstLine);
    }
    m_settings->endArray();
    m_settings->endGroup();
}

void KnownPhones::load() {
    // This runs once. Until then m_settings is null, so setAutoSearch and store write nothing.
    if (m_settings)
        return;
    auto settings = std::make_unique<QSettings>();
    settings->beginGroup(kGroup);
    if (settings->contains(kAutoSearchKey)) {
        const QVariant stored = settings->value(kAutoSearchKey);
        const QString text = stored.toString().trimmed().toLower();
        // Anything but a clear "off" keeps the search on.
        const bool on = !(text == QLatin1String("false") || text == QLatin1String("0") ||
                          text == QLatin1String("off") || text == QLatin1String("no"));
        if (on != m_autoSearch) {
            m_autoSearch = on;
            emit autoSearchChanged();
        }
    }
    QList<phones::RememberedPhone> stored;
    const int size = settings->beginReadArray(kListKey);
    for (int i = 0; i < size; ++i) {
        settings->setArrayIndex(i);
        phones::RememberedPhone phone{
            settings->value(kAddressKey).toString().trimmed(),
            QDateTime::fromString(settings->value(kLastAnsweredKey).toString(), Qt::ISODateWithMs),
            phones::firstLineOf(settings->value(kFirstLineKey).toString())};
        stored.append(phone);
    }
    settings->endArray();
    settings->endGroup();
    // Read in order, so the newest stays first; bad or repeated entries drop out.
    QList<phones::RememberedPhone> list;
    // Walking from the last stored entry to the first, each remembered call puts its entry in
    // front. Of a repeated address, the entry stored earlier wins. Beyond kMaxRemembered, the
    // entries stored last fall away.
    for (auto it = stored.crbegin(); it != stored.crend(); ++it)
        list = phones::remembered(list, *it);
    m_settings = std::move(settings);
    // The list is assigned directly rather than through setPhones, so what was read is not written
    // back.
    m_phones = list;
    if (!m_phones.isEmpty())
        emit phonesChanged();
}

} // namespace tavrin
