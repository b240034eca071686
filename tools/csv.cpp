#include "csv.h"

#include <cerrno>
#include <iconv.h>

namespace {

constexpr std::size_t chunkSize = 1 << 16;

iconv_t openConverter(const char* to, const char* from)
{
    return iconv_open(to, from);
}

bool isConverter(iconv_t converter)
{
    return converter != iconv_t(-1);
}

} // namespace

bool encodingFromName(const std::string& name, TextEncoding& encoding)
{
    std::string lower;
    for (char c : name)
        lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "utf-8" || lower == "utf8")
        encoding = TextEncoding::Utf8;
    else if (lower == "gb18030" || lower == "gbk" || lower == "gb2312" || lower == "cp936")
        encoding = TextEncoding::Gb18030;
    else if (lower == "auto")
        encoding = TextEncoding::Detect;
    else
        return false;
    return true;
}

const char* encodingName(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8:
        return "UTF-8";
    case TextEncoding::Gb18030:
        return "GB18030";
    case TextEncoding::Detect:
        break;
    }
    return "auto";
}

bool isValidUtf8(std::FILE* file, long* line)
{
    const long start = std::ftell(file);
    unsigned char chunk[chunkSize];
    int pending = 0;          // continuation bytes still expected
    unsigned char low = 0x80; // range of the next continuation byte
    unsigned char high = 0xBF;
    bool valid = true;
    long lines = 1;
    std::size_t n;
    while (valid && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        for (std::size_t i = 0; i < n && valid; ++i) {
            const unsigned char c = chunk[i];
            if (pending) {
                valid = c >= low && c <= high;
                low = 0x80;
                high = 0xBF;
                --pending;
            } else if (c < 0x80) {
                lines += c == '\n';
            } else if (c >= 0xC2 && c <= 0xDF) {
                pending = 1;
            } else if (c >= 0xE0 && c <= 0xEF) {
                pending = 2;
                if (c == 0xE0)
                    low = 0xA0; // no overlong forms
                else if (c == 0xED)
                    high = 0x9F; // no surrogates
            } else if (c >= 0xF0 && c <= 0xF4) {
                pending = 3;
                if (c == 0xF0)
                    low = 0x90;
                else if (c == 0xF4)
                    high = 0x8F;
            } else {
                valid = false;
            }
        }
    }
    std::clearerr(file);
    std::fseek(file, start, SEEK_SET);
    valid = valid && pending == 0;
    if (!valid && line)
        *line = lines;
    return valid;
}

std::string toGb18030(const std::string& utf8)
{
    iconv_t converter = openConverter("GB18030", "UTF-8");
    if (!isConverter(converter))
        return {};
    std::string out;
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* to = buffer;
        std::size_t toLeft = sizeof buffer;
        const std::size_t rc = iconv(converter, &in, &inLeft, &to, &toLeft);
        out.append(buffer, std::size_t(to - buffer));
        if (rc == std::size_t(-1) && errno != E2BIG) {
            // Not UTF-8 after all: keep the byte rather than lose the rest.
            out += *in++;
            --inLeft;
        }
    }
    iconv_close(converter);
    return out;
}

CsvReader::CsvReader(std::FILE* file, TextEncoding encoding) : m_file(file), m_encoding(encoding)
{
    if (m_encoding == TextEncoding::Detect) {
        m_encoding =
            isValidUtf8(file, &m_firstNotUtf8) ? TextEncoding::Utf8 : TextEncoding::Gb18030;
    }
    // UTF-8 goes through the decoder too: it stops at the first byte that
    // is not UTF-8 rather than let it into a database.
    const char* const from = m_encoding == TextEncoding::Gb18030 ? "GB18030" : "UTF-8";
    iconv_t converter = openConverter("UTF-8", from);
    if (isConverter(converter))
        m_converter = converter;
    else
        fail(std::string("本机的 iconv 不能读 ") + from + " 文字", 1);
}

CsvReader::~CsvReader()
{
    if (m_converter)
        iconv_close(iconv_t(m_converter));
}

void CsvReader::fail(const std::string& why, long line)
{
    if (!m_error.empty())
        return;
    m_error = why;
    m_errorLine = line;
}

// Reads the next chunk into m_buffer, decoded to UTF-8.
bool CsvReader::fill()
{
    m_buffer.clear();
    m_position = 0;
    if (m_end || m_undecodable || !m_error.empty())
        return false;
    char chunk[chunkSize];
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, m_file);
    if (n == 0)
        m_end = true;
    m_raw.append(chunk, n);
    char* in = m_raw.data();
    std::size_t inLeft = m_raw.size();
    m_buffer.resize(inLeft * 2 + 16); // GB18030's two bytes make three
    char* out = m_buffer.data();
    std::size_t outLeft = m_buffer.size();
    const std::size_t rc = iconv(iconv_t(m_converter), &in, &inLeft, &out, &outLeft);
    m_buffer.resize(m_buffer.size() - outLeft);
    if (rc == std::size_t(-1) && (errno == EILSEQ || (errno == EINVAL && m_end)))
        m_undecodable = true;
    m_raw.erase(0, m_raw.size() - inLeft); // an incomplete character waits
    if (m_start) {
        m_start = false;
        if (m_buffer.compare(0, 3, "\xEF\xBB\xBF") == 0)
            m_position = 3;
    }
    return m_position < m_buffer.size() || (!m_end && !m_undecodable);
}

int CsvReader::get()
{
    if (m_pushback != -2) {
        const int c = m_pushback;
        m_pushback = -2;
        return c;
    }
    while (m_position >= m_buffer.size()) {
        if (!fill()) {
            // Everything before the faulty byte has been read: the reader
            // stands on its line.
            if (m_undecodable) {
                std::string why = std::string("文字不是有效的 ") + encodingName(m_encoding);
                if (m_firstNotUtf8 > 0)
                    why += "（第 " + std::to_string(m_firstNotUtf8) +
                           " 行起不是有效的 UTF-8，所以按 GB18030 读取；文件可能混用了两种编码）";
                fail(why, m_line);
            }
            return EOF;
        }
    }
    return static_cast<unsigned char>(m_buffer[m_position++]);
}

namespace {

// Whether appending c completes a byte-order mark.
bool endsMark(const std::string& text, int c)
{
    return c == 0xBF && text.size() >= 2 && text.compare(text.size() - 2, 2, "\xEF\xBB") == 0;
}

const char* const markInside = "字节顺序标记（U+FEFF）只能在文件开头，这里像是两个文件接在了一起";

} // namespace

bool CsvReader::next(std::vector<Field>& record)
{
    record.clear();
    if (!m_error.empty())
        return false;
    m_recordLine = m_line;
    int c = get();
    if (c == EOF)
        return false;
    unget(c);
    Field field;
    bool quoted = false;
    bool any = false;
    for (;;) {
        c = get();
        if (c == EOF || c == '\n' || c == '\r') {
            field.null = !quoted && field.text.empty();
            record.push_back(std::move(field));
            ++m_line;
            if (c == '\r') {
                const int d = get();
                if (d != '\n')
                    unget(d);
            }
            return m_error.empty();
        }
        if (c == ',') {
            field.null = !quoted && field.text.empty();
            record.push_back(std::move(field));
            field = Field();
            quoted = false;
            any = false;
            continue;
        }
        if (c == '"' && !any) {
            quoted = true;
            any = true;
            const long opened = m_line;
            for (;;) {
                c = get();
                if (c == EOF) {
                    // Read on, the field would swallow the rest of the file.
                    fail("引号没有闭合：从这一行开始的带引号字段到文件末尾都没有结束", opened);
                    return false;
                }
                if (c == '"') {
                    const int d = get();
                    if (d == '"') {
                        field.text += '"';
                        continue;
                    }
                    unget(d);
                    break;
                }
                if (c == '\n')
                    ++m_line;
                if (endsMark(field.text, c)) {
                    fail(markInside, m_line);
                    return false;
                }
                field.text += char(c);
            }
            continue;
        }
        if (endsMark(field.text, c)) {
            fail(markInside, m_line);
            return false;
        }
        any = true;
        field.text += char(c);
    }
}

CsvWriter::CsvWriter(std::FILE* file, TextEncoding encoding) : m_file(file), m_encoding(encoding)
{
    if (m_encoding != TextEncoding::Gb18030)
        m_failed = std::fputs("\xEF\xBB\xBF", m_file) < 0;
}

void CsvWriter::write(const std::vector<CsvReader::Field>& record)
{
    std::string line;
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i)
            line += ',';
        if (record[i].null)
            continue;
        line += '"';
        for (char c : record[i].text) {
            line += c;
            if (c == '"')
                line += '"';
        }
        line += '"';
    }
    line += "\r\n";
    if (m_encoding == TextEncoding::Gb18030)
        line = toGb18030(line);
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size())
        m_failed = true;
}

bool CsvWriter::ok() const
{
    return !m_failed && !std::ferror(m_file);
}
