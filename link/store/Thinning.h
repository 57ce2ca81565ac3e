// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QVector>
#include <QtGlobal>

namespace tavrin::store {

struct VersionStamp {
    qint64 id = 0;
    qint64 savedAtMs = 0; // since the epoch, UTC
};

inline constexpr qint64 kHourMs = 3600 * 1000;
inline constexpr qint64 kDayMs = 24 * kHourMs;
inline constexpr qint64 kMonthMs = 30 * kDayMs;

// The versions of one note that thinning lets go at `nowMs`: everything from
// the last day stays, one per hour (the newest of it) for a month, one per day
// after that. The newest version always stays.
QVector<qint64> versionsToThin(QVector<VersionStamp> stamps, qint64 nowMs);

} // namespace tavrin::store
