// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/store/VersionDelta.h"

#include <dtl/dtl.hpp>

#include <QDataStream>
#include <QHash>
#include <QtEndian>
#include <algorithm>
#include <vector>

namespace tavrin::store {

namespace {

// The one-byte tag that opens each operation of a delta record.
enum Op : quint8 { Copy = 1, Insert = 2 };

// Texts go into the records as their UTF-16 units, so that every character
// (a lone surrogate too) comes back exactly.
QByteArray unitsOf(const QString& text) {
    // The raw UTF-16 units in the machine's byte order, two bytes each.
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

QString textOf(const QByteArray& units) {
    // An odd byte count loses its last byte to the division.
    return QString(reinterpret_cast<const QChar*>(units.constData()), units.size() / 2);
}

// qUncompress gives an empty array for damaged data too: the stored length tells.
std::optional<QByteArray> uncompressed(const QByteArray& data) {
    // A qCompress record starts with the 4-byte big-endian length of the data it holds, so
    // anything shorter cannot be one. An empty result with a stored length of 0 is an empty text.
    // With a nonzero length it is damage.
    if (data.size() < 4)
        return std::nullopt;
    const QByteArray out = qUncompress(data);
    if (out.isEmpty() && qFromBigEndian<quint32>(data.constData()) != 0)
        return std::nullopt;
    return out;
}

} // namespace

// An empty text gives no lines. "a\nb" gives ["a\n", "b"], and "a\n" gives ["a\n"]. The last piece
// lacks '\n' only when the text does not end with one.
QStringList splitLines(const QString& text) {
    QStringList lines;
    int start = 0;
    while (start < text.size()) {
        int end = text.indexOf(QLatin1Char('\n'), start);
        end = end < 0 ? text.size() : end + 1;
        lines.append(text.mid(start, end - start));
        start = end;
    }
    return lines;
}

std::optional<QByteArray> encodeDelta(const QStringList& base, const QStringList& target) {
    // Typing changes a few lines in one place: the common start and end go without a diff.
    int prefix = 0;
    const int limit = std::min(base.size(), target.size());
    while (prefix < limit && base.at(prefix) == target.at(prefix))
        ++prefix;
    int suffix = 0;
    while (suffix < limit - prefix &&
           base.at(base.size() - 1 - suffix) == target.at(target.size() - 1 - suffix))
        ++suffix;

    // The middles as numbers, one per distinct line.
    QHash<QString, int> ids;
    // Equal lines get the same number, so dtl compares ints. insert writes back the existing id,
    // or ids.size() for a line not seen yet.
    auto idOf = [&ids](const QString& line) {
        return ids.insert(line, ids.value(line, ids.size())).value();
    };
    std::vector<int> before;
    for (int i = prefix; i < base.size() - suffix; ++i)
        before.push_back(idOf(base.at(i)));
    // Ids from here up belong to target lines that occur nowhere in base's middle; newLines counts
    // them.
    const int known = ids.size();
    std::vector<int> after;
    int newLines = 0;
    for (int i = prefix; i < target.size() - suffix; ++i) {
        after.push_back(idOf(target.at(i)));
        newLines += after.back() >= known;
    }
    // Mostly new lines (a reformatting, another text): a diff would cost more than it saves.
    if (newLines > 64 && newLines * 2 > target.size())
        return std::nullopt;

    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    quint32 copyStart = 0;
    quint32 copyCount = 0;
    // Writes the pending run, if any, as Copy, start and count, then clears it.
    auto flushCopy = [&] {
        if (copyCount > 0)
            stream << quint8(Copy) << copyStart << copyCount;
        copyCount = 0;
    };
    auto copyLine = [&](int index) {
        if (copyCount > 0 && copyStart + copyCount == quint32(index)) {
            ++copyCount;
            return;
        }
        flushCopy();
        copyStart = quint32(index);
        copyCount = 1;
    };
    for (int i = 0; i < prefix; ++i)
        copyLine(i);
    // i counts base indexes and j target indexes; both start at prefix because before and after
    // hold only the middles.
    if (!before.empty() || !after.empty()) {
        dtl::Diff<int, std::vector<int>> diff(before, after);
        diff.onHuge();
        diff.compose();
        int i = prefix;
        int j = prefix;
        for (const auto& element : diff.getSes().getSequence()) {
            switch (element.second.type) {
            case dtl::SES_COMMON:
                copyLine(i++);
                ++j;
                break;
            case dtl::SES_DELETE:
                ++i;
                break;
            case dtl::SES_ADD:
                flushCopy();
                // QDataStream writes the QByteArray as a 32-bit length and then the bytes, which
                // applyDelta reads back the same way.
                stream << quint8(Insert) << unitsOf(target.at(j++));
                break;
            }
        }
    }
    // The common end is copied by its own base indexes, which may extend the run left from the
    // middle.
    for (int i = base.size() - suffix; i < base.size(); ++i)
        copyLine(i);
    flushCopy();
    return qCompress(out);
}

std::optional<QString> applyDelta(const QStringList& base, const QByteArray& delta) {
    // The text is rebuilt by joining lines: each line keeps its '\n', so no separator is added.
    const std::optional<QByteArray> ops = uncompressed(delta);
    if (!ops)
        return std::nullopt;
    QDataStream stream(*ops);
    QString text;
    while (!stream.atEnd()) {
        quint8 op = 0;
        stream >> op;
        if (op == Copy) {
            quint32 start = 0;
            quint32 count = 0;
            stream >> start >> count;
            // The sum is taken in 64 bits, so a large start plus count cannot wrap past the check.
            // A record that names lines beyond base, for instance one made for another base,
            // yields nullopt.
            if (stream.status() != QDataStream::Ok || qint64(start) + count > base.size())
                return std::nullopt;
            for (quint32 i = start; i < start + count; ++i)
                text += base.at(int(i));
        } else if (op == Insert) {
            QByteArray units;
            // A truncated length or short data sets the stream status, which the check after this
            // branch turns into nullopt.
            stream >> units;
            text += textOf(units);
        } else {
            return std::nullopt;
        }
        if (stream.status() != QDataStream::Ok)
            return std::nullopt;
    }
    return text;
}

QByteArray encodeWhole(const QString& text) {
    return qCompress(unitsOf(text));
}

std::optional<QString> decodeWhole(const QByteArray& data) {
    const std::optional<QByteArray> units = uncompressed(data);
    if (!units)
        return std::nullopt;
    return textOf(*units);
}

// Example: "abcd" to "abXd" has prefix 2 and suffix 1, giving 4 - 3 = 1. "ab" to "abab" has prefix
// 2 and suffix 0, giving 4 - 2 = 2.
int changedUnits(const QString& before, const QString& after) {
    const int limit = std::min(before.size(), after.size());
    int prefix = 0;
    while (prefix < limit && before.at(prefix) == after.at(prefix))
        ++prefix;
    int suffix = 0;
    while (suffix < limit - prefix &&
           before.at(before.size() - 1 - suffix) == after.at(after.size() - 1 - suffix))
        ++suffix;
    return std::max(before.size(), after.size()) - prefix - suffix;
}

} // namespace tavrin::store

namespace tavrin::store {

namespace {

// The newline is dropped because the caller adds its own <br>. A line left empty becomes &nbsp;,
// so it is not blank.
QString lineHtml(const QString& line) {
    QString escaped = line.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QString());
    // Runs of spaces and a leading one keep their width; a single space between
    // words stays breakable, so long lines wrap at words.
    QString spaced;
    spaced.reserve(escaped.size());
    for (int i = 0; i < escaped.size(); ++i) {
        const bool space = escaped.at(i) == QLatin1Char(' ');
        // Example: "a  b" becomes "a &nbsp;b": the first space follows 'a' and stays breakable,
        // the second follows a space and is kept. A space at the start or end is always kept.
        const bool keep = space && (i == 0 || escaped.at(i - 1) == QLatin1Char(' ') ||
                                    i + 1 == escaped.size());
        spaced += keep ? QStringLiteral("&nbsp;") : QString(escaped.at(i));
    }
    return spaced.isEmpty() ? QStringLiteral("&nbsp;") : spaced;
}

} // namespace

QString differenceHtml(const QString& shown, const QString& current, const QString& skippedFormat,
                       const QString& moreFormat, int context, int limit, int maxLines) {
    constexpr int kLeadingLines = 200;
    // Up to 200 lines as plain text, then one italic line of skippedFormat with the count of lines
    // beyond them.
    auto leading = [&](const QStringList& lines) {
        QString html;
        for (int i = 0; i < std::min(int(lines.size()), kLeadingLines); ++i)
            html += lineHtml(lines.at(i)) + QStringLiteral("<br>");
        if (lines.size() > kLeadingLines)
            html += QStringLiteral("<i>") +
                    skippedFormat.arg(lines.size() - kLeadingLines).toHtmlEscaped() +
                    QStringLiteral("</i><br>");
        return html;
    };
    const QStringList after = splitLines(shown);
    // Both lengths are UTF-16 units of the whole text. When either exceeds the limit, or the texts
    // are equal, no diff is made.
    if (shown.size() > limit || current.size() > limit || shown == current)
        return leading(after);
    const QStringList before = splitLines(current);
    QHash<QString, int> ids;
    auto idOf = [&ids](const QString& line) {
        return ids.insert(line, ids.value(line, ids.size())).value();
    };
    std::vector<int> a;
    std::vector<int> b;
    for (const QString& line : before)
        a.push_back(idOf(line));
    for (const QString& line : after)
        b.push_back(idOf(line));
    // a is current and b is shown, so SES_ADD marks a line only shown has, and SES_DELETE a line
    // only current has.
    dtl::Diff<int, std::vector<int>> diff(a, b);
    diff.onHuge();
    diff.compose();

    // Each line with what it is, then only the changes and their context.
    struct Line {
        // text points into before or after, and both outlive lines.
        dtl::edit_t type;
        const QString* text;
    };
    std::vector<Line> lines;
    int i = 0;
    int j = 0;
    for (const auto& element : diff.getSes().getSequence()) {
        switch (element.second.type) {
        case dtl::SES_COMMON:
            lines.push_back({dtl::SES_COMMON, &after.at(j++)});
            ++i;
            break;
        case dtl::SES_ADD:
            lines.push_back({dtl::SES_ADD, &after.at(j++)});
            break;
        case dtl::SES_DELETE:
            lines.push_back({dtl::SES_DELETE, &before.at(i++)});
            break;
        }
    }
    // Each change marks context lines on both sides. With context 3, a change at index 10 marks
    // indexes 7 to 13.
    std::vector<bool> near(lines.size(), false);
    for (size_t n = 0; n < lines.size(); ++n) {
        if (lines[n].type == dtl::SES_COMMON)
            continue;
        // The start is clamped at 0 before subtracting, because size_t would wrap below zero.
        const size_t from = n >= size_t(context) ? n - context : 0;
        for (size_t k = from; k <= std::min(lines.size() - 1, n + context); ++k)
            near[k] = true;
    }
    QString html;
    int skipped = 0;
    int shownLines = 0;
    for (size_t n = 0; n < lines.size(); ++n) {
        if (!near[n]) {
            ++skipped;
            continue;
        }
        // Once maxLines lines are out, rest counts the marked lines from this one to the end, this
        // one included.
        if (++shownLines > maxLines) {
            const int rest = int(std::count(near.begin() + n, near.end(), true));
            html += QStringLiteral("<i style=\"color:#888888\">") +
                    moreFormat.arg(rest).toHtmlEscaped() + QStringLiteral("</i><br>");
            return html;
        }
        // A run of unmarked lines before a shown one becomes a single italic line with its count.
        if (skipped > 0) {
            html += QStringLiteral("<i style=\"color:#888888\">") +
                    skippedFormat.arg(skipped).toHtmlEscaped() + QStringLiteral("</i><br>");
            skipped = 0;
        }
        switch (lines[n].type) {
        case dtl::SES_COMMON:
            html += lineHtml(*lines[n].text) + QStringLiteral("<br>");
            break;
        case dtl::SES_ADD:
            html += QStringLiteral("<span style=\"background-color:#d6f5d6\">") +
                    lineHtml(*lines[n].text) + QStringLiteral("</span><br>");
            break;
        case dtl::SES_DELETE:
            html += QStringLiteral("<span style=\"background-color:#fbdada; color:#8a1c1c\"><s>") +
                    lineHtml(*lines[n].text) + QStringLiteral("</s></span><br>");
            break;
        }
    }
    if (skipped > 0)
        html += QStringLiteral("<i style=\"color:#888888\">") +
                skippedFormat.arg(skipped).toHtmlEscaped() + QStringLiteral("</i><br>");
    return html;
}

} // namespace tavrin::store
