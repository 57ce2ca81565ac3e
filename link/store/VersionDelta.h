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

// `shown` as rich text, its lines that `current` lacks marked as added and the
// lines of `current` it lacks marked as removed where they would stand.
// Longer texts than `limit` come back escaped, unmarked: marking would take long.
QString differenceHtml(const QString& shown, const QString& current, int limit = 200000);

} // namespace tavrin::store
