// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/TextSearch.h"

#include "tools/TextCounts.h"

#include <QElapsedTimer>

namespace tavrin {

namespace {

// The code point that ends just before `position`, and the one that starts there.
char32_t codePointBefore(QStringView text, int position) {
    // Requires position >= 1; isWordBoundary returns before calling this at 0.
    const QChar c = text[position - 1];
    if (c.isLowSurrogate() && position >= 2 && text[position - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[position - 2], c);
    return c.unicode();
}

char32_t codePointAt(QStringView text, int position) {
    const QChar c = text[position];
    if (c.isHighSurrogate() && position + 1 < text.size() && text[position + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[position + 1]);
    return c.unicode();
}

} // namespace

// Both ends of the text are boundaries. Next to a Han, kana or hangul character there is always a
// boundary, so a whole-word "中" matches inside "中文". Between "ab" and "cd" there is none; between
// "a" and "-" there is one.
bool isWordBoundary(QStringView text, int position) {
    if (position <= 0 || position >= text.size())
        return true;
    if (text[position].isLowSurrogate() && text[position - 1].isHighSurrogate())
        return false; // inside one character
    const char32_t before = codePointBefore(text, position);
    const char32_t after = codePointAt(text, position);
    if (isOwnWordCharacter(before) || isOwnWordCharacter(after))
        return true;
    return !(isWordCharacter(before) && isWordCharacter(after));
}

TextSearcher::TextSearcher(SearchQuery query)
    : m_query(std::move(query)) {
    const Qt::CaseSensitivity sensitivity =
        m_query.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (m_query.regularExpression) {
        QRegularExpression::PatternOptions options =
            QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::MultilineOption;
        if (!m_query.caseSensitive)
            options |= QRegularExpression::CaseInsensitiveOption;
        // ^ and $ at every line break of the note: LF, CR LF, CR, U+2028, U+2029.
        m_regex.setPattern(QStringLiteral("(*ANY)") + m_query.pattern);
        m_regex.setPatternOptions(options);
        // An empty pattern is never checked or reported as an error; isEmpty() stops searching
        // instead. An invalid pattern keeps its message in m_error.
        if (!m_query.pattern.isEmpty() && !m_regex.isValid())
            m_error = m_regex.errorString();
        else if (!m_query.pattern.isEmpty())
            m_regex.optimize();
    } else {
        m_matcher.setPattern(m_query.pattern);
        m_matcher.setCaseSensitivity(sensitivity);
    }
}

// A match that fails the word boundaries is searched again from one character on. For example,
// "cat" in "concat cat" is found at 3, fails because "n" and "c" are both letters, and is then
// found at 7.
std::optional<TextMatch> TextSearcher::next(const QString& text, int from,
                                            QRegularExpressionMatch* groups) const {
    if (isEmpty() || !isValid())
        return std::nullopt;
    while (from <= text.size()) {
        TextMatch found;
        if (m_query.regularExpression) {
            // Matching at an offset in the whole text keeps lookbehind and ^ aware of what comes
            // before `from`.
            QRegularExpressionMatch match = m_regex.match(text, from);
            if (!match.hasMatch())
                return std::nullopt;
            found = {match.capturedStart(), match.capturedLength()};
            if (found.length == 0) {
                // An empty match finds nothing to show or replace: look on.
                from = found.start + 1;
                continue;
            }
            if (groups)
                *groups = std::move(match);
        } else {
            const int start = m_matcher.indexIn(text, from);
            if (start < 0)
                return std::nullopt;
            // The plain-text match length is the pattern's length; with Qt::CaseInsensitive the
            // matched text is taken to be just as long.
            found = {start, int(m_query.pattern.size())};
        }
        if (!m_query.wholeWords ||
            (isWordBoundary(text, found.start) && isWordBoundary(text, found.end())))
            return found;
        from = found.start + 1;
    }
    return std::nullopt;
}

// A negative start is searched from 0.
std::optional<TextMatch> TextSearcher::findFrom(const QString& text, int from) const {
    return next(text, qMax(0, from));
}

// take returns false to stop. Plain-text matches resume at the end of the previous match, so they
// never overlap. Regex matches use one globalMatch iterator, which is restarted only when a match
// fails the word boundaries.
template <typename Take>
void TextSearcher::forEachMatch(const QString& text, int from, Take take) const {
    if (isEmpty() || !isValid())
        return;
    if (!m_query.regularExpression) {
        QRegularExpressionMatch none;
        while (auto match = next(text, from)) {
            if (!take(*match, none))
                return;
            from = match->end();
        }
        return;
    }
    while (from <= text.size()) {
        // The iterator already steps past empty matches; the length check below skips them.
        QRegularExpressionMatchIterator it = m_regex.globalMatch(text, from);
        bool restarted = false;
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const TextMatch found{match.capturedStart(), match.capturedLength()};
            if (found.length == 0)
                continue;
            if (m_query.wholeWords &&
                !(isWordBoundary(text, found.start) && isWordBoundary(text, found.end()))) {
                // A shorter or later match may stand on word boundaries: look again
                // one character on.
                from = found.start + 1;
                restarted = true;
                break;
            }
            if (!take(found, match))
                return;
        }
        // The iterator ran out without a restart, so the text has no more matches.
        if (!restarted)
            return;
    }
}

// Plain text checks cancel and budget every 64 matches. A regex checks after every match, because
// one regex match can take long.
TextSearcher::AllMatches TextSearcher::findAll(const QString& text, const std::atomic_bool* cancel,
                                               qint64 budgetMs) const {
    AllMatches all;
    QElapsedTimer clock;
    clock.start();
    // The clock and the flag are read every so many matches: cheap for a
    // frequent word, prompt for a slow pattern.
    int sinceCheck = 0;
    forEachMatch(text, 0, [&](const TextMatch& match, const QRegularExpressionMatch&) {
        all.matches.append(match);
        if (++sinceCheck < 64 && !m_query.regularExpression)
            return true;
        sinceCheck = 0;
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            all.outcome = Outcome::Cancelled;
            return false;
        }
        if (budgetMs > 0 && clock.elapsed() > budgetMs) {
            all.outcome = Outcome::TimedOut;
            return false;
        }
        return true;
    });
    return all;
}

// Replacements understand \0–\9, \n, \t, \\, $$ and $0–$99. Any other backslash or dollar sign is
// copied as it is, so "\x" stays "\x".
QString TextSearcher::expand(const QRegularExpressionMatch& groups,
                             const QString& replacement) const {
    QString out;
    out.reserve(replacement.size());
    // lastCapturedIndex() is -1 when nothing matched; clamped to 0, a two-digit $NN is then never
    // taken.
    const int last = qMax(0, groups.lastCapturedIndex());
    for (int i = 0; i < replacement.size(); ++i) {
        const QChar c = replacement[i];
        const QChar n = i + 1 < replacement.size() ? replacement[i + 1] : QChar();
        if (c == QLatin1Char('\\') && n.isDigit() && n.digitValue() <= 9) {
            out += groups.captured(n.digitValue());
            ++i;
        } else if (c == QLatin1Char('\\') && n == QLatin1Char('n')) {
            out += QLatin1Char('\n');
            ++i;
        } else if (c == QLatin1Char('\\') && n == QLatin1Char('t')) {
            out += QLatin1Char('\t');
            ++i;
        } else if (c == QLatin1Char('\\') && n == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            ++i;
        } else if (c == QLatin1Char('$') && n == QLatin1Char('$')) {
            out += QLatin1Char('$');
            ++i;
        } else if (c == QLatin1Char('$') && n.isDigit() && n.digitValue() <= 9) {
            // $12 is group 12 when there is one, else group 1 and a "2".
            int group = n.digitValue();
            ++i;
            if (i + 1 < replacement.size() && replacement[i + 1].isDigit() &&
                replacement[i + 1].digitValue() <= 9) {
                const int two = group * 10 + replacement[i + 1].digitValue();
                // With groups 0..1, "$12" fails this test and becomes group 1 followed by a
                // literal "2".
                if (two <= last) {
                    group = two;
                    ++i;
                }
            }
            out += groups.captured(group);
        } else {
            out += c;
        }
    }
    return out;
}

// Matches again at match.start to recover the groups. If the result is not the same match, the
// replacement is returned literally, without expanding it.
QString TextSearcher::replacementFor(const QString& text, const TextMatch& match,
                                     const QString& replacement) const {
    if (!m_query.regularExpression)
        return replacement;
    QRegularExpressionMatch groups;
    const auto found = next(text, match.start, &groups);
    if (!found || !(*found == match))
        return replacement;
    return expand(groups, replacement);
}

// Edits are collected in text order. The result is all or nothing: if cancel or the budget stops
// it, the edits are dropped and the original text is returned.
ReplaceAllResult replaceAll(const QString& text, const TextSearcher& searcher,
                            const QString& replacement, const std::atomic_bool* cancel,
                            qint64 budgetMs) {
    ReplaceAllResult result;
    QElapsedTimer clock;
    clock.start();
    const bool expands = searcher.query().regularExpression;
    int sinceCheck = 0;
    searcher.forEachMatch(
        text, 0, [&](const TextMatch& match, const QRegularExpressionMatch& groups) {
            result.edits.append({match.start, match.length,
                                 expands ? searcher.expand(groups, replacement) : replacement});
            if (++sinceCheck < 64 && !expands)
                return true;
            sinceCheck = 0;
            if ((cancel && cancel->load(std::memory_order_relaxed)) ||
                (budgetMs > 0 && clock.elapsed() > budgetMs)) {
                result.complete = false;
                return false;
            }
            return true;
        });
    if (!result.complete) {
        result.edits.clear();
        result.text = text;
        return result;
    }
    result.text = applyEdits(text, result.edits);
    return result;
}

// Expects edits in ascending order, not overlapping and inside the text. The final size is
// computed first so the output is allocated once. For example, "abcd" with {start 1, length 2,
// "X"} gives "a" + "X" + "d" = "aXd".
QString applyEdits(const QString& text, const QVector<TextReplacement>& edits) {
    if (edits.isEmpty())
        return text;
    qsizetype size = text.size();
    for (const TextReplacement& edit : edits)
        size += edit.text.size() - edit.length;
    QString out;
    out.reserve(int(size));
    int kept = 0;
    for (const TextReplacement& edit : edits) {
        out.append(QStringView(text).mid(kept, edit.start - kept));
        out.append(edit.text);
        kept = edit.start + edit.length;
    }
    out.append(QStringView(text).mid(kept));
    return out;
}

} // namespace tavrin
