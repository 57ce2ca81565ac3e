// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The scene's persistent settings: the remembered address and the editor's
// appearance, under the keys input, fontSize, padding, fontFamily, bgColor and
// color at the top level of the application's per-user settings, as ints and
// texts; the history's size limit under history/sizeLimitMiB. Every value is checked as it is read
// from the file (which may have been edited by hand) and as the scene writes it: what is out of
// range reads as the nearest value in range, what is not valid at all as the default.

#include <QObject>
#include <QQmlParserStatus>
#include <QRect>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

class QSettings;

namespace tavrin {

namespace settings {

inline constexpr int kDefaultFontSize = 15;
// What the user can pick: the slider goes from 0, the font dialog up to 72 pt (96 px).
inline constexpr int kMinChosenFontSize = 0;
inline constexpr int kMaxFontSize = 96;
// A stored size below this is unreadable; it reads as this. A 0 that the slider
// wrote shows as the smallest size in this run and reads as 8 at the next start.
inline constexpr int kMinStoredFontSize = 8;
inline constexpr int kDefaultPadding = 10;
inline constexpr int kMinPadding = 0;
inline constexpr int kMaxPadding = 40;
inline const QString kDefaultBgColor = QStringLiteral("#00000000");
inline const QString kDefaultColor = QStringLiteral("#444444");

// A stored value as a whole number: an int, or a text of a finite decimal
// number (rounded to the nearest); nullopt for anything else. Never wraps:
// "2147483648" is a large number, not a negative one.
std::optional<double> storedNumber(const QVariant& stored);
// A stored value as text; a list (an unquoted comma in the file) is joined again.
QString storedText(const QVariant& stored);

int fontSizeFromStore(const QVariant& stored);
int chosenFontSize(int chosen);
int paddingFromStore(const QVariant& stored);
int chosenPadding(int chosen);
// The colour text when it names a colour ("#rrggbb", "#aarrggbb", a colour name), else `fallback`.
QString colour(const QVariant& value, const QString& fallback);
// A stored address, trimmed, when it is a valid one; empty otherwise.
QString addressFromStore(const QVariant& stored);

// The history's size limit in MiB: at least 1, 200 unless set.
inline constexpr int kDefaultHistoryLimitMiB = 200;
inline constexpr int kMinHistoryLimitMiB = 1;
inline constexpr int kMaxHistoryLimitMiB = 1024 * 1024;
int historyLimitFromStore(const QVariant& stored);
int chosenHistoryLimit(int chosen);
// The font size `steps` zoom steps from `size` (negative: smaller): the
// sizes of a font menu, from the smallest readable to the largest allowed.
// A size between two steps goes to the next one in the direction asked.
int zoomedFontSize(int size, int steps);

// The window's size and position as stored: an invalid rectangle unless the
// four numbers are there and the size is at least kMinWindowSize each way.
inline constexpr int kMinWindowSize = 200;
inline constexpr int kMaxWindowCoordinate = 100000;
QRect windowGeometryFromStore(const QVariant& x, const QVariant& y, const QVariant& width,
                              const QVariant& height);

} // namespace settings

class SettingsStore : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(int fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(int padding READ padding WRITE setPadding NOTIFY paddingChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily WRITE setFontFamily NOTIFY fontFamilyChanged)
    Q_PROPERTY(QString bgColor READ bgColor WRITE setBgColor NOTIFY bgColorChanged)
    Q_PROPERTY(QString color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QString input READ input WRITE setInput NOTIFY inputChanged)
    Q_PROPERTY(int historyLimitMiB READ historyLimitMiB WRITE setHistoryLimitMiB NOTIFY
                   historyLimitMiBChanged)
    // The window's size and position when it is neither full screen nor
    // maximised, in the group [window]; invalid until one is known.
    Q_PROPERTY(QRect windowGeometry READ windowGeometry WRITE setWindowGeometry NOTIFY
                   windowGeometryChanged)

public:
    explicit SettingsStore(QObject* parent = nullptr);
    ~SettingsStore() override;

    int fontSize() const { return m_fontSize; }
    int padding() const { return m_padding; }
    QString fontFamily() const { return m_fontFamily; }
    QString bgColor() const { return m_bgColor; }
    QString color() const { return m_color; }
    QString input() const { return m_input; }
    int historyLimitMiB() const { return m_historyLimitMiB; }
    QRect windowGeometry() const { return m_windowGeometry; }

    // Each writes the value checked; a value equal to the one held changes nothing.
    void setFontSize(int size);
    void setPadding(int padding);
    void setFontFamily(const QString& family);
    void setBgColor(const QString& colour);
    void setColor(const QString& colour);
    // Only a valid address is taken: the store keeps the last one.
    void setInput(const QString& address);
    void setHistoryLimitMiB(int mib);
    // A geometry smaller than the smallest stored one is not kept.
    void setWindowGeometry(const QRect& geometry);

    // Ctrl+=, Ctrl+- and Ctrl+0: the font size a step up, a step down, the default.
    Q_INVOKABLE void zoomIn() { setFontSize(settings::zoomedFontSize(m_fontSize, 1)); }
    Q_INVOKABLE void zoomOut() { setFontSize(settings::zoomedFontSize(m_fontSize, -1)); }
    Q_INVOKABLE void resetZoom() { setFontSize(settings::kDefaultFontSize); }

    // Takes the stored values, checked, in the order of the properties above,
    // and writes back those that read as something else. Once the scene has
    // built everything, so that readers see the values change (the address
    // field gets the remembered address then); from then on every change is
    // stored.
    void load();
    bool isLoaded() const { return m_settings != nullptr; }

    void classBegin() override {}
    void componentComplete() override { load(); }

signals:
    void fontSizeChanged();
    void paddingChanged();
    void fontFamilyChanged();
    void bgColorChanged();
    void colorChanged();
    void inputChanged();
    void historyLimitMiBChanged();
    void windowGeometryChanged();

private:
    template <typename T>
    void update(T& member, const T& value, const char* key, void (SettingsStore::*changed)());

    std::unique_ptr<QSettings> m_settings;
    int m_fontSize = settings::kDefaultFontSize;
    int m_padding = settings::kDefaultPadding;
    QString m_fontFamily;
    QString m_bgColor = settings::kDefaultBgColor;
    QString m_color = settings::kDefaultColor;
    QString m_input;
    int m_historyLimitMiB = settings::kDefaultHistoryLimitMiB;
    QRect m_windowGeometry;
};

} // namespace tavrin
