// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringMatcher>
#include <QStringView>
#include <QVector>
#include <atomic>
#include <optional>

namespace tavrin {

// What to look for in a note.
struct SearchQuery {
    QString pattern;
    bool caseSensitive = false;
    bool wholeWords = false;
    bool regularExpression = false;
};

// One match: `length` UTF-16 units of the text from `start`.
struct TextMatch {
    int start = 0;
    int length = 0;
    int end() const { return start + length; }
    bool operator==(const TextMatch& other) const {
        return start == other.start && length == other.length;
    }
};

// Whether the text has a word boundary at `position`: between a letter or
// digit and anything else, and on either side of a Han, kana or hangul
// character (each of which is a word of its own).
bool isWordBoundary(QStringView text, int position);

struct ReplaceAllResult;
class TextSearcher;
ReplaceAllResult replaceAll(const QString& text, const TextSearcher& searcher,
                            const QString& replacement, const std::atomic_bool* cancel,
                            qint64 budgetMs);

// A query made ready to run over texts: the pattern compiled once. Matches
// never overlap; an empty match is skipped, so every search moves on.
class TextSearcher {
public:
    explicit TextSearcher(SearchQuery query);

    const SearchQuery& query() const { return m_query; }
    // An empty pattern finds nothing and is no error.
    bool isEmpty() const { return m_query.pattern.isEmpty(); }
    bool isValid() const { return m_error.isEmpty(); }
    // Qt's description of what is wrong with the regular expression.
    QString errorText() const { return m_error; }

    // The first match that starts at or after `from`.
    std::optional<TextMatch> findFrom(const QString& text, int from) const;

    enum class Outcome { Complete, Cancelled, TimedOut };
    struct AllMatches {
        QVector<TextMatch> matches;
        Outcome outcome = Outcome::Complete;
    };
    // Every match in order. Stops early when `cancel` turns true or after
    // `budgetMs` milliseconds (0: no limit), with what it found so far.
    AllMatches findAll(const QString& text, const std::atomic_bool* cancel = nullptr,
                       qint64 budgetMs = 0) const;

    // The replacement for `match` in `text`: with a regular expression,
    // \0-\9 and $0-$99 stand for the captured groups, \n and \t for a line
    // break and a tab, \\ and $$ for themselves; otherwise taken as it is.
    QString replacementFor(const QString& text, const TextMatch& match,
                           const QString& replacement) const;

private:
    friend ReplaceAllResult replaceAll(const QString&, const TextSearcher&, const QString&,
                                       const std::atomic_bool*, qint64);
    // The next match at or after `from`; with a regular expression, its groups in `groups`.
    std::optional<TextMatch> next(const QString& text, int from,
                                  QRegularExpressionMatch* groups = nullptr) const;
    QString expand(const QRegularExpressionMatch& groups, const QString& replacement) const;
    // Calls `take(match, groups)` for each match from `from` on, while it returns true.
    // Regular expressions go through one global match, which checks the text once.
    template <typename Take> void forEachMatch(const QString& text, int from, Take take) const;

    SearchQuery m_query;
    QStringMatcher m_matcher;
    QRegularExpression m_regex;
    QString m_error;
};

// One replacement of the note: `length` units at `start` become `text`.
struct TextReplacement {
    int start = 0;
    int length = 0;
    QString text;
};

// Every match of `searcher` in `text` replaced in one pass over the original
// (what a replacement creates is never matched again).
// Like findAll, it stops when `cancel` turns true or after `budgetMs`; then
// `complete` is false and nothing should be replaced.
struct ReplaceAllResult {
    QString text;
    QVector<TextReplacement> edits; // in order, in positions of the original text
    bool complete = true;
};
ReplaceAllResult replaceAll(const QString& text, const TextSearcher& searcher,
                            const QString& replacement, const std::atomic_bool* cancel = nullptr,
                            qint64 budgetMs = 0);

// `text` with `edits` (sorted, not overlapping) applied.
QString applyEdits(const QString& text, const QVector<TextReplacement>& edits);

} // namespace tavrin
