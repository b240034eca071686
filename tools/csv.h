#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The text encodings the tools read and write. Older Chinese tools write
// GB18030 (or its subset GBK); everything else is UTF-8.
enum class TextEncoding { Detect, Utf8, Gb18030 };

// "utf-8", "gb18030" (also "gbk", "gb2312") or "auto"; false for any other name.
bool encodingFromName(const std::string& name, TextEncoding& encoding);
const char* encodingName(TextEncoding encoding);

// Whether the rest of the file is valid UTF-8 (a byte-order mark included);
// the file is put back where it was. When it is not and line is given, it
// gets the line (from 1) of the first byte that is not.
bool isValidUtf8(std::FILE* file, long* line = nullptr);

// Converts UTF-8 text to GB18030 (every character has a form there).
std::string toGb18030(const std::string& utf8);

// A streaming reader of CSV (RFC 4180): fields separated by commas, quoted
// with '"' when they hold commas, quotes or line breaks. An empty unquoted
// field is null; "" is an empty text. Records come out in UTF-8 whatever the
// file's encoding; a byte-order mark is skipped at the start and an error
// anywhere else (two files pasted together), as are text the encoding cannot
// decode and a quote still open at the end.
class CsvReader
{
public:
    struct Field
    {
        std::string text;
        bool null = false;
    };

    // Detect reads the file as UTF-8 when it is valid UTF-8 and as GB18030
    // otherwise.
    explicit CsvReader(std::FILE* file, TextEncoding encoding = TextEncoding::Utf8);
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // The next record; false at the end of the input or on an error.
    bool next(std::vector<Field>& record);
    // The line the reader has reached, and the one where the last record
    // began (lines from 1).
    long line() const { return m_line; }
    long recordLine() const { return m_recordLine; }
    TextEncoding encoding() const { return m_encoding; }
    // Why the file cannot be read on (in Chinese), and the line at fault;
    // empty while it can.
    const std::string& error() const { return m_error; }
    long errorLine() const { return m_errorLine; }

private:
    int get();
    void unget(int c) { m_pushback = c; }
    bool fill();
    void fail(const std::string& why, long line);

    std::FILE* m_file;
    TextEncoding m_encoding;
    void* m_converter = nullptr;
    std::string m_raw;
    std::string m_buffer;
    std::size_t m_position = 0;
    int m_pushback = -2;
    long m_line = 1;
    long m_recordLine = 1;
    bool m_start = true;
    bool m_end = false;
    // The decoder stopped at a byte it cannot read: an error once the text
    // before it has been taken.
    bool m_undecodable = false;
    long m_firstNotUtf8 = 0; // when detected as GB18030
    std::string m_error;
    long m_errorLine = 0;
};

// Writes CSV the reader reads back unchanged: null as an empty unquoted
// field, every text quoted, records ended by CR LF (as spreadsheet programs
// write them). UTF-8 output starts with a byte-order mark, so that
// spreadsheet programs take the text for UTF-8.
class CsvWriter
{
public:
    CsvWriter(std::FILE* file, TextEncoding encoding);
    void write(const std::vector<CsvReader::Field>& record);
    bool ok() const;

private:
    std::FILE* m_file;
    TextEncoding m_encoding;
    bool m_failed = false;
};
