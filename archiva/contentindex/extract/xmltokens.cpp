/*
 * Turns XML that arrives in pieces into Start, End and Text tokens for one callback. add() appends
 * each piece to m_buffer as UTF-8, and parse() walks it: text() emits character data up to the
 * next '<', classify() tells what markup a '<' opens, findEnd() or findText() seeks its end, and
 * token() reports it. m_pos, m_markup, m_scan, m_quote and m_brackets carry a half-read token over
 * to the next piece, so no byte is searched twice. Call add() for each piece and then finish();
 * after a failure every call returns false.
 */
#include "xmltokens.h"

#include <algorithm>
#include <cctype>

namespace archiva::contentindex {

namespace {

// No entity of ours is longer.
constexpr qsizetype maxEntityBytes = 12;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameStart(char c)
{
    // Any byte from 0x80 up passes, so a name may start with a UTF-8 lead byte; the cast keeps
    // std::isalpha defined for such bytes.
    return std::isalpha(uchar(c)) || c == '_' || c == ':' || uchar(c) >= 0x80;
}

QByteArrayView localName(QByteArrayView name)
{
    const qsizetype colon = name.lastIndexOf(':');
    return colon < 0 ? name : name.sliced(colon + 1);
}

// The character of the entity at bytes[0] == '&', appended to out; returns
// the bytes it took, 0 when it is none we know (the '&' then stands as
// written, as a lenient reader would show it).
qsizetype appendEntity(QByteArrayView bytes, QString* out, qsizetype* looked)
{
    const qsizetype limit = std::min(bytes.size(), maxEntityBytes + 1);
    qsizetype semicolon = 1;
    // The name runs over letters, digits and '#' and must end at ';' within the '&' and 12 more
    // bytes, so a stray '&' costs a bounded scan.
    while (semicolon < limit && (std::isalnum(uchar(bytes[semicolon])) || bytes[semicolon] == '#'))
        ++semicolon;
    *looked = std::min(semicolon + 1, limit);
    if (semicolon >= limit || bytes[semicolon] != ';')
        return 0;
    const QByteArrayView name = bytes.sliced(1, semicolon - 1);
    char32_t c = 0;
    if (name == "lt")
        c = '<';
    else if (name == "gt")
        c = '>';
    else if (name == "amp")
        c = '&';
    else if (name == "quot")
        c = '"';
    else if (name == "apos")
        c = '\'';
    else if (name.startsWith('#')) {
        bool ok = false;
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        // "#x41" and "#65" both give 65; "#" or "#x" alone leaves no digits, so ok stays false and
        // the '&' stands as written.
        const uint value = hex ? name.sliced(2).toUInt(&ok, 16) : name.sliced(1).toUInt(&ok, 10);
        if (!ok || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return 0;
        c = value;
    } else {
        return 0;
    }
    *out += QString::fromUcs4(&c, 1);
    return semicolon + 1;
}

// UTF-8 with entities decoded; returns the bytes looked at.
qint64 appendDecoded(QByteArrayView bytes, QString* out)
{
    qint64 examined = 0;
    qsizetype i = 0;
    // Runs are cut only at '&', which is ASCII and never inside a UTF-8 sequence, so each run
    // decodes whole.
    while (i < bytes.size()) {
        const qsizetype amp = bytes.indexOf('&', i);
        const qsizetype plainEnd = amp < 0 ? bytes.size() : amp;
        *out += QString::fromUtf8(bytes.sliced(i, plainEnd - i));
        examined += plainEnd - i;
        if (amp < 0)
            break;
        qsizetype looked = 0;
        const qsizetype used = appendEntity(bytes.sliced(amp), out, &looked);
        examined += looked;
        // An unknown entity keeps its '&' and reading goes on just after it, so "&foo;" comes out
        // as written.
        if (used == 0) {
            *out += QLatin1Char('&');
            i = amp + 1;
        } else {
            i = amp + used;
        }
    }
    // "a&lt;b" yields "a<b" and counts 1 + 4 + 1 = 6 bytes.
    return examined;
}

} // namespace

// Walks the raw start tag past the element name, then reads name = quoted-value pairs; reaching
// '/' or '>', or any pair it cannot read, ends the search empty. Names are compared byte for byte,
// prefix included: on <w:t xml:space="preserve">, "xml:space" gives "preserve" and "space" gives
// nothing.
QString XmlTokens::Token::attribute(QByteArrayView qualifiedName) const
{
    const qsizetype n = tag.size();
    if (n == 0)
        return {}; // an end tag
    qsizetype i = 1;
    while (i < n && !isBlank(tag[i]) && tag[i] != '/' && tag[i] != '>')
        ++i;
    for (;;) {
        while (i < n && isBlank(tag[i]))
            ++i;
        const qsizetype nameStart = i;
        while (i < n && !isBlank(tag[i]) && tag[i] != '=' && tag[i] != '/' && tag[i] != '>')
            ++i;
        const QByteArrayView name = tag.sliced(nameStart, i - nameStart);
        while (i < n && isBlank(tag[i]))
            ++i;
        if (name.isEmpty() || i >= n || tag[i] != '=')
            return {};
        ++i;
        while (i < n && isBlank(tag[i]))
            ++i;
        if (i >= n || (tag[i] != '"' && tag[i] != '\''))
            return {};
        const char quote = tag[i++];
        const qsizetype valueStart = i;
        while (i < n && tag[i] != quote)
            ++i;
        if (name == qualifiedName) {
            QString value;
            appendDecoded(tag.sliced(valueStart, i - valueStart), &value);
            return value;
        }
        ++i;
    }
}

XmlTokens::XmlTokens(std::function<void(const Token&)> onToken) : m_onToken(std::move(onToken))
{
}

bool XmlTokens::add(QByteArrayView bytes)
{
    if (!m_error.isEmpty())
        return false;
    // The first non-empty piece settles the encoding: a UTF-8 byte-order mark is dropped, and a
    // UTF-16 mark, or '<' paired with a zero byte, picks a decoder kept for the rest.
    if (!m_started && !bytes.isEmpty()) {
        m_started = true;
        // Office writes UTF-8; the standard allows UTF-16 too.
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes = bytes.sliced(3);
        else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith(QByteArrayView("<\0", 2)))
            m_utf16.emplace(QStringConverter::Utf16LE);
        else if (bytes.startsWith("\xFE\xFF") || bytes.startsWith(QByteArrayView("\0<", 2)))
            m_utf16.emplace(QStringConverter::Utf16BE);
    }
    // The decoder keeps state, so a code unit cut between pieces is finished by the next piece;
    // the scanners below only ever see UTF-8.
    if (m_utf16)
        m_buffer += QString(m_utf16->decode(bytes)).toUtf8();
    else
        m_buffer.append(bytes.data(), bytes.size());
    return parse(false);
}

bool XmlTokens::finish()
{
    // A token left open at the end is dropped: the document stops short.
    return parse(true);
}

bool XmlTokens::fail(const QString& message)
{
    m_error = message;
    return false;
}

bool XmlTokens::parse(bool final)
{
    if (!m_error.isEmpty())
        return false;
    // Each round consumes text, starts a markup token or ends one; a break means there are too few
    // bytes to go on, and the state waits for the next piece.
    while (m_pos < m_buffer.size()) {
        if (m_markup == Markup::None) {
            if (m_buffer[m_pos] != '<') {
                if (!text(final))
                    break;
                continue;
            }
            if (!classify(final))
                break;
        }
        const qsizetype end = findEnd();
        if (end < 0)
            break;
        if (!token(end))
            return false;
    }
    // The bytes read go once they are half the buffer: each is moved at
    // most once on average, however long the token under way.
    if (m_pos > 0 && m_pos >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_pos);
        m_scan -= m_pos;
        m_pos = 0;
    }
    return m_error.isEmpty();
}

bool XmlTokens::text(bool final)
{
    const qsizetype n = m_buffer.size();
    const qsizetype from = std::max(m_pos, m_scan);
    const qsizetype lt = m_buffer.indexOf('<', from);
    m_examined += (lt < 0 ? n : lt) - from;
    if (lt >= 0) {
        emitText(m_pos, lt);
        m_pos = m_scan = lt;
        return true;
    }
    qsizetype cut = n;
    if (!final) {
        // A character or an entity cut off at the end waits for the rest.
        for (qsizetype k = 1; k <= 3 && cut - k >= m_pos; ++k) {
            // Finds the last lead byte within three of the end; if its sequence needs more bytes
            // than remain, the text stops before it. A buffer ending E4 B8 finds E4 at k = 2,
            // which needs 3, so cut moves back 2.
            const uchar b = uchar(m_buffer[cut - k]);
            if ((b & 0xC0) == 0x80)
                continue;
            const qsizetype length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (length > k)
                cut -= k;
            break;
        }
        // An '&' with no ';' after it in the last 13 bytes waits as well: "x &am" stops before the
        // '&'.
        for (qsizetype k = cut - 1; k >= std::max(m_pos, cut - maxEntityBytes - 1); --k) {
            ++m_examined;
            if (m_buffer[k] == ';')
                break;
            if (m_buffer[k] == '&') {
                cut = k;
                break;
            }
        }
    }
    if (cut > m_pos)
        emitText(m_pos, cut);
    m_pos = cut;
    m_scan = n;
    // Only with final is everything emitted and true returned; false makes parse() wait. A run of
    // text split across pieces therefore reaches the callback as several Text tokens.
    return final;
}

bool XmlTokens::classify(bool final)
{
    static const struct
    {
        QByteArrayView start;
        Markup markup;
    } kinds[] = {
        {"<!--", Markup::Comment}, {"<![CDATA[", Markup::CData}, {"<?", Markup::Instruction},
        {"</", Markup::EndTag},    {"<!", Markup::Declaration},
    };
    const QByteArrayView rest = QByteArrayView(m_buffer).sliced(m_pos);
    if (!final) {
        for (const auto& kind : kinds) {
            // A rest like "<!-" may still become a comment or a declaration, and a lone "<" may
            // become anything; with final, no more bytes come, so the kind is decided now.
            if (rest.size() < kind.start.size() && kind.start.startsWith(rest))
                return false; // which one it is comes with the next piece
        }
    }
    m_markup = Markup::Tag;
    m_scan = m_pos + 1;
    for (const auto& kind : kinds) {
        if (rest.startsWith(kind.start)) {
            m_markup = kind.markup;
            m_scan = m_pos + kind.start.size();
            break;
        }
    }
    return true;
}

qsizetype XmlTokens::findText(QByteArrayView terminator)
{
    const qsizetype from = m_scan;
    const qsizetype at = m_buffer.indexOf(terminator, from);
    if (at < 0) {
        const qsizetype n = m_buffer.size();
        m_examined += n - from;
        // The terminator may begin in the last bytes.
        m_scan = std::max(from, n - (terminator.size() - 1));
        // The next search resumes terminator.size() - 1 bytes before the end, never before from,
        // so a "-->" split after "--" is still found.
        return -1;
    }
    m_examined += at + terminator.size() - from;
    return at + terminator.size() - 1;
}

qsizetype XmlTokens::findEnd()
{
    switch (m_markup) {
    case Markup::Comment:
        return findText("-->");
    case Markup::CData:
        return findText("]]>");
    case Markup::Instruction:
        return findText("?>");
    default:
        break;
    }
    // A tag ends at the first '>' outside quotes; the document type's own
    // declarations sit in brackets.
    const qsizetype n = m_buffer.size();
    const char* bytes = m_buffer.constData();
    const bool declaration = m_markup == Markup::Declaration;
    // Quote and bracket state live in members, so a scan cut off at the buffer's end resumes at
    // m_scan. In <a b="x>y"> the quoted '>' does not end the tag.
    for (qsizetype i = m_scan; i < n; ++i) {
        const char c = bytes[i];
        if (m_quote) {
            if (c == m_quote)
                m_quote = 0;
        } else if (c == '"' || c == '\'') {
            m_quote = c;
        } else if (declaration && c == '[') {
            ++m_brackets;
        } else if (declaration && c == ']') {
            --m_brackets;
        } else if (c == '>' && m_brackets <= 0) {
            m_examined += i + 1 - m_scan;
            return i;
        }
    }
    m_examined += n - m_scan;
    m_scan = n;
    return -1;
}

bool XmlTokens::token(qsizetype end)
{
    // The whole token, from '<' to '>'. Views taken from it point into m_buffer and hold only
    // during the callback, because later pieces and compaction move those bytes.
    const QByteArrayView all = QByteArrayView(m_buffer).sliced(m_pos, end + 1 - m_pos);
    const auto nameAt = [&](qsizetype from) {
        qsizetype i = from;
        while (i < all.size() && !isBlank(all[i]) && all[i] != '/' && all[i] != '>')
            ++i;
        m_examined += i - from;
        return all.sliced(from, i - from);
    };
    Token t;
    switch (m_markup) {
    case Markup::Tag: {
        const QByteArrayView name = nameAt(1);
        if (name.isEmpty() || !isNameStart(name[0]))
            return fail(QStringLiteral("“<”后不是标记名"));
        t.kind = Token::Start;
        t.name = localName(name);
        t.tag = all;
        m_onToken(t);
        // A '/' before the final '>' closes an empty element: its End follows at once, and the
        // name is never pushed.
        if (all.size() >= 2 && all[all.size() - 2] == '/') {
            t.kind = Token::End;
            m_onToken(t);
        } else {
            // The name is kept with its prefix, so the end tag must match it byte for byte.
            m_open.push_back(name.toByteArray());
        }
        break;
    }
    case Markup::EndTag: {
        const QByteArrayView name = nameAt(2);
        // An end tag with nothing open, or one that does not close the innermost element, fails;
        // the quoted name is cut to 100 bytes.
        if (m_open.isEmpty() || m_open.last() != name)
            return fail(
                QStringLiteral("结束标记 </%1> 与开始标记不配对")
                    .arg(QString::fromUtf8(name.first(std::min<qsizetype>(name.size(), 100)))));
        m_open.removeLast();
        t.kind = Token::End;
        t.name = localName(name);
        m_onToken(t);
        break;
    }
    case Markup::CData:
        t.kind = Token::Text;
        // Drops the 9 bytes of "<![CDATA[" and the 3 of "]]>", so "<![CDATA[a]]>" gives "a", with
        // no entities decoded.
        t.text = QString::fromUtf8(all.sliced(9, all.size() - 12));
        m_onToken(t);
        break;
    default:
        break; // comments, instructions and the document type say nothing
    }
    m_pos = end + 1;
    m_scan = m_pos;
    m_markup = Markup::None;
    m_quote = 0;
    m_brackets = 0;
    return true;
}

void XmlTokens::emitText(qsizetype from, qsizetype to)
{
    Token t;
    t.kind = Token::Text;
    m_examined += appendDecoded(QByteArrayView(m_buffer).sliced(from, to - from), &t.text);
    m_onToken(t);
}

} // namespace archiva::contentindex
