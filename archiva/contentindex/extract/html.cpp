#include "readers.h"

#include "encoding.h"
#include "xmltokens.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>

namespace archiva::contentindex {

namespace {

using XmlToken = XmlTokens::Token;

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
    QStringView text;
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
    const qsizetype limit = std::min(text.size(), i + maxEntityLength + 1);
    qsizetype semicolon = i + 1;
    while (semicolon < limit && (text[semicolon].isLetterOrNumber() || text[semicolon] == '#'))
        ++semicolon;
    scan.examined += semicolon - i;
    if (semicolon >= limit || text[semicolon] != QLatin1Char(';'))
        return 0;
    const QStringView name = text.sliced(i + 1, semicolon - i - 1);
    char32_t c = 0;
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const bool hex = name.size() > 1 && (name[1] == QLatin1Char('x') || name[1] == 'X');
        const uint value = hex ? name.sliced(2).toUInt(&ok, 16) : name.sliced(1).toUInt(&ok, 10);
        if (!ok || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return 0;
        c = value;
    } else {
        c = namedEntities().value(name.toString(), 0);
        if (c == 0)
            return 0;
    }
    *out += QString::fromUcs4(&c, 1);
    return semicolon - i + 1;
}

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
    while (end < text.size() && (text[end].isLetterOrNumber() || text[end] == QLatin1Char(':')))
        ++end;
    scan.examined += end - i;
    return text.sliced(i, end - i).toString().toLower();
}

// Tags leave runs of blank lines behind: a line break followed by nothing
// but blanks up to the next one goes.
QString dropBlankLines(const QString& text, qint64* examined)
{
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
        if (next < n && text[next] == QLatin1Char('\n'))
            i = next; // the blanks go
        else
            out += text[i++]; // the blanks are copied next
    }
    return out;
}

QString stripHtml(const QString& html, qint64* examined)
{
    PageScan scan{html};
    QString out;
    out.reserve(html.size());
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        ++scan.examined;
        const QChar c = html[i];
        if (c == QLatin1Char('<')) {
            if (QStringView(html).sliced(i).startsWith(QLatin1String("<!--"))) {
                const qsizetype end = scan.find(QLatin1String("-->"), i + 4);
                i = end < 0 ? n : end + 3;
                continue;
            }
            const bool closing = i + 1 < n && html[i + 1] == QLatin1Char('/');
            const qsizetype nameStart = i + (closing ? 2 : 1);
            const bool isTag = nameStart < n &&
                               (html[nameStart].isLetter() || html[nameStart] == QLatin1Char('!') ||
                                html[nameStart] == QLatin1Char('?'));
            if (!isTag) {
                out += c;
                ++i;
                continue;
            }
            const QString name = tagName(scan, nameStart);
            const qsizetype close = scan.find(QLatin1Char('>'), nameStart);
            i = close < 0 ? n : close + 1;
            if (!closing && (name == QLatin1String("script") || name == QLatin1String("style"))) {
                const QByteArray endTag = "</" + name.toLatin1();
                const qsizetype end = scan.find(QLatin1StringView(endTag), i, Qt::CaseInsensitive);
                const qsizetype endClose = end < 0 ? -1 : scan.find(QLatin1Char('>'), end);
                i = endClose < 0 ? n : endClose + 1;
                continue;
            }
            if (isBlockTag(name))
                out += QLatin1Char('\n');
            else if (name == QLatin1String("td") || name == QLatin1String("th"))
                out += QLatin1Char('\t');
            continue;
        }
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
    if (examined)
        *examined += scan.examined;
    return out.trimmed();
}

// --- OOXML -----------------------------------------------------------------

struct ZipCloser
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

class ZipReader
{
public:
    ZipReader(zip_t* archive, qint64 budget) : m_archive(archive), m_budget(budget) {}

    bool has(const char* name) const { return zip_name_locate(m_archive, name, 0) >= 0; }

    // Entry names matching a pattern with one number, ordered by it
    // (slide2 before slide10).
    QStringList numbered(const QRegularExpression& pattern) const
    {
        std::map<int, QString> found;
        const zip_int64_t count = zip_get_num_entries(m_archive, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* name = zip_get_name(m_archive, zip_uint64_t(i), 0);
            if (!name)
                continue;
            const auto match = pattern.match(QString::fromUtf8(name));
            if (match.hasMatch())
                found.emplace(match.captured(1).toInt(), QString::fromUtf8(name));
        }
        QStringList names;
        for (const auto& entry : found)
            names << entry.second;
        return names;
    }

    // Streams one XML entry through the parser, a token at a time, without
    // holding the whole entry.
    bool readXml(const QString& name, const std::function<void(const XmlToken&)>& onToken,
                 QString* error)
    {
        std::unique_ptr<zip_file_t, ZipFileCloser> file(
            zip_fopen(m_archive, name.toUtf8().constData(), 0));
        if (!file) {
            *error = QStringLiteral("压缩包中的 %1 无法读取").arg(name);
            return false;
        }
        XmlTokens xml(onToken);
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        for (;;) {
            const zip_int64_t got = zip_fread(file.get(), chunk.data(), zip_uint64_t(chunk.size()));
            if (got < 0) {
                *error = QStringLiteral("压缩包中的 %1 已损坏").arg(name);
                return false;
            }
            if (got == 0)
                break;
            m_budget -= got;
            if (m_budget < 0) {
                *error = QStringLiteral("解压后的内容过大，已停止");
                return false;
            }
            if (!xml.add(QByteArrayView(chunk.constData(), qsizetype(got))))
                break;
        }
        if (!xml.finish()) {
            *error = QStringLiteral("%1 不是有效的 XML：%2").arg(name, xml.error());
            return false;
        }
        return true;
    }

private:
    zip_t* m_archive;
    qint64 m_budget;
};

// Runs of <t> text with paragraph ends as line breaks: the body of Word
// documents and of slides alike.
std::function<void(const XmlToken&)> paragraphs(QString* text)
{
    auto inText = std::make_shared<bool>(false);
    return [text, inText](const XmlToken& xml) {
        switch (xml.kind) {
        case XmlToken::Start:
            if (xml.name == "t")
                *inText = true;
            else if (xml.name == "tab")
                *text += QLatin1Char('\t');
            else if (xml.name == "br" || xml.name == "cr")
                *text += QLatin1Char('\n');
            break;
        case XmlToken::End:
            if (xml.name == "t")
                *inText = false;
            else if (xml.name == "p")
                *text += QLatin1Char('\n');
            break;
        case XmlToken::Text:
            if (*inText)
                *text += xml.text;
            break;
        }
    };
}

bool workbookText(ZipReader& zip, QString* text, QString* error)
{
    QStringList shared;
    if (zip.has("xl/sharedStrings.xml")) {
        QString current;
        bool inText = false;
        int phonetic = 0;
        const bool ok = zip.readXml(
            QStringLiteral("xl/sharedStrings.xml"),
            [&](const XmlToken& xml) {
                const QByteArrayView name = xml.name;
                if (xml.kind == XmlToken::Start) {
                    if (name == "si")
                        current.clear();
                    else if (name == "rPh")
                        ++phonetic; // reading aids, not the cell's text
                    else if (name == "t")
                        inText = true;
                } else if (xml.kind == XmlToken::End) {
                    if (name == "si")
                        shared << current;
                    else if (name == "rPh")
                        --phonetic;
                    else if (name == "t")
                        inText = false;
                } else if (xml.kind == XmlToken::Text && inText && phonetic == 0) {
                    current += xml.text;
                }
            },
            error);
        if (!ok)
            return false;
    }
    static const QRegularExpression sheetName(QStringLiteral("^xl/worksheets/sheet(\\d+)\\.xml$"));
    for (const QString& sheet : zip.numbered(sheetName)) {
        QString type;
        QString value;
        bool inValue = false;
        int cellsInRow = 0;
        const bool ok = zip.readXml(
            sheet,
            [&](const XmlToken& xml) {
                const QByteArrayView name = xml.name;
                if (xml.kind == XmlToken::Start) {
                    if (name == "row") {
                        cellsInRow = 0;
                    } else if (name == "c") {
                        type = xml.attribute("t");
                        value.clear();
                    } else if (name == "v" || name == "t") {
                        inValue = true;
                    }
                } else if (xml.kind == XmlToken::End) {
                    if (name == "v" || name == "t") {
                        inValue = false;
                    } else if (name == "c") {
                        QString cell = value;
                        if (type == QLatin1String("s")) {
                            bool isIndex = false;
                            const int index = value.toInt(&isIndex);
                            cell = isIndex && index >= 0 && index < shared.size() ? shared[index]
                                                                                  : QString();
                        }
                        if (!cell.isEmpty()) {
                            if (cellsInRow++ > 0)
                                *text += QLatin1Char('\t');
                            *text += cell;
                        }
                    } else if (name == "row") {
                        *text += QLatin1Char('\n');
                    }
                } else if (xml.kind == XmlToken::Text && inValue) {
                    value += xml.text;
                }
            },
            error);
        if (!ok)
            return false;
    }
    return true;
}

// --- RTF -------------------------------------------------------------------

QStringDecoder codePageDecoder(int codePage)
{
    switch (codePage) {
    case 936:
    case 54936:
        return QStringDecoder("GB18030");
    case 950:
        return QStringDecoder("Big5");
    case 65001:
        return QStringDecoder(QStringConverter::Utf8);
    default:
        break;
    }
    QStringDecoder decoder(QByteArray("windows-" + QByteArray::number(codePage)).constData());
    return decoder.isValid() ? std::move(decoder) : QStringDecoder("windows-1252");
}

class RtfReader
{
public:
    explicit RtfReader(const QByteArray& rtf) : m_rtf(rtf), m_decoder(codePageDecoder(1252)) {}

    QString read()
    {
        const qsizetype n = m_rtf.size();
        qsizetype i = 0;
        while (i < n) {
            ++m_examined;
            const char c = m_rtf[i];
            if (c == '{') {
                flush();
                m_stack.push_back(m_state);
                m_state.groupStart = true;
                ++i;
            } else if (c == '}') {
                flush();
                if (!m_stack.isEmpty())
                    m_state = m_stack.takeLast();
                ++i;
            } else if (c == '\\') {
                const qsizetype next = control(i + 1);
                m_examined += next - (i + 1);
                i = next;
            } else if (c == '\r' || c == '\n') {
                ++i;
            } else {
                byte(c);
                ++i;
            }
        }
        flush();
        return m_text;
    }

    // The bytes read's scans looked at.
    qint64 examined() const { return m_examined; }

private:
    struct State
    {
        int unicodeSkip = 1;
        bool hidden = false;
        bool groupStart = false;
    };

    void byte(char c)
    {
        m_state.groupStart = false;
        if (m_pendingSkip > 0) {
            --m_pendingSkip;
            return;
        }
        if (!m_state.hidden)
            m_bytes += c;
    }

    void character(const QString& text)
    {
        flush();
        m_state.groupStart = false;
        if (!m_state.hidden)
            m_text += text;
    }

    void flush()
    {
        if (!m_bytes.isEmpty()) {
            m_text += m_decoder(m_bytes);
            m_bytes.clear();
        }
    }

    // Reads the control sequence after a backslash; returns where reading
    // goes on.
    qsizetype control(qsizetype i)
    {
        const qsizetype n = m_rtf.size();
        if (i >= n)
            return n;
        const char c = m_rtf[i];
        if (c == '\'') {
            bool ok = false;
            const int value = m_rtf.mid(i + 1, 2).toInt(&ok, 16);
            if (ok)
                byte(char(value));
            return i + 3;
        }
        if (c == '*') {
            if (m_state.groupStart)
                m_state.hidden = true; // a destination we need not know
            return i + 1;
        }
        if (c == '\\' || c == '{' || c == '}') {
            byte(c);
            return i + 1;
        }
        if (c == '~') {
            character(QStringLiteral(" "));
            return i + 1;
        }
        if (c == '_') {
            character(QStringLiteral("-"));
            return i + 1;
        }
        if (c == '\n' || c == '\r') {
            character(QStringLiteral("\n"));
            return i + 1;
        }
        if (!std::isalpha(uchar(c)))
            return i + 1; // \- and other marks
        qsizetype end = i;
        while (end < n && std::isalpha(uchar(m_rtf[end])))
            ++end;
        const QByteArray word = m_rtf.mid(i, end - i);
        qsizetype numberEnd = end;
        if (numberEnd < n && m_rtf[numberEnd] == '-')
            ++numberEnd;
        while (numberEnd < n && std::isdigit(uchar(m_rtf[numberEnd])))
            ++numberEnd;
        const bool hasNumber = numberEnd > end && m_rtf[numberEnd - 1] != '-';
        const int number = hasNumber ? m_rtf.mid(end, numberEnd - end).toInt() : 0;
        if (numberEnd < n && m_rtf[numberEnd] == ' ')
            ++numberEnd;
        controlWord(word, hasNumber, number);
        return numberEnd;
    }

    void controlWord(const QByteArray& word, bool hasNumber, int number)
    {
        static const QList<QByteArray> hiddenGroups = {"fonttbl",
                                                       "colortbl",
                                                       "stylesheet",
                                                       "info",
                                                       "pict",
                                                       "object",
                                                       "fldinst",
                                                       "themedata",
                                                       "datastore",
                                                       "listtable",
                                                       "listoverridetable",
                                                       "rsidtbl",
                                                       "xmlnstbl",
                                                       "latentstyles",
                                                       "generator",
                                                       "filetbl",
                                                       "revtbl",
                                                       "header",
                                                       "footer",
                                                       "headerl",
                                                       "headerr",
                                                       "footerl",
                                                       "footerr"};
        const bool wasGroupStart = m_state.groupStart;
        m_state.groupStart = false;
        if (wasGroupStart && hiddenGroups.contains(word)) {
            m_state.hidden = true;
            return;
        }
        if (word == "par" || word == "line" || word == "row" || word == "sect" || word == "page") {
            character(QStringLiteral("\n"));
        } else if (word == "tab" || word == "cell") {
            character(QStringLiteral("\t"));
        } else if (word == "u" && hasNumber) {
            const char16_t unit = char16_t(number < 0 ? number + 65536 : number);
            character(QString(QChar(unit)));
            m_pendingSkip = m_state.unicodeSkip;
        } else if (word == "uc" && hasNumber) {
            m_state.unicodeSkip = std::max(number, 0);
        } else if (word == "ansicpg" && hasNumber) {
            flush();
            m_decoder = codePageDecoder(number);
        } else if (word == "emdash") {
            character(QStringLiteral("—"));
        } else if (word == "endash") {
            character(QStringLiteral("–"));
        } else if (word == "lquote" || word == "rquote") {
            character(word == "lquote" ? QStringLiteral("‘") : QStringLiteral("’"));
        } else if (word == "ldblquote" || word == "rdblquote") {
            character(word == "ldblquote" ? QStringLiteral("“") : QStringLiteral("”"));
        } else if (word == "bullet") {
            character(QStringLiteral("•"));
        }
    }

    const QByteArray& m_rtf;
    QStringDecoder m_decoder;
    State m_state;
    QList<State> m_stack;
    QByteArray m_bytes;
    QString m_text;
    int m_pendingSkip = 0;
    qint64 m_examined = 0;
};

} // namespace

QString rtfText(const QByteArray& rtf, qint64* examined)
{
    RtfReader reader(rtf);
    QString text = reader.read().trimmed();
    if (examined)
        *examined += reader.examined();
    return text;
}

QString decodePlainText(const QByteArray& bytes)
{
    return decodeText(bytes, likelyEncoding(bytes));
}

QByteArray declaredCharset(const QByteArray& page)
{
    // Latin-1 keeps every byte, so the ASCII of the tag is found whatever
    // the page's encoding.
    const QString head = QString::fromLatin1(page.left(4096));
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
    const QByteArray charset =
        encoding == TextEncoding::None ? declaredCharset(page) : QByteArray();
    static const QList<QByteArray> gbNames = {"gb2312", "gbk",    "x-gbk",   "gb_2312-80",
                                              "cp936",  "euc-cn", "gb18030", "hz-gb-2312"};
    if (gbNames.contains(charset)) {
        encoding = TextEncoding::Gb18030;
    } else if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return stripHtml(decoder(page), examined);
    }
    if (encoding == TextEncoding::None)
        encoding = likelyEncoding(page);
    return stripHtml(decodeText(page, encoding), examined);
}

bool ooxmlText(const QString& path, qint64 maxBytes, QString* text, QString* error)
{
    int code = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code));
    if (!archive) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, code);
        *error = QStringLiteral("无法打开压缩包：%1")
                     .arg(QString::fromUtf8(zip_error_strerror(&zipError)));
        zip_error_fini(&zipError);
        return false;
    }
    ZipReader zip(archive.get(), maxBytes);
    if (zip.has("word/document.xml")) {
        // The body, then its footnotes and endnotes.
        const auto onToken = paragraphs(text);
        for (const char* part : {"word/document.xml", "word/footnotes.xml", "word/endnotes.xml"}) {
            if (zip.has(part) && !zip.readXml(QString::fromLatin1(part), onToken, error))
                return false;
        }
        return true;
    }
    if (zip.has("xl/workbook.xml"))
        return workbookText(zip, text, error);
    if (zip.has("ppt/presentation.xml")) {
        // The slides in their order, then the speaker's notes.
        static const QRegularExpression slideName(QStringLiteral("^ppt/slides/slide(\\d+)\\.xml$"));
        static const QRegularExpression notesName(
            QStringLiteral("^ppt/notesSlides/notesSlide(\\d+)\\.xml$"));
        const auto onToken = paragraphs(text);
        for (const QString& part : zip.numbered(slideName) + zip.numbered(notesName)) {
            if (!zip.readXml(part, onToken, error))
                return false;
        }
        return true;
    }
    *error = QStringLiteral("压缩包里没有 Word、Excel 或 PowerPoint 的内容");
    return false;
}

bool compoundStream(const QByteArray& file, const QString& name, QByteArray* stream, QString* error)
{
    const auto u16 = [&file](qsizetype at) -> quint32 {
        return at + 2 <= file.size() ? quint32(uchar(file[at]) | (uchar(file[at + 1]) << 8)) : 0;
    };
    const auto u32 = [&](qsizetype at) -> quint32 {
        return u16(at) | (u16(at + 2) << 16);
    };
    *error = QStringLiteral("OLE 文件结构已损坏");
    if (file.size() < 512 || !file.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return false;
    const quint32 shift = u16(0x1E);
    if (shift != 9 && shift != 12)
        return false;
    const qsizetype sectorSize = qsizetype(1) << shift;
    const qsizetype sectorCount = (file.size() - 512 + sectorSize - 1) / sectorSize;
    const auto sectorOffset = [&](quint32 sector) {
        return 512 + qsizetype(sector) * sectorSize;
    };
    constexpr quint32 endOfChain = 0xFFFFFFFE;

    // The allocation table, from the header's list and its continuation.
    // No more of it than it takes to describe every sector of the file: a
    // list that goes round in circles must not make it grow with the
    // square of the file's size.
    const qsizetype fatSectorsNeeded = (sectorCount + sectorSize / 4 - 1) / (sectorSize / 4);
    QList<quint32> fatSectors;
    for (int k = 0; k < 109 && fatSectors.size() < fatSectorsNeeded; ++k) {
        const quint32 sector = u32(0x4C + 4 * k);
        if (sector < quint32(sectorCount))
            fatSectors << sector;
    }
    quint32 difat = u32(0x44);
    for (qsizetype guard = 0; difat < quint32(sectorCount) && guard < sectorCount &&
                              fatSectors.size() < fatSectorsNeeded;
         ++guard) {
        const qsizetype at = sectorOffset(difat);
        for (qsizetype k = 0; k + 1 < sectorSize / 4 && fatSectors.size() < fatSectorsNeeded; ++k) {
            const quint32 sector = u32(at + 4 * k);
            if (sector < quint32(sectorCount))
                fatSectors << sector;
        }
        difat = u32(at + sectorSize - 4);
    }
    QList<quint32> fat;
    for (const quint32 sector : fatSectors) {
        const qsizetype at = sectorOffset(sector);
        for (qsizetype k = 0; k < sectorSize / 4; ++k)
            fat << u32(at + 4 * k);
    }
    const auto chain = [&](quint32 start, qint64 size, QByteArray* out) {
        out->clear();
        quint32 sector = start;
        for (qsizetype guard = 0; sector != endOfChain; ++guard) {
            if (sector >= quint32(sectorCount) || sector >= quint32(fat.size()) ||
                guard > sectorCount)
                return false;
            *out += file.mid(sectorOffset(sector), sectorSize);
            if (size >= 0 && out->size() >= size)
                break;
            sector = fat[sector];
        }
        if (size >= 0) {
            if (out->size() < size)
                return false;
            out->truncate(size);
        }
        return true;
    };

    QByteArray directory;
    if (!chain(u32(0x30), -1, &directory))
        return false;
    const quint32 miniCutoff = u32(0x38);
    for (qsizetype at = 0; at + 128 <= directory.size(); at += 128) {
        const qsizetype nameBytes =
            std::min<qsizetype>(uchar(directory[at + 64]) | (uchar(directory[at + 65]) << 8), 64);
        const QString entry = QString(QStringDecoder(QStringConverter::Utf16LE)(
                                          QByteArrayView(directory).sliced(at, nameBytes)))
                                  .section(QChar(0), 0, 0);
        if (entry != name || directory[at + 66] != 2) // 2: a stream
            continue;
        const quint32 start = quint32(uchar(directory[at + 116])) |
                              (quint32(uchar(directory[at + 117])) << 8) |
                              (quint32(uchar(directory[at + 118])) << 16) |
                              (quint32(uchar(directory[at + 119])) << 24);
        const qint64 size = qint64(quint32(uchar(directory[at + 120])) |
                                   (quint32(uchar(directory[at + 121])) << 8) |
                                   (quint32(uchar(directory[at + 122])) << 16) |
                                   (quint32(uchar(directory[at + 123])) << 24));
        if (size < qint64(miniCutoff)) {
            *error = QStringLiteral("%1 过小").arg(name);
            return false; // small streams live in the mini stream: not a presentation
        }
        if (size > file.size() || !chain(start, size, stream))
            return false;
        error->clear();
        return true;
    }
    *error = QStringLiteral("文件中没有 %1").arg(name);
    return false;
}

bool pptText(const QByteArray& file, QString* text, QString* error)
{
    QByteArray stream;
    if (!compoundStream(file, QStringLiteral("PowerPoint Document"), &stream, error))
        return false;
    constexpr quint16 mainMaster = 0x03F8;
    constexpr quint16 textChars = 0x0FA0;
    constexpr quint16 textBytes = 0x0FA8;
    const auto u16 = [&stream](qsizetype at) {
        return quint16(uchar(stream[at]) | (uchar(stream[at + 1]) << 8));
    };
    QStringList parts;
    // Walks the records between begin and end, into containers (version
    // 0xF) but not into the master, which only holds placeholder texts.
    std::function<void(qsizetype, qsizetype, int)> walk = [&](qsizetype at, qsizetype end,
                                                              int depth) {
        while (at + 8 <= end) {
            const quint16 header = u16(at);
            const quint16 type = u16(at + 2);
            const qint64 length = qint64(u16(at + 4)) | (qint64(u16(at + 6)) << 16);
            const qsizetype body = at + 8;
            if (length > end - body)
                return; // broken: keep what was read
            if ((header & 0x0F) == 0x0F) {
                if (type != mainMaster && depth < 32)
                    walk(body, body + length, depth + 1);
            } else if (type == textChars || type == textBytes) {
                const QByteArrayView bytes(stream.constData() + body, length);
                QString part = type == textChars ? QStringDecoder(QStringConverter::Utf16LE)(bytes)
                                                 : QString::fromLatin1(bytes);
                part.replace(QLatin1Char('\r'), QLatin1Char('\n'));
                part.replace(QChar(0x0B), QLatin1Char('\n')); // vertical tab: line break
                if (part.trimmed() != QLatin1String("*"))     // a slide number's field
                    parts << part;
            }
            at = body + length;
        }
    };
    walk(0, stream.size(), 0);
    *text = parts.join(QLatin1Char('\n'));
    return true;
}

} // namespace archiva::contentindex
