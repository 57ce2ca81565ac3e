// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringView>

namespace tavrin {

// Characters, words and paragraphs of a text, as writers count them.
struct TextCounts {
    // Characters (code points), line and paragraph breaks left out.
    int characters = 0;
    // Each Han, kana or hangul character is a word; so is each run of
    // letters or digits of other scripts (within one word of Unicode's
    // word boundaries, so "don't" and "3.14" are one).
    int words = 0;
    // Paragraphs with something besides white space in them.
    int paragraphs = 0;

    TextCounts& operator+=(const TextCounts& other) {
        characters += other.characters;
        words += other.words;
        paragraphs += other.paragraphs;
        return *this;
    }
    TextCounts& operator-=(const TextCounts& other) {
        characters -= other.characters;
        words -= other.words;
        paragraphs -= other.paragraphs;
        return *this;
    }
    bool operator==(const TextCounts& other) const {
        return characters == other.characters && words == other.words &&
               paragraphs == other.paragraphs;
    }
};

// Han, Hiragana, Katakana and Hangul characters: each one a word.
bool isOwnWordCharacter(char32_t codePoint);
// A letter or a digit (of any script), or a mark that goes with one.
bool isWordCharacter(char32_t codePoint);
// Line breaks: LF, CR, VT, FF, NEL, U+2028 and U+2029.
bool isLineBreak(char32_t codePoint);

// The counts of one paragraph (a text without paragraph breaks; a line
// separator inside it is not counted as a character).
TextCounts countParagraph(QStringView paragraph);
// The counts of a whole text, its paragraphs split at LF, CR, CR LF and U+2029.
TextCounts countText(QStringView text);

} // namespace tavrin
