// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SettingsStore.h"

#include "app/AddressValidator.h"

#include <QColor>
#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <iterator>

namespace tavrin {

namespace settings {

// Reads a stored number, given either as a number type or as text, rounded to the nearest whole
// number. Any other type, text that does not parse, infinity or NaN gives nothing. E.g. " 14.6 "
// gives 15, "2.5" gives 3, and a bool or "big" gives nothing.
std::optional<double> storedNumber(const QVariant& stored) {
    double number = 0;
    switch (stored.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        number = stored.toDouble();
        break;
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        bool ok = false;
        number = stored.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
        break;
    }
    default:
        return std::nullopt;
    }
    if (!std::isfinite(number))
        return std::nullopt;
    return std::round(number);
}

QString storedText(const QVariant& stored) {
    // A string list is joined back with ", ", so {"Sans", "serif"} reads as "Sans, serif".
    if (stored.userType() == QMetaType::QStringList)
        return stored.toStringList().join(QStringLiteral(", "));
    return stored.toString();
}

namespace {

int clamped(double number, int low, int high) {
    // The value is clamped as a double before the cast, so a huge stored number becomes `high`
    // rather than overflowing int.
    return int(qBound(double(low), number, double(high)));
}

} // namespace

int fontSizeFromStore(const QVariant& stored) {
    const std::optional<double> number = storedNumber(stored);
    // A stored size is bounded below by kMinStoredFontSize, while setFontSize bounds by
    // kMinChosenFontSize. An unreadable size gives the default.
    return number ? clamped(*number, kMinStoredFontSize, kMaxFontSize) : kDefaultFontSize;
}

int chosenFontSize(int chosen) {
    return qBound(kMinChosenFontSize, chosen, kMaxFontSize);
}

int paddingFromStore(const QVariant& stored) {
    const std::optional<double> number = storedNumber(stored);
    return number ? clamped(*number, kMinPadding, kMaxPadding) : kDefaultPadding;
}

int chosenPadding(int chosen) {
    return qBound(kMinPadding, chosen, kMaxPadding);
}

QString colour(const QVariant& value, const QString& fallback) {
    const QString text = storedText(value);
    // Text that QColor accepts as a colour is kept exactly as written. Anything else, empty text
    // included, gives the fallback.
    return QColor::isValidColor(text) ? text : fallback;
}

QString addressFromStore(const QVariant& stored) {
    const QString address = storedText(stored).trimmed();
    // An invalid stored address reads as empty; setInput, by contrast, keeps the current address.
    return AddressValidator::isValidIP(address) ? address : QString();
}

int historyLimitFromStore(const QVariant& stored) {
    const std::optional<double> number = storedNumber(stored);
    if (!number)
        return kDefaultHistoryLimitMiB;
    return int(qBound(double(kMinHistoryLimitMiB), *number, double(kMaxHistoryLimitMiB)));
}

int chosenHistoryLimit(int chosen) {
    return qBound(kMinHistoryLimitMiB, chosen, kMaxHistoryLimitMiB);
}

int zoomedFontSize(int size, int steps) {
    static constexpr int kSteps[] = {8,  9,  10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 24,
                                     26, 28, 32, 36, 40, 48, 56, 64, 72, 80, 88, 96};
    const int* first = std::begin(kSteps);
    const int* last = std::end(kSteps) - 1;
    for (; steps > 0; --steps) {
        // Each step up takes the first table size above the current one. The search range ends
        // before 96, so from 88 or above a step lands on 96. E.g. 17 up one step gives 18.
        const int* next = std::upper_bound(first, last, size);
        size = *next;
    }
    for (; steps < 0; ++steps) {
        // Each step down takes the table size just before the first one not below the current
        // size; from 8 or less it stays at 8. E.g. 17 or 18 down one step gives 16.
        const int* at = std::lower_bound(first, last, size);
        size = at == first ? *first : *(at - 1);
    }
    // With zero steps this still brings a size into the table's range, e.g. 5 gives 8 and 120
    // gives 96.
    return qBound(*first, size, *last);
}

QRect windowGeometryFromStore(const QVariant& x, const QVariant& y, const QVariant& width,
                              const QVariant& height) {
    const std::optional<double> numbers[] = {storedNumber(x), storedNumber(y), storedNumber(width),
                                             storedNumber(height)};
    // All four values must be numbers within ±kMaxWindowCoordinate. Otherwise the result is an
    // empty, invalid QRect, which callers treat as no geometry.
    for (const auto& number : numbers) {
        if (!number || std::abs(*number) > kMaxWindowCoordinate)
            return {};
    }
    // numbers[2] and numbers[3] are the width and the height.
    if (*numbers[2] < kMinWindowSize || *numbers[3] < kMinWindowSize)
        return {};
    return QRect(int(*numbers[0]), int(*numbers[1]), int(*numbers[2]), int(*numbers[3]));
}

} // namespace settings

namespace {

// These keys sit at the top level of the settings. The slash in the history key puts it in a group
// of that name.
constexpr char kFontSizeKey[] = "fontSize";
constexpr char kPaddingKey[] = "padding";
constexpr char kFontFamilyKey[] = "fontFamily";
constexpr char kBgColorKey[] = "bgColor";
constexpr char kColorKey[] = "color";
constexpr char kInputKey[] = "input";
// Settings of parts other than the editor go into groups of their own.
constexpr char kHistoryLimitKey[] = "history/sizeLimitMiB";
// What the window adds goes into a group of its own, next to the six keys above.
constexpr char kWindowGroup[] = "window";
// The window keys, read and written inside kWindowGroup.
constexpr char kWindowX[] = "x";
constexpr char kWindowY[] = "y";
constexpr char kWindowWidth[] = "width";
constexpr char kWindowHeight[] = "height";

} // namespace

SettingsStore::SettingsStore(QObject* parent)
    : QObject(parent) {}

SettingsStore::~SettingsStore() = default;

// Shared by the setters and by load. A value equal to the member changes nothing. Otherwise the
// value is assigned, written only once load has opened the store, and the member's signal is sent
// through the pointer.
template <typename T>
void SettingsStore::update(T& member, const T& value, const char* key,
                           void (SettingsStore::*changed)()) {
    if (member == value)
        return;
    member = value;
    if (m_settings)
        m_settings->setValue(QLatin1String(key), value);
    emit(this->*changed)();
}

void SettingsStore::setFontSize(int size) {
    // The size is bounded before the comparison, so an out-of-range request that clamps to the
    // current size changes nothing.
    update(m_fontSize, settings::chosenFontSize(size), kFontSizeKey,
           &SettingsStore::fontSizeChanged);
}

void SettingsStore::setPadding(int padding) {
    update(m_padding, settings::chosenPadding(padding), kPaddingKey,
           &SettingsStore::paddingChanged);
}

void SettingsStore::setFontFamily(const QString& family) {
    update(m_fontFamily, family, kFontFamilyKey, &SettingsStore::fontFamilyChanged);
}

void SettingsStore::setBgColor(const QString& colour) {
    // An invalid colour resets the member to the default rather than being ignored.
    update(m_bgColor, settings::colour(colour, settings::kDefaultBgColor), kBgColorKey,
           &SettingsStore::bgColorChanged);
}

void SettingsStore::setColor(const QString& colour) {
    update(m_color, settings::colour(colour, settings::kDefaultColor), kColorKey,
           &SettingsStore::colorChanged);
}

void SettingsStore::setInput(const QString& address) {
    // An invalid address is ignored, and the current one is kept.
    if (!AddressValidator::isValidIP(address))
        return;
    update(m_input, address, kInputKey, &SettingsStore::inputChanged);
}

void SettingsStore::setHistoryLimitMiB(int mib) {
    update(m_historyLimitMiB, settings::chosenHistoryLimit(mib), kHistoryLimitKey,
           &SettingsStore::historyLimitMiBChanged);
}

void SettingsStore::setWindowGeometry(const QRect& geometry) {
    // The rectangle goes through the same check as a stored one, so a window smaller than
    // kMinWindowSize or beyond the coordinate limit is neither kept nor written.
    const QRect checked = settings::windowGeometryFromStore(geometry.x(), geometry.y(),
                                                            geometry.width(), geometry.height());
    if (!checked.isValid() || checked == m_windowGeometry)
        return;
    m_windowGeometry = checked;
    if (m_settings) {
        // The four values are written together inside the window group.
        m_settings->beginGroup(QLatin1String(kWindowGroup));
        m_settings->setValue(QLatin1String(kWindowX), checked.x());
        m_settings->setValue(QLatin1String(kWindowY), checked.y());
        m_settings->setValue(QLatin1String(kWindowWidth), checked.width());
        m_settings->setValue(QLatin1String(kWindowHeight), checked.height());
        m_settings->endGroup();
    }
    emit windowGeometryChanged();
}

void SettingsStore::load() {
    // Runs once. m_settings stays null until the end, so the update calls below only set members
    // and emit, while write-backs during loading go straight to `store`.
    if (m_settings)
        return;
    auto store = std::make_unique<QSettings>();
    // Each stored key, read as the rule for it says; a value that reads as
    // something else is written back as it reads.
    const auto take = [&store](const char* key, auto read, auto assign) {
        const QString name = QLatin1String(key);
        // A missing key leaves the member as it is.
        if (!store->contains(name))
            return;
        const QVariant stored = store->value(name);
        const auto value = read(stored);
        // Example: a stored "14.6" reads as 15, whose text differs, so 15 is written back. A
        // stored "15" matches and is left alone. A string list is always rewritten as the joined
        // text.
        if (stored.userType() == QMetaType::QStringList ||
            stored.toString() != QVariant(value).toString())
            store->setValue(name, value);
        assign(value);
    };
    take(kFontSizeKey, &settings::fontSizeFromStore, [this](int value) {
        update(m_fontSize, value, kFontSizeKey, &SettingsStore::fontSizeChanged);
    });
    take(kPaddingKey, &settings::paddingFromStore, [this](int value) {
        update(m_padding, value, kPaddingKey, &SettingsStore::paddingChanged);
    });
    take(kFontFamilyKey, &settings::storedText, [this](const QString& value) {
        update(m_fontFamily, value, kFontFamilyKey, &SettingsStore::fontFamilyChanged);
    });
    take(
        kBgColorKey,
        [](const QVariant& stored) { return settings::colour(stored, settings::kDefaultBgColor); },
        [this](const QString& value) {
            update(m_bgColor, value, kBgColorKey, &SettingsStore::bgColorChanged);
        });
    take(
        kColorKey,
        [](const QVariant& stored) { return settings::colour(stored, settings::kDefaultColor); },
        [this](const QString& value) {
            update(m_color, value, kColorKey, &SettingsStore::colorChanged);
        });
    take(kInputKey, &settings::addressFromStore, [this](const QString& value) {
        update(m_input, value, kInputKey, &SettingsStore::inputChanged);
    });
    take(kHistoryLimitKey, &settings::historyLimitFromStore, [this](int value) {
        update(m_historyLimitMiB, value, kHistoryLimitKey, &SettingsStore::historyLimitMiBChanged);
    });
    store->beginGroup(QLatin1String(kWindowGroup));
    // A missing or bad coordinate rejects the whole geometry and leaves the member as it is.
    // Nothing read here is written back.
    const QRect geometry = settings::windowGeometryFromStore(
        store->value(QLatin1String(kWindowX)), store->value(QLatin1String(kWindowY)),
        store->value(QLatin1String(kWindowWidth)), store->value(QLatin1String(kWindowHeight)));
    store->endGroup();
    if (geometry.isValid() && geometry != m_windowGeometry) {
        m_windowGeometry = geometry;
        emit windowGeometryChanged();
    }
    // From here on every change is written.
    m_settings = std::move(store);
}

} // namespace tavrin
