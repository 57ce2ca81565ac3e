// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/TextCounts.h"

#include <QChar>
#include <QTextBoundaryFinder>

namespace tavrin {

// Goes by script rather than category. A Han character is Letter_Other and would also pass
// isWordCharacter, so callers must test this first.
bool isOwnWordCharacter(char32_t codePoint) {
    switch (QChar::script(codePoint)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
        return true;
    default:
        return false;
    }
}

// Marks count as word characters, so a combining accent carries on its base letter's run instead
// of ending it.
bool isWordCharacter(char32_t codePoint) {
    switch (QChar::category(codePoint)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// Wider than the paragraph breaks used by countText: VT, FF, NEL and U+2028 stay inside a
// paragraph but are not counted as characters.
bool isLineBreak(char32_t codePoint) {
    return codePoint == '\n' || codePoint == '\r' || codePoint == 0x0B || codePoint == 0x0C ||
           codePoint == 0x85 || codePoint == 0x2028 || codePoint == 0x2029;
}

namespace {

// Decodes a surrogate pair as one code point and sets *units to 2. A lone surrogate is returned as
// it is, with *units set to 1.
char32_t codePointAt(QStringView text, int i, int* units) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    *units = 1;
    return c.unicode();
}

// Words of one segment between Unicode word boundaries.
int wordsInSegment(QStringView segment) {
    int words = 0;
    bool inRun = false;
    for (int i = 0; i < segment.size();) {
        int units = 1;
        const char32_t c = codePointAt(segment, i, &units);
        i += units;
        // Resets inRun, so inside one segment "ab中cd" counts 3 words: "ab", "中" and "cd".
        if (isOwnWordCharacter(c)) {
            ++words;
            inRun = false;
        } else if (isWordCharacter(c)) {
            if (!inRun)
                ++words;
            inRun = true;
        }
        // Other characters inside a segment ("'" in "don't") join its run.
    }
    return words;
}

} // namespace

// Characters are counted in a first pass. Word boundaries are looked up only if some word
// character exists.
TextCounts countParagraph(QStringView paragraph) {
    TextCounts counts;
    bool hasText = false;
    bool hasWordCharacter = false;
    for (int i = 0; i < paragraph.size();) {
        int units = 1;
        const char32_t c = codePointAt(paragraph, i, &units);
        i += units;
        if (isLineBreak(c))
            continue;
        ++counts.characters;
        // A paragraph of white space still adds its characters but counts 0 paragraphs.
        if (!hasText && !QChar::isSpace(c))
            hasText = true;
        if (!hasWordCharacter && isWordCharacter(c))
            hasWordCharacter = true;
    }
    counts.paragraphs = hasText ? 1 : 0;
    if (!hasWordCharacter)
        return counts;
    // toNextBoundary returns -1 after the last boundary, which ends the loop. For example, "don't
    // go" has boundaries at 5, 6 and 8, giving segments "don't", " " and "go", so 1 + 0 + 1 = 2
    // words.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, paragraph.data(), paragraph.size());
    int start = 0;
    for (int end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        counts.words += wordsInSegment(paragraph.mid(start, end - start));
        start = end;
    }
    return counts;
}

TextCounts countText(QStringView text) {
    TextCounts counts;
    int start = 0;
    // i runs up to text.size(), so the text after the last break is counted too. An empty text
    // counts one empty paragraph, which adds zero.
    for (int i = 0; i <= text.size(); ++i) {
        if (i < text.size()) {
            const char16_t c = text[i].unicode();
            if (c != '\n' && c != '\r' && c != 0x2029)
                continue;
        }
        counts += countParagraph(text.mid(start, i - start));
        // CR LF is one break, so no empty paragraph is split off between the CR and the LF.
        if (i + 1 < text.size() && text[i] == QLatin1Char('\r') && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    return counts;
}

} // namespace tavrin
