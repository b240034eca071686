#include "text.h"

#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace archiva::contentindex {

namespace {

using contentindex::isBlank; // the QChar one, beside the one below

constexpr int suffixBytes = 16;
// Stands for the blanks between two tokens, so that tokens are next to each
// other in the index only when they are in the text. No other token is "~~".
const char* const separatorToken = "~~";
// Marks the tails of a letter or digit token.
constexpr char suffixMark = '~';
// Marks the short starts of a letter or digit token: a word's last token of
// up to this many bytes is then one term, not a walk over every term that
// begins with it (a digit or two begin most numbers).
constexpr char prefixMark = '^';
constexpr int prefixBytes = 3;

// Unicode's white space: what separates words, and what cleaning removes.
bool isBlank(char32_t c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// One code point from UTF-8; invalid bytes read as U+FFFD, one at a time.
char32_t decode(const unsigned char* p, int size, int* length)
{
    const unsigned char c = p[0];
    auto tail = [&](int n, char32_t first, char32_t minimum) -> char32_t {
        if (size < n + 1) {
            *length = 1;
            return 0xfffd;
        }
        char32_t v = first;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xc0) != 0x80) {
                *length = 1;
                return 0xfffd;
            }
            v = (v << 6) | (p[i] & 0x3f);
        }
        *length = n + 1;
        return v < minimum ? 0xfffd : v;
    };
    if (c < 0x80) {
        *length = 1;
        return c;
    }
    if ((c & 0xe0) == 0xc0)
        return tail(1, c & 0x1f, 0x80);
    if ((c & 0xf0) == 0xe0)
        return tail(2, c & 0x0f, 0x800);
    if ((c & 0xf8) == 0xf0)
        return tail(3, c & 0x07, 0x10000);
    *length = 1;
    return 0xfffd;
}

// The folded ASCII letter or digit, or 0.
char foldAlnum(char32_t c)
{
    if (c >= 0xff01 && c <= 0xff5e)
        c -= 0xfee0;
    if (c >= 'A' && c <= 'Z')
        return char(c + 32);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return char(c);
    return 0;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A piece of text the tokens are made of: one Chinese character, or one
// folded run of letters or of digits.
struct Unit
{
    bool han = false;
    bool mark = false;      // any other character but a blank, a token of its own
    bool joinsNext = false; // a Chinese character followed by another
    bool afterGap = false;  // other characters between the previous unit and this
    std::string text;
    int start = 0;
    int end = 0;
};

// Calls deliver(unit) for every unit of the text, in order.
template <typename Deliver> int scanUnits(const char* utf8, int size, Deliver&& deliver)
{
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    Unit han;
    bool hanPending = false;
    Unit word;
    bool inWord = false;
    bool gap = false;
    int i = 0;
    auto flushWord = [&]() {
        inWord = false;
        return deliver(word);
    };
    while (i < size) {
        int length = 1;
        const char32_t c = decode(p + i, size - i, &length);
        if (isHan(c)) {
            if (inWord)
                if (int rc = flushWord())
                    return rc;
            if (hanPending) {
                han.joinsNext = true;
                if (int rc = deliver(han))
                    return rc;
            }
            han.han = true;
            han.joinsNext = false;
            han.afterGap = gap;
            gap = false;
            han.text.assign(utf8 + i, std::size_t(length));
            han.start = i;
            han.end = i + length;
            hanPending = true;
        } else {
            if (hanPending) {
                hanPending = false;
                if (int rc = deliver(han))
                    return rc;
            }
            const char a = foldAlnum(c);
            if (a && inWord && isDigit(a) == isDigit(word.text.back())) {
                word.text += a;
                word.end = i + length;
            } else {
                if (inWord)
                    if (int rc = flushWord())
                        return rc;
                if (!a && isBlank(c)) {
                    gap = true;
                } else if (!a) {
                    Unit mark;
                    mark.mark = true;
                    mark.afterGap = gap;
                    gap = false;
                    mark.text.assign(utf8 + i, std::size_t(length));
                    mark.start = i;
                    mark.end = i + length;
                    if (int rc = deliver(mark))
                        return rc;
                }
                if (a) {
                    inWord = true;
                    word.han = false;
                    word.afterGap = gap;
                    gap = false;
                    word.text.assign(1, a);
                    word.start = i;
                    word.end = i + length;
                }
            }
        }
        i += length;
    }
    if (hanPending)
        if (int rc = deliver(han))
            return rc;
    if (inWord)
        return flushWord();
    return 0;
}

QString quoted(const std::string& token)
{
    // Tokens hold no quote today; doubled anyway, as FTS5 strings want.
    QString text = QString::fromStdString(token);
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

bool isBlank(QChar c)
{
    return isBlank(char32_t(c.unicode()));
}

bool isHan(char32_t c)
{
    return (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x4e00 && c <= 0x9fff) ||
           (c >= 0xf900 && c <= 0xfaff) || (c >= 0x20000 && c <= 0x323af);
}

namespace {

// cleanText, and where it removed characters: (position in the cleaned text,
// count removed there), in order.
QString cleanText(const QString& text, std::vector<std::pair<qsizetype, qsizetype>>* removed)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto hanAt = [&](qsizetype k) {
        const QChar c = text.at(k);
        if (c.isHighSurrogate() && k + 1 < n)
            return isHan(QChar::surrogateToUcs4(c, text.at(k + 1)));
        if (c.isLowSurrogate() && k > 0 && text.at(k - 1).isHighSurrogate())
            return isHan(QChar::surrogateToUcs4(text.at(k - 1), c));
        return isHan(c.unicode());
    };
    while (i < n) {
        if (isBlank(text.at(i))) {
            qsizetype j = i;
            while (j < n && isBlank(text.at(j)))
                ++j;
            const bool between = i > 0 && j < n && hanAt(i - 1) && hanAt(j);
            if (!between)
                out.append(QStringView(text).mid(i, j - i));
            else if (removed)
                removed->emplace_back(out.size(), j - i);
            i = j;
            continue;
        }
        out.append(text.at(i));
        ++i;
    }
    return out;
}

} // namespace

QString cleanText(const QString& text)
{
    return cleanText(text, nullptr);
}

QString foldText(const QString& text)
{
    QString out = text;
    QChar* d = out.data();
    for (qsizetype i = 0; i < out.size(); ++i) {
        char16_t c = d[i].unicode();
        if (c >= 0xff10 && c <= 0xff5e) {
            const char16_t narrow = char16_t(c - 0xfee0);
            if ((narrow >= '0' && narrow <= '9') || (narrow >= 'A' && narrow <= 'Z') ||
                (narrow >= 'a' && narrow <= 'z'))
                c = narrow;
        }
        if (c >= 'A' && c <= 'Z')
            c = char16_t(c + 32);
        d[i] = QChar(c);
    }
    return out;
}

QStringList searchWords(const QString& typed)
{
    QStringList words;
    QString word;
    for (QChar c : typed) {
        if (isBlank(c)) {
            if (!word.isEmpty())
                words.append(word);
            word.clear();
        } else {
            word.append(c);
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

bool containsAll(const QString& foldedText, const QStringList& foldedWords)
{
    for (const QString& word : foldedWords)
        if (!foldedText.contains(word))
            return false;
    return true;
}

QList<TextPlace> hitPlaces(const QString& text, const QStringList& words)
{
    // Found in the cleaned text, as the search finds them, then placed back
    // in the text as given: a word split by a removed line break covers it.
    std::vector<std::pair<qsizetype, qsizetype>> removed;
    const QString folded = foldText(cleanText(text, &removed));
    std::vector<std::pair<qsizetype, qsizetype>> found;
    for (const QString& word : words) {
        const QString w = foldText(word);
        if (w.isEmpty())
            continue;
        for (qsizetype at = folded.indexOf(w); at >= 0; at = folded.indexOf(w, at + 1))
            found.emplace_back(at, at + w.size());
    }
    std::sort(found.begin(), found.end());

    // Removed before a cleaned position: the sum of the runs at or before it.
    std::vector<qsizetype> removedBefore;
    removedBefore.reserve(removed.size());
    qsizetype sum = 0;
    for (const auto& run : removed)
        removedBefore.push_back(sum += run.second);
    auto original = [&](qsizetype k) {
        const auto it =
            std::upper_bound(removed.begin(), removed.end(), k,
                             [](qsizetype v, const auto& run) { return v < run.first; });
        const auto runs = it - removed.begin();
        return k + (runs ? removedBefore[std::size_t(runs - 1)] : 0);
    };

    QList<TextPlace> places;
    std::size_t i = 0;
    while (i < found.size()) {
        const qsizetype start = found[i].first;
        qsizetype end = found[i].second;
        // Overlapping finds are one place; touching ones stay two.
        for (++i; i < found.size() && found[i].first < end; ++i)
            end = std::max(end, found[i].second);
        const qsizetype from = original(start);
        places.append({from, original(end - 1) + 1 - from});
    }
    return places;
}

namespace {

// The code points of a text, surrogate pairs as one.
template <typename Visit> void eachCodePoint(const QString& text, Visit&& visit)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const qsizetype len =
            text.at(i).isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        visit(QStringView(text).mid(i, len));
        i += len;
    }
}

} // namespace

bool placesKept(QStringView token)
{
    int points = 0;
    for (qsizetype i = 0; i < token.size(); ++i)
        points +=
            i > 0 && token.at(i).isLowSurrogate() && token.at(i - 1).isHighSurrogate() ? 0 : 1;
    return points == 3;
}

QList<WordPart> wordParts(const QString& foldedWord)
{
    // Where each code point starts, and where the word ends.
    std::vector<qsizetype> starts;
    eachCodePoint(foldedWord,
                  [&](QStringView c) { starts.push_back(c.data() - foldedWord.constData()); });
    const std::size_t n = starts.size();
    if (n == 0)
        return {};
    if (n <= 3)
        return {{foldedWord, 0}};
    auto runAt = [&](std::size_t k) {
        const qsizetype end = k + 3 < n ? starts[k + 3] : foldedWord.size();
        return WordPart{foldedWord.mid(starts[k], end - starts[k]), starts[k]};
    };
    QList<WordPart> parts;
    for (std::size_t k = 0; k + 3 <= n; k += 3)
        parts.append(runAt(k));
    if (n % 3 != 0)
        parts.append(runAt(n - 3));
    return parts;
}

int tokenizeDocument(const char* utf8, int size, void* context, TokenSink sink)
{
    std::string pair;
    const Unit* previous = nullptr;
    Unit held;
    bool any = false;
    return scanUnits(utf8, size, [&](const Unit& unit) -> int {
        if (unit.afterGap && any)
            if (int rc = sink(context, 0, separatorToken, 2, unit.start, unit.start))
                return rc;
        any = true;
        if (unit.mark) {
            previous = nullptr;
            return sink(context, 0, unit.text.data(), int(unit.text.size()), unit.start, unit.end);
        }
        if (unit.han) {
            // The pair needs the next character: held until it comes.
            if (previous) {
                pair = held.text + unit.text;
                if (int rc = sink(context, FTS5_TOKEN_COLOCATED, pair.data(), int(pair.size()),
                                  held.start, unit.end))
                    return rc;
            }
            if (int rc =
                    sink(context, 0, unit.text.data(), int(unit.text.size()), unit.start, unit.end))
                return rc;
            held = unit;
            previous = unit.joinsNext ? &held : nullptr;
            return 0;
        }
        previous = nullptr;
        const std::string& t = unit.text;
        if (int rc = sink(context, 0, t.data(), int(t.size()), unit.start, unit.end))
            return rc;
        // The token's tails, marked: only a word's first token is matched
        // against them.
        std::string tail;
        for (std::size_t k = 0; k < t.size(); ++k) {
            tail.assign(1, suffixMark);
            tail.append(t, k, suffixBytes);
            if (int rc = sink(context, FTS5_TOKEN_COLOCATED, tail.data(), int(tail.size()),
                              unit.start, unit.end))
                return rc;
        }
        std::string head;
        for (std::size_t k = 1; k <= std::min(t.size(), std::size_t(prefixBytes)); ++k) {
            head.assign(1, prefixMark);
            head.append(t, 0, k);
            if (int rc = sink(context, FTS5_TOKEN_COLOCATED, head.data(), int(head.size()),
                              unit.start, unit.end))
                return rc;
        }
        return 0;
    });
}

QStringList indexTokens(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QStringList tokens;
    tokenizeDocument(utf8.constData(), int(utf8.size()), &tokens,
                     [](void* context, int flags, const char* token, int size, int, int) {
                         auto& list = *static_cast<QStringList*>(context);
                         const QString t = QString::fromUtf8(token, size);
                         if ((flags & FTS5_TOKEN_COLOCATED) && !list.isEmpty())
                             list.last() += QLatin1Char('|') + t;
                         else
                             list.append(t);
                         return 0;
                     });
    return tokens;
}

QString matchExpression(const QStringList& words, bool* exact, bool* prefix)
{
    bool allExact = true;
    bool anyPrefix = false;
    QStringList phrases;
    for (const QString& word : words) {
        const QByteArray utf8 = word.toUtf8();
        std::vector<Unit> units;
        scanUnits(utf8.constData(), int(utf8.size()), [&](const Unit& u) {
            units.push_back(u);
            return 0;
        });
        QStringList parts;
        const std::size_t n = units.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Unit& u = units[i];
            const bool first = i == 0;
            const bool last = i + 1 == n;
            if (u.mark) {
                parts.append(quoted(u.text));
                continue;
            }
            if (u.han) {
                if (u.joinsNext) {
                    parts.append(quoted(u.text + units[i + 1].text));
                } else {
                    // The last character of a run after a pair: the pair
                    // covers it, unless something follows in the word.
                    const bool afterPair = i > 0 && units[i - 1].han && units[i - 1].joinsNext;
                    if (!(afterPair && last))
                        parts.append(quoted(u.text));
                }
                continue;
            }
            // Letters or digits: a word's first token may end a longer token
            // (its suffixes are indexed), its last may begin one.
            const std::string& t = u.text;
            const std::string tail = suffixMark + t.substr(0, suffixBytes);
            // A longer first token is looked up by its first 16 bytes only.
            if (first && t.size() > std::size_t(suffixBytes))
                allExact = false;
            bool starts = false;
            if (first && last) {
                parts.append(quoted(tail) + QLatin1Char('*'));
                starts = true;
            } else if (first) {
                starts = t.size() > std::size_t(suffixBytes);
                parts.append(starts ? quoted(tail) + QLatin1Char('*') : quoted(tail));
            } else if (last) {
                starts = t.size() > std::size_t(prefixBytes);
                parts.append(starts ? quoted(t) + QLatin1Char('*') : quoted(prefixMark + t));
            } else {
                parts.append(quoted(t));
            }
            anyPrefix = anyPrefix || starts;
        }
        if (!parts.isEmpty())
            phrases.append(parts.join(QStringLiteral(" + ")));
        else
            allExact = false;
    }
    if (exact)
        *exact = allExact && !words.isEmpty();
    if (prefix)
        *prefix = anyPrefix;
    return phrases.join(QStringLiteral(" AND "));
}

Snippet snippetOf(const QString& text, const QStringList& foldedWords, int before, int after)
{
    auto oneLine = [](QString s) {
        for (QChar& c : s)
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
                c = QLatin1Char(' ');
        return s.simplified();
    };
    const QString folded = foldText(text);
    qsizetype at = -1;
    qsizetype length = 0;
    for (const QString& word : foldedWords) {
        at = folded.indexOf(word);
        if (at >= 0) {
            length = word.size();
            break;
        }
    }
    Snippet snippet;
    if (at < 0) {
        snippet.text = oneLine(text.left(before + after));
        return snippet;
    }
    const qsizetype from = std::max<qsizetype>(0, at - before);
    const qsizetype to = std::min<qsizetype>(text.size(), at + length + after);
    snippet.text =
        (from > 0 ? QStringLiteral("…") : QString()) + oneLine(text.mid(from, at - from));
    snippet.markStart = snippet.text.size();
    snippet.text += QStringLiteral("【") + text.mid(at, length) + QStringLiteral("】");
    snippet.markLength = snippet.text.size() - snippet.markStart;
    snippet.text += oneLine(text.mid(at + length, to - at - length)) +
                    (to < text.size() ? QStringLiteral("…") : QString());
    return snippet;
}

QString snippetText(const QString& text, const QStringList& foldedWords, int before, int after)
{
    return snippetOf(text, foldedWords, before, after).text;
}

} // namespace archiva::contentindex
