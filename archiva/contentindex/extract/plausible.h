#pragma once

#include <QString>

namespace archiva::contentindex {

// What an extractor's text is made of, counted over the characters that are
// not blank.
struct TextStats
{
    qsizetype visible = 0;
    // U+FFFD, control characters, private use, unassigned, lone surrogates.
    qsizetype broken = 0;
    // U+0080..U+00FF and the Windows-1252 punctuation: UTF-8 read as a
    // Western code page turns Chinese into runs of these.
    qsizetype latinHigh = 0;
    // Such characters right after another: accented letters in European
    // words stand alone, mojibake comes in runs (three per hanzi).
    qsizetype latinHighPairs = 0;
    qsizetype cjk = 0;
    // CJK characters among the most frequent (GB2312 or Big5 level 1).
    // Text decoded with the wrong code page is mostly rare characters.
    qsizetype cjkCommon = 0;
};

TextStats textStats(const QString& text);

// Empty when the text looks like text, else why not (in Chinese).
QString implausibility(const QString& text);

} // namespace archiva::contentindex
