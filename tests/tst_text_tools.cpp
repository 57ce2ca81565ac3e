// SPDX-License-Identifier: GPL-3.0-or-later
// The writer's tools on plain texts: matching (literal, case, whole words,
// regular expressions), replacing, and counting characters, words and
// paragraphs. QtCore only.

#include "tools/TextCounts.h"
#include "tools/TextSearch.h"

#include <QElapsedTimer>
#include <QTest>

using namespace tavrin;

// Checks the text tools: TextSearcher matching and its errors, replaceAll with applyEdits and
// replacementFor, isWordBoundary, and countText. Each *_data slot builds table rows of inputs and
// expected values, and the slot of the same name fetches one row at a time, runs the tool and
// compares. Matches are compared by their start offsets only, through starts(). The metatype
// declaration lets QVector<int> serve as a column type for QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(QVector<int>)

namespace {

// Reduces matches to their start offsets, in the searcher's order, so a row can give its expected
// matches as a plain list of ints; match lengths are not compared here.
QVector<int> starts(const QVector<TextMatch>& matches) {
    QVector<int> list;
    for (const TextMatch& m : matches)
        list << m.start;
    return list;
}

// Takes the four settings in the same order as the data columns, so each row's values pass
// straight through.
SearchQuery query(const QString& pattern, bool caseSensitive, bool wholeWords, bool regex) {
    SearchQuery q;
    q.pattern = pattern;
    q.caseSensitive = caseSensitive;
    q.wholeWords = wholeWords;
    q.regularExpression = regex;
    return q;
}

} // namespace

class TextToolsTest : public QObject {
    Q_OBJECT

private slots:
    void findsEveryMatch_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("wholeWords");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<QVector<int>>("expected");
        // Offsets in this text: "Fox" 0, "fox" 4, "foxes" 8, the "fox" inside "outfox" 17, "fox_"
        // 21, the last "fox" 26.
        const QString fox = QStringLiteral("Fox fox foxes outfox fox_ fox");
        QTest::newRow("literal, any case")
            << fox << "fox" << false << false << false << QVector<int>{0, 4, 8, 17, 21, 26};
        QTest::newRow("literal, case") << fox << "Fox" << true << false << false << QVector<int>{0};
        // The row expects 21 and not 8 or 17, so a trailing underscore still leaves "fox" whole
        // here, while "foxes" and "outfox" do not.
        QTest::newRow("whole words")
            << fox << "fox" << false << true << false << QVector<int>{0, 4, 21, 26};
        // Case-sensitive, so "Fox" at 0 is left out although "." would match its "o".
        QTest::newRow("regex") << fox << "f.x" << true << false << true
                               << QVector<int>{4, 8, 17, 21, 26};
        // Here \w+ takes in the underscore, so "fox_" at 21 is one whole word; "outfox" at 17 is
        // still not whole.
        QTest::newRow("regex, whole words")
            << fox << "f\\w+" << false << true << true << QVector<int>{0, 4, 8, 21, 26};
        // Each Han character is a word of its own: a Chinese term is whole inside a sentence.
        const QString zh = QStringLiteral("这是中文内容，中文abc中文x");
        // Positions: 中 2, 中 7 (followed by "abc"), 中 12 (followed by "x"); all three count as
        // whole because each Han character ends a word.
        QTest::newRow("Chinese, whole words")
            << zh << QStringLiteral("中文") << false << true << false << QVector<int>{2, 7, 12};
        // The search resumes at the end of each match, so 1 and 3 are never reported.
        QTest::newRow("not overlapping") << "aaaa"
                                         << "aa" << false << false << false << QVector<int>{0, 2};
        // "x*" matches the empty string at every position; the empty matches are dropped, which
        // leaves none at all.
        QTest::newRow("empty regex matches skipped")
            << "ab"
            << "x*" << false << false << true << QVector<int>{};
        // The note as it is: a CR LF, a line separator, a no-break space.
        const QString exact = QStringLiteral("a\r\nb\u2028c\u00a0d");
        // The text is not normalised: the CR LF at 1 stays two characters, and a regex can match
        // it.
        QTest::newRow("CR LF") << exact << "\\r\\n" << false << false << true << QVector<int>{1};
        QTest::newRow("line separator")
            << exact << QStringLiteral("\u2028") << false << false << false << QVector<int>{4};
        QTest::newRow("no-break space is not a space")
            << exact << " " << false << false << false << QVector<int>{};
        QTest::newRow("no-break space")
            << exact << QStringLiteral("\u00a0") << false << false << false << QVector<int>{6};
        // "ab\nab\r\nab" has "ab" at 0, 3 and 7; the match at 3 shows that ^ and $ hold at each
        // line, and that $ holds before the CR of a CR LF.
        QTest::newRow("line anchors") << "ab\nab\r\nab"
                                      << "^ab$" << false << false << true << QVector<int>{0, 3, 7};
    }

    // Tests findAll against the expected starts, then tests findFrom against that list from every
    // position, including text.size().
    void findsEveryMatch() {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, wholeWords);
        QFETCH(bool, regex);
        QFETCH(QVector<int>, expected);
        const TextSearcher searcher(query(pattern, caseSensitive, wholeWords, regex));
        QVERIFY(searcher.isValid());
        const auto all = searcher.findAll(text);
        QCOMPARE(all.outcome, TextSearcher::Outcome::Complete);
        QCOMPARE(starts(all.matches), expected);
        // The first match from any position is the first of the list at or after it.
        for (int from = 0; from <= text.size(); ++from) {
            // from reaches text.size(), so a search that starts at the very end is also tried.
            const auto first = searcher.findFrom(text, from);
            const auto it = std::find_if(all.matches.cbegin(), all.matches.cend(),
                                         [from](const TextMatch& m) { return m.start >= from; });
            // True when from falls strictly inside a listed match; from "aaaa" at 1, findFrom may
            // return the "aa" at 1 that the non-overlapping list leaves out.
            const bool insideMatch =
                std::any_of(all.matches.cbegin(), all.matches.cend(), [from](const TextMatch& m) {
                    return m.start < from && from < m.end();
                });
            // In these cases the row only demands a match that starts no earlier than from, or no
            // match when nothing lies ahead in the list.
            if (it == all.matches.cend() || regex || wholeWords || insideMatch) {
                // A match found from inside another may differ; it starts no earlier.
                if (first)
                    QVERIFY(first->start >= from);
                else
                    QVERIFY(it == all.matches.cend());
            } else {
                // A literal search from outside every match must land exactly on the next listed
                // match.
                QVERIFY(first);
                QCOMPARE(first->start, it->start);
            }
        }
    }

    // "(ab" has an unclosed group: as a regex it gives an invalid searcher, with error text and no
    // matches; taken literally it occurs once in "(ab ab". An empty regex pattern still counts as
    // valid.
    void badPatternIsAnErrorAndFindsNothing() {
        const TextSearcher searcher(query(QStringLiteral("(ab"), false, false, true));
        QVERIFY(!searcher.isValid());
        QVERIFY(!searcher.errorText().isEmpty());
        QVERIFY(searcher.findAll(QStringLiteral("(ab ab")).matches.isEmpty());
        // The same text taken literally is fine.
        const TextSearcher literal(query(QStringLiteral("(ab"), false, false, false));
        QVERIFY(literal.isValid());
        QCOMPARE(literal.findAll(QStringLiteral("(ab ab")).matches.size(), 1);
        QVERIFY(TextSearcher(query(QString(), false, false, true)).isValid());
    }

    void replacementTakesGroups_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("expected");
        const QString text = QStringLiteral("2024-05-06 and 1999-12-31");
        // \1, \2 and \3 name groups; each date is rewritten in turn.
        QTest::newRow("backslash groups") << "(\\d+)-(\\d+)-(\\d+)" << true << "\\3/\\2/\\1"
                                          << "06/05/2024 and 31/12/1999";
        QTest::newRow("dollar groups") << "(\\d+)-(\\d+)-(\\d+)" << true << "$3.$2.$1"
                                       << "06.05.2024 and 31.12.1999";
        QTest::newRow("whole match, escapes") << "\\d{4}" << true << "[\\0]$$\\\\"
                                              << "[2024]$\\-05-06 and [1999]$\\-12-31";
        // With a single group, "$12" is read as group 1 followed by "2": "2024-" becomes "20242"
        // and "05-" becomes "052".
        QTest::newRow("no group 12: group 1 then 2") << "(\\d+)-" << true << "$12"
                                                     << "2024205206 and 1999212231";
        // Without regex the replacement goes in as written; each "-" becomes the four characters
        // \1$1.
        QTest::newRow("literal keeps backslashes") << "-" << false << "\\1$1"
                                                   << "2024\\1$105\\1$106 and 1999\\1$112\\1$131";
        // In regex mode the two characters \n in a replacement become a line break.
        QTest::newRow("line break") << " and " << true << "\\n"
                                    << "2024-05-06\n1999-12-31";
    }

    // Replaces case-sensitively on one fixed text, then checks that applying the returned edits to
    // the original gives the same result, and that replacementFor on each edit's start and length
    // in the original reproduces that edit's text.
    void replacementTakesGroups() {
        QFETCH(QString, pattern);
        QFETCH(bool, regex);
        QFETCH(QString, replacement);
        QFETCH(QString, expected);
        const QString text = QStringLiteral("2024-05-06 and 1999-12-31");
        const TextSearcher searcher(query(pattern, true, false, regex));
        const ReplaceAllResult result = replaceAll(text, searcher, replacement);
        QVERIFY(result.complete);
        QCOMPARE(result.text, expected);
        QCOMPARE(applyEdits(text, result.edits), expected);
        // One at a time, each match's replacement is the same.
        for (const TextReplacement& edit : result.edits)
            QCOMPARE(searcher.replacementFor(text, {edit.start, edit.length}, replacement),
                     edit.text);
    }

    // What a replacement puts in is never matched again: one pass, no loop.
    void replaceAllNeverLoops_data() {
        // count is the number of edits; the replacement text is never searched again.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("count");
        // "aa" holds the pattern, yet the result has only the two original matches.
        QTest::newRow("grows its own pattern") << "a a"
                                               << "a" << false << "aa"
                                               << "aa aa" << 2;
        QTest::newRow("regex on itself") << "xx"
                                         << "x" << true << "$0x"
                                         << "xxxx" << 2;
        // "b*" matches the empty string before "a" and after "c" too; only the non-empty "b" at 1
        // is replaced.
        QTest::newRow("empty matches skipped") << "abc"
                                               << "b*" << true << "[$0]"
                                               << "a[b]c" << 1;
        // "^" only matches empty strings, so nothing changes and no edits come back.
        QTest::newRow("line starts") << "a\nb"
                                     << "^" << true << "> "
                                     << "a\nb" << 0;
        QTest::newRow("Chinese") << QStringLiteral("中文和中文") << QStringLiteral("中文") << false
                                 << QStringLiteral("汉语中文")
                                 << QStringLiteral("汉语中文和汉语中文") << 2;
    }

    // The searcher is a temporary, case-sensitive and without whole words.
    void replaceAllNeverLoops() {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(bool, regex);
        QFETCH(QString, replacement);
        QFETCH(QString, expected);
        QFETCH(int, count);
        const ReplaceAllResult result =
            replaceAll(text, TextSearcher(query(pattern, true, false, regex)), replacement);
        QCOMPARE(result.text, expected);
        QCOMPARE(result.edits.size(), count);
    }

    // A cancelled or overlong search stops with what it had, and says so.
    void searchesStop() {
        // The flag is already set before the call, so findAll must stop with fewer matches than
        // the 200 000 there are; the exact number is not fixed. replaceAll with the same flag must
        // report that it is not complete.
        const QString text = QString(200000, QLatin1Char('a'));
        const TextSearcher searcher(query(QStringLiteral("a"), true, false, false));
        std::atomic_bool cancel{true};
        const auto cancelled = searcher.findAll(text, &cancel);
        QCOMPARE(cancelled.outcome, TextSearcher::Outcome::Cancelled);
        QVERIFY(cancelled.matches.size() < text.size());
        QVERIFY(!replaceAll(text, searcher, QStringLiteral("b"), &cancel).complete);
        // A budget of 1 ms runs out long before 200 000 regular-expression matches.
        const TextSearcher slow(query(QStringLiteral("(a|b)"), true, false, true));
        // The third argument is the time budget in ms, with no cancel flag.
        const auto timedOut = slow.findAll(text, nullptr, 1);
        QCOMPARE(timedOut.outcome, TextSearcher::Outcome::TimedOut);
        QVERIFY(timedOut.matches.size() < text.size());
    }

    void wordBoundaries_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVector<int>>("boundaries");
        // Boundaries lie at both edges of each word, on each side of the space: 0, 2, 3, 5.
        QTest::newRow("latin") << "ab cd" << QVector<int>{0, 2, 3, 5};
        // There is a boundary between the two Han characters and between 文 and "ab", but none
        // inside "ab".
        QTest::newRow("han") << QStringLiteral("中文ab") << QVector<int>{0, 1, 2, 4};
        QTest::newRow("kana and hangul")
            << QStringLiteral("かな한글") << QVector<int>{0, 1, 2, 3, 4};
        // A character beyond the BMP is one, not two halves.
        QTest::newRow("surrogates") << QStringLiteral("𠀀𠀁") << QVector<int>{0, 2, 4};
        // No boundary falls between the two halves of a surrogate pair (1 and 3 above), and none
        // between "a" and "1" here.
        QTest::newRow("digits join letters") << "a1 b" << QVector<int>{0, 2, 3, 4};
    }

    void wordBoundaries() {
        QFETCH(QString, text);
        QFETCH(QVector<int>, boundaries);
        QVector<int> found;
        // i reaches text.size(), so the end of the text is tested too.
        for (int i = 0; i <= text.size(); ++i) {
            if (isWordBoundary(text, i))
                found << i;
        }
        QCOMPARE(found, boundaries);
    }

    void counts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("characters");
        QTest::addColumn<int>("words");
        QTest::addColumn<int>("paragraphs");
        QTest::newRow("empty") << "" << 0 << 0 << 0;
        // 28 counts every letter, space and punctuation mark; the 5 words mean "It's" and "3.14"
        // each stay one word.
        QTest::newRow("english") << "Hello, world! It's 3.14 now." << 28 << 5 << 1;
        // Each Han character a word: a run of Chinese is never one word.
        QTest::newRow("chinese") << QStringLiteral("这是中文。") << 5 << 4 << 1;
        // 13 characters include the space; the 9 words are 我, 用, Qt, 5, 写, 了, 3, 个, app: a digit
        // does not join with a Han character.
        QTest::newRow("mixed") << QStringLiteral("我用Qt 5写了3个app") << 13 << 9 << 1;
        // 4 kana + space + 3 hangul = 8 characters; each kana and hangul syllable is its own word:
        // 7.
        QTest::newRow("kana and hangul") << QStringLiteral("ひらがな 한국어") << 8 << 7 << 1;
        // CR LF, LF, CR and the paragraph separator each end a paragraph, and none of them is a
        // character: 5 letters, 5 paragraphs.
        QTest::newRow("line breaks are not characters") << "a\r\nb\nc\rd\u2029e" << 5 << 5 << 5;
        QTest::newRow("line separator keeps the paragraph")
            << QStringLiteral("a\u2028b") << 2 << 2 << 1;
        // The space and the tab count as characters while the breaks do not (4); the
        // whitespace-only line and the trailing break add no paragraph.
        QTest::newRow("blank paragraphs do not count") << "a\n\n \t\nb\n" << 4 << 2 << 2;
        // Counts code points: 3 characters; 𠀀 and x are words, the emoji is not.
        QTest::newRow("surrogate pair is one character") << QStringLiteral("𠀀x😀") << 3 << 2 << 1;
        // A paragraph counts even when it holds no word.
        QTest::newRow("punctuation only") << QStringLiteral("……！") << 3 << 0 << 1;
        // The no-break space is a character and separates the two words.
        QTest::newRow("no-break space") << QStringLiteral("a\u00a0b") << 3 << 2 << 1;
    }

    void counts() {
        QFETCH(QString, text);
        QFETCH(int, characters);
        QFETCH(int, words);
        QFETCH(int, paragraphs);
        const TextCounts counts = countText(text);
        QCOMPARE(counts.characters, characters);
        QCOMPARE(counts.words, words);
        QCOMPARE(counts.paragraphs, paragraphs);
    }
};

QTEST_GUILESS_MAIN(TextToolsTest)
#include "tst_text_tools.moc"
