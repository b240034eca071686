/*
 * Turns an HTML page's bytes into plain text for the index. htmlText picks the encoding in this
 * order: a byte-order mark, then a charset declared in a meta tag, then a guess. It decodes the
 * page and hands the text to stripHtml. stripHtml walks the page once: it drops comments, tags and
 * script or style bodies, turns block tags into line breaks and table cells into tabs, and decodes
 * character entities. dropBlankLines then removes the blank lines the tags leave. Each helper adds
 * the characters it inspects to one shared PageScan count, which is added to the caller's
 * examined.
 */
#include "readers.h"

#include "encoding.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

namespace archiva::contentindex {

namespace {

// Built once on first use. Lookups are case-sensitive, so "Phi" and "phi" give different
// characters. No entry maps to 0, which lets decodeEntity read 0 as "unknown".
const QHash<QString, char32_t>& namedEntities()
{
    static const QHash<QString, char32_t> table = {
        {"amp", '&'},      {"lt", '<'},       {"gt", '>'},        {"quot", '"'},
        {"apos", '\''},    {"nbsp", ' '},     {"ensp", ' '},      {"emsp", ' '},
        {"thinsp", ' '},   {"copy", 0xA9},    {"reg", 0xAE},      {"trade", 0x2122},
        {"middot", 0xB7},  {"deg", 0xB0},     {"plusmn", 0xB1},   {"times", 0xD7},
        {"divide", 0xF7},  {"sup2", 0xB2},    {"sup3", 0xB3},     {"micro", 0xB5},
        {"para", 0xB6},    {"sect", 0xA7},    {"yen", 0xA5},      {"permil", 0x2030},
        {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018},  {"rsquo", 0x2019},
        {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"hellip", 0x2026}, {"bull", 0x2022},
        {"le", 0x2264},    {"ge", 0x2265},    {"ne", 0x2260},     {"asymp", 0x2248},
        {"phi", 0x3C6},    {"Phi", 0x3A6},    {"alpha", 0x3B1},   {"beta", 0x3B2},
        {"Delta", 0x394},  {"delta", 0x3B4},  {"mu", 0x3BC},      {"Omega", 0x3A9},
        {"larr", 0x2190},  {"rarr", 0x2192},  {"uarr", 0x2191},   {"darr", 0x2193},
        {"frac12", 0xBD},  {"frac14", 0xBC},  {"frac34", 0xBE},   {"laquo", 0xAB},
        {"raquo", 0xBB},
    };
    return table;
}

// The scans of a page, counting the characters they look at.
struct PageScan
{
    // The whole page; every offset passed to find indexes into it.
    QStringView text;
    // Running count of characters inspected. The finds add to it through counted, and the free
    // helpers add their own loops directly.
    qint64 examined = 0;

    qsizetype find(QChar c, qsizetype from) { return counted(text.indexOf(c, from), from, 1); }
    qsizetype find(QLatin1StringView what, qsizetype from,
                   Qt::CaseSensitivity cs = Qt::CaseSensitive)
    {
        return counted(text.indexOf(what, from, cs), from, what.size());
    }

private:
    qsizetype counted(qsizetype at, qsizetype from, qsizetype length)
    {
        // Adds the span from `from` to the end of the match, or to the page's end on a miss. For
        // example, with a page of 100, from 10 and "-->" found at 40, it adds 43 - 10 = 33; on a
        // miss it adds 100 - 10 = 90. The min keeps a start at the page's end from counting
        // negative.
        examined += (at < 0 ? text.size() : at + length) - std::min(from, text.size());
        return at;
    }
};

// Longer than any entity we know.
constexpr qsizetype maxEntityLength = 12;

// Decodes the entity at text[i] == '&'; returns the characters consumed
// (0 when it is no entity, so that the '&' stays as typed). Looks no
// further than an entity's name can reach: a page of '&' without ';' must
// not cost a scan to its end for each.
qsizetype decodeEntity(PageScan& scan, qsizetype i, QString* out)
{
    const QStringView text = scan.text;
    // The scan stops 13 characters past the '&', so the ';' can be at most i + 12 and a name at
    // most 11 characters.
    const qsizetype limit = std::min(text.size(), i + maxEntityLength + 1);
    qsizetype semicolon = i + 1;
    while (semicolon < limit && (text[semicolon].isLetterOrNumber() || text[semicolon] == '#'))
        ++semicolon;
    // Counts the characters walked even when the result is no entity.
    scan.examined += semicolon - i;
    // Rejects a run with no ';' inside the limit, and one ended by another character, as in "&foo
    // bar".
    if (semicolon >= limit || text[semicolon] != QLatin1Char(';'))
        return 0;
    const QStringView name = text.sliced(i + 1, semicolon - i - 1);
    char32_t c = 0;
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        // "#x41" reads "41" in base 16, and "#65" reads "65" in base 10; both give 'A'. A bare "#"
        // or "#x" leaves nothing to parse, so ok is false.
        const bool hex = name.size() > 1 && (name[1] == QLatin1Char('x') || name[1] == 'X');
        const uint value = hex ? name.sliced(2).toUInt(&ok, 16) : name.sliced(1).toUInt(&ok, 10);
        // Zero, values past the Unicode range and surrogate code points give 0, so the '&' is kept
        // literally and fromUcs4 only ever gets a valid scalar.
        if (!ok || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return 0;
        c = value;
    } else {
        c = namedEntities().value(name.toString(), 0);
        if (c == 0)
            return 0;
    }
    *out += QString::fromUcs4(&c, 1);
    // The name plus the '&' and the ';'; for "&amp;" that is 5.
    return semicolon - i + 1;
}

// Expects a name already lowercased by tagName; the list is searched linearly.
bool isBlockTag(const QString& name)
{
    static const QStringList blocks = {
        "p",  "br",    "div", "li", "tr",      "h1",         "h2",    "h3",      "h4",
        "h5", "h6",    "ul",  "ol", "table",   "blockquote", "pre",   "section", "article",
        "hr", "title", "dt",  "dd", "caption", "header",     "footer"};
    return blocks.contains(name);
}

// Characters of a tag name starting at i.
QString tagName(PageScan& scan, qsizetype i)
{
    const QStringView text = scan.text;
    qsizetype end = i;
    // ':' keeps prefixed names such as "o:p" whole. The name ends at a space, '/', '>' or any
    // other character.
    while (end < text.size() && (text[end].isLetterOrNumber() || text[end] == QLatin1Char(':')))
        ++end;
    scan.examined += end - i;
    // Lowercased so that "<DIV>" and "<div>" both match isBlockTag and the script/style test.
    return text.sliced(i, end - i).toString().toLower();
}

// Tags leave runs of blank lines behind: a line break followed by nothing
// but blanks up to the next one goes.
QString dropBlankLines(const QString& text, qint64* examined)
{
    // '\n' is not blank, so the inner walk stops at the next line break.
    const auto blank = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r');
    };
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        ++*examined;
        if (text[i] != QLatin1Char('\n')) {
            out += text[i++];
            continue;
        }
        qsizetype next = i + 1;
        while (next < n && blank(text[next]))
            ++next;
        *examined += next - i;
        // Trace "a\n  \nb": at the first '\n' the walk reaches the second, so i jumps there and
        // the blanks and first break go. The second break is then copied, giving "a\nb". In "a\n
        // b" the break is copied and the blanks follow through the main loop.
        if (next < n && text[next] == QLatin1Char('\n'))
            i = next; // the blanks go
        else
            out += text[i++]; // the blanks are copied next
    }
    return out;
}

QString stripHtml(const QString& html, qint64* examined)
{
    // A view over html, which outlives it within this call.
    PageScan scan{html};
    QString out;
    out.reserve(html.size());
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        ++scan.examined;
        const QChar c = html[i];
        if (c == QLatin1Char('<')) {
            // An unterminated comment swallows the rest of the page.
            if (QStringView(html).sliced(i).startsWith(QLatin1String("<!--"))) {
                const qsizetype end = scan.find(QLatin1String("-->"), i + 4);
                i = end < 0 ? n : end + 3;
                continue;
            }
            const bool closing = i + 1 < n && html[i + 1] == QLatin1Char('/');
            const qsizetype nameStart = i + (closing ? 2 : 1);
            // Only '<' followed by a letter, '!' or '?' starts a tag, so "a < b" keeps its '<'.
            // For "<!DOCTYPE" the name comes out empty and adds nothing.
            const bool isTag = nameStart < n &&
                               (html[nameStart].isLetter() || html[nameStart] == QLatin1Char('!') ||
                                html[nameStart] == QLatin1Char('?'));
            if (!isTag) {
                out += c;
                ++i;
                continue;
            }
            const QString name = tagName(scan, nameStart);
            // A tag with no closing '>' drops the rest of the page.
            const qsizetype close = scan.find(QLatin1Char('>'), nameStart);
            i = close < 0 ? n : close + 1;
            // An opening script or style tag skips everything up to its matching end tag, found
            // case-insensitively, so "</SCRIPT>" also ends "<script>". If there is no end tag, the
            // rest of the page goes.
            if (!closing && (name == QLatin1String("script") || name == QLatin1String("style"))) {
                const QByteArray endTag = "</" + name.toLatin1();
                const qsizetype end = scan.find(QLatin1StringView(endTag), i, Qt::CaseInsensitive);
                const qsizetype endClose = end < 0 ? -1 : scan.find(QLatin1Char('>'), end);
                i = endClose < 0 ? n : endClose + 1;
                continue;
            }
            // Opening and closing block tags both add a break. "<p>a</p><p>b</p>" gives
            // "\na\n\nb\n", which dropBlankLines turns into "\na\nb\n" and trimmed turns into
            // "a\nb".
            if (isBlockTag(name))
                out += QLatin1Char('\n');
            else if (name == QLatin1String("td") || name == QLatin1String("th"))
                out += QLatin1Char('\t');
            continue;
        }
        // An '&' that is not an entity falls through and is copied as typed.
        if (c == QLatin1Char('&')) {
            const qsizetype used = decodeEntity(scan, i, &out);
            if (used > 0) {
                i += used;
                continue;
            }
        }
        out += c;
        ++i;
    }
    out = dropBlankLines(out, &scan.examined);
    // examined may be null; the count is then discarded.
    if (examined)
        *examined += scan.examined;
    return out.trimmed();
}

} // namespace

// Only the first 4096 bytes are searched. It catches both <meta charset="utf-8"> and
// content="text/html; charset=GBK", giving "utf-8" and "gbk" lowercased. It returns empty when
// there is no match.
QByteArray declaredCharset(const QByteArray& page)
{
    // Latin-1 keeps every byte, so the ASCII of the tag is found whatever
    // the page's encoding.
    const QString head = QString::fromLatin1(page.left(4096));
    // The lazy [^>]*? keeps the charset search inside a single meta tag.
    static const QRegularExpression meta(
        QStringLiteral("<meta\\b[^>]*?charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9_.:\\-]+)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = meta.match(head);
    return match.hasMatch() ? match.captured(1).toLatin1().toLower() : QByteArray();
}

QString htmlText(const QByteArray& page, qint64* examined)
{
    // A byte-order mark, then the declared charset, then a guess.
    TextEncoding encoding = bomEncoding(page);
    // A byte-order mark wins, so the declared charset is only read when there is none.
    const QByteArray charset =
        encoding == TextEncoding::None ? declaredCharset(page) : QByteArray();
    // Every GB family name maps to Gb18030 and is decoded by decodeText rather than by
    // QStringDecoder.
    static const QList<QByteArray> gbNames = {"gb2312", "gbk",    "x-gbk",   "gb_2312-80",
                                              "cp936",  "euc-cn", "gb18030", "hz-gb-2312"};
    if (gbNames.contains(charset)) {
        encoding = TextEncoding::Gb18030;
    } else if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        // A name QStringDecoder does not know falls through to likelyEncoding's guess.
        if (decoder.isValid())
            return stripHtml(decoder(page), examined);
    }
    // Reached with None only when there is no mark and the charset is absent or unknown. A GB
    // charset has already set Gb18030 and skips the guess.
    if (encoding == TextEncoding::None)
        encoding = likelyEncoding(page);
    return stripHtml(decodeText(page, encoding), examined);
}

} // namespace archiva::contentindex
