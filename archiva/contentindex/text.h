#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace archiva::contentindex {

// The rules that decide what a search finds. The index, the query and the
// check of every candidate all go through these, so that a document is found
// exactly when its cleaned text contains each typed word.

// The kind of index file these rules make. Bumped when the tokens, the
// cleaning or the way texts are extracted change: a file of another kind is
// made anew, since files that did not change are not read again.
// 1: Chinese characters with their pairs; letters and digits with their tails.
// 2: marks are tokens, blanks a separator token, tails marked; the texts kept
//    apart from the rows a search walks.
// 3: documents read by the real extractors (HTML without its markup).
// 4: the count of files written since the engine's segments were last merged.
// 5: the short starts of letter and digit tokens are terms of their own.
// 6: WPS, OpenDocument and OFD files read; scans recognised, doc.ocr says so.
// 7: Excel 97 and WPS spreadsheets read by our own walk of their records
//    (xls2csv lost the cells holding 一, 开 and the cells after them).
constexpr int indexVersion = 7;
// An index of this version is brought up to date in place: its files are
// read again, all but the recognised ones. An older one is made anew.
constexpr int lastVersionKeptInPlace = 6;

// A Chinese character (CJK unified ideographs and their extensions).
bool isHan(char32_t c);

// Extractors break lines inside words: line breaks and blanks between two
// Chinese characters are removed.
QString cleanText(const QString& text);

// Full-width letters and digits to normal width, Latin letters to lower case.
// Keeps the length, so a position in the folded text is one in the original.
QString foldText(const QString& text);

// The typed text split at blanks; empty words dropped.
QStringList searchWords(const QString& typed);

// Whether a folded text contains every folded word.
bool containsAll(const QString& foldedText, const QStringList& foldedWords);

// The tokens of a text as the index stores them, for tests: one entry per
// position, colocated tokens joined by '|'.
QStringList indexTokens(const QString& text);

// The FTS5 expression for a list of words: one phrase per word, ANDed, each
// token quoted as a string. `exact` is set when the expression alone gives
// the exact answer: unless a word starts with a run of letters or digits
// longer than 16 bytes, it does. `prefix` is set when a token is looked up
// as the start of longer ones, which costs the engine a merge of their lists.
QString matchExpression(const QStringList& words, bool* exact = nullptr, bool* prefix = nullptr);

// A short piece of text around the first hit of the first word, the hit set
// in 【】, on one line: this many characters before the hit and after it.
constexpr int snippetBefore = 10;
constexpr int snippetAfter = 40;
QString snippetText(const QString& text, const QStringList& foldedWords, int before = snippetBefore,
                    int after = snippetAfter);

// The same, with where its 【…】 is: the text itself may hold brackets too.
struct Snippet
{
    QString text;
    qsizetype markStart = -1; // of 【, -1 without a hit
    qsizetype markLength = 0; // 【, the hit and 】
};
Snippet snippetOf(const QString& text, const QStringList& foldedWords, int before = snippetBefore,
                  int after = snippetAfter);

// A stretch of a text, in UTF-16 code units.
struct TextPlace
{
    qsizetype start = 0;
    qsizetype length = 0;
    friend bool operator==(const TextPlace&, const TextPlace&) = default;
};

// Every place in a text where a search's words occur, by the search's own
// rules (cleaning, then folding), in order. Occurrences that overlap, of one
// word or of several, are one place; touching ones stay apart. A word split
// by a line break the cleaning removes spans it. The text may be cleaned
// already (the index's stored texts are).
QList<TextPlace> hitPlaces(const QString& text, const QStringList& words);

// --- the server's tokens: its lists of documents (postings.h) are kept by them

// The kind of tokens below; a server index of another kind is made anew.
// 1: characters and pairs.
// 2: runs of three too, so that a word of three characters is decided by
//    the index alone.
// 3: runs of four to eight that hold a Latin letter or digit, for codes.
// 4: lists of documents in blocks, runs of three with where they stand, so
//    that a word of any length is decided by the lists alone.
constexpr int serverTokensVersion = 4;

// Calls visit(token, at) for each run of one to three code points that are
// not blanks in a folded, cleaned text, at its place in the text (UTF-16),
// in order of their ends, shortest first.
template <typename Visit> void eachServerToken(const QString& foldedText, Visit&& visit);

// How a folded word (one without blanks) is looked up: the word itself when
// it is one to three code points, else runs of three that cover it, each
// with where it starts in the word (UTF-16): the first, every third, and the
// last. A text holds the word exactly where it holds every part at the
// part's distance from the word's start.
struct WordPart
{
    QString token;
    qsizetype offset = 0;
    friend bool operator==(const WordPart&, const WordPart&) = default;
};
QList<WordPart> wordParts(const QString& foldedWord);

// Whether a server token is kept with where it stands: runs of three.
bool placesKept(QStringView token);

// --- the byte-level tokenizer behind the FTS5 tokenizer

// Same signature as FTS5's xToken.
using TokenSink = int (*)(void* context, int flags, const char* token, int size, int start,
                          int end);

// Runs of Chinese characters: each character a position holding itself and,
// colocated, the pair it starts with the next one. Letters and digits:
// folded, split where letters meet digits, each token a position with its
// tails colocated (from each of its characters, at most 16 bytes, marked
// '~'), so a word typed from the middle of a token is found, and its starts
// of up to 3 bytes (marked '^'), so a short last token is one term. Any other
// character but a blank is a token of its own. Blanks separate; where they
// stand between two tokens, the separator token "~~" takes a position, so
// tokens are neighbours in the index only when they are in the text. Returns
// the first non-zero result of sink.
int tokenizeDocument(const char* utf8, int size, void* context, TokenSink sink);

// Unicode's white space: what separates words, and what cleaning removes.
bool isBlank(QChar c);

template <typename Visit> void eachServerToken(const QString& foldedText, Visit&& visit)
{
    // Where the last three code points since a blank start, the newest last.
    qsizetype starts[3];
    int count = 0;
    const qsizetype n = foldedText.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = foldedText.at(i);
        if (isBlank(c)) {
            count = 0;
            ++i;
            continue;
        }
        const qsizetype len =
            c.isHighSurrogate() && i + 1 < n && foldedText.at(i + 1).isLowSurrogate() ? 2 : 1;
        if (count == 3) {
            starts[0] = starts[1];
            starts[1] = starts[2];
        } else {
            ++count;
        }
        starts[count - 1] = i;
        i += len;
        for (int k = 1; k <= count; ++k) {
            const qsizetype from = starts[count - k];
            visit(QStringView(foldedText).mid(from, i - from), from);
        }
    }
}

} // namespace archiva::contentindex
