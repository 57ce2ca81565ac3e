// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavrin::store {

// A text as its lines, each with the '\n' that ends it: joined they give the text exactly.
QStringList splitLines(const QString& text);

// The lines of `target` as copies of runs of `base` lines and new lines, compressed.
// nullopt when most lines are new: then the whole text is the smaller record.
std::optional<QByteArray> encodeDelta(const QStringList& base, const QStringList& target);
// The text `encodeDelta` was made from; nullopt for a record that does not fit `base`.
std::optional<QString> applyDelta(const QStringList& base, const QByteArray& delta);

// A whole text, compressed; and back (nullopt when damaged).
QByteArray encodeWhole(const QString& text);
std::optional<QString> decodeWhole(const QByteArray& data);

// How many UTF-16 units differ between two texts: the longer side of the one
// edit between their common start and end.
int changedUnits(const QString& before, const QString& after);

} // namespace tavrin::store

namespace tavrin::store {

// The differences of `shown` from `current` as rich text: the lines `shown` has
// and `current` lacks marked as added, those `current` has and `shown` lacks
// marked as removed, each change with `context` unchanged lines around it; a
// longer run of unchanged lines is one line of `skippedFormat` (%1: how many).
// With no difference, the start of `shown`. Texts longer than `limit` come back
// unmarked, their start only: marking them would take long. At most `maxLines`
// lines are shown; a last line of `moreFormat` (%1: how many) stands for the rest.
QString differenceHtml(const QString& shown, const QString& current, const QString& skippedFormat,
                       const QString& moreFormat, int context = 3, int limit = 400000,
                       int maxLines = 400);

} // namespace tavrin::store
