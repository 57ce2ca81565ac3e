// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/store/Thinning.h"

#include <algorithm>

namespace tavrin::store {

QVector<qint64> versionsToThin(QVector<VersionStamp> stamps, qint64 nowMs) {
    // Newest first: the first version seen in a bucket is the one it keeps.
    std::sort(stamps.begin(), stamps.end(), [](const VersionStamp& a, const VersionStamp& b) {
        // Equal save times fall back to the higher id first. The order is then total, and the
        // later insert counts as the newer version.
        return a.savedAtMs != b.savedAtMs ? a.savedAtMs > b.savedAtMs : a.id > b.id;
    });
    QVector<qint64> thinned;
    qint64 lastBucket = -1;
    qint64 lastSpan = 0;
    for (int i = 0; i < stamps.size(); ++i) {
        const qint64 age = nowMs - stamps.at(i).savedAtMs;
        if (age <= kDayMs)
            continue;
        const qint64 span = age <= kMonthMs ? kHourMs : kDayMs;
        const qint64 bucket = stamps.at(i).savedAtMs / span;
        // The test compares against the last version that stayed, because lastBucket changes only
        // when a version stays. Hourly example: versions at 10:50 and 10:10 two days ago share one
        // bucket, so 10:10 goes. The first, newest version never goes.
        if (i > 0 && span == lastSpan && bucket == lastBucket) {
            thinned.append(stamps.at(i).id);
            continue;
        }
        lastSpan = span;
        lastBucket = bucket;
    }
    return thinned;
}

} // namespace tavrin::store
