/*
 * Helpers for showing UTF-8 text in messages: counting characters, detecting control characters
 * and producing an escaped, length-limited form. They work byte by byte and do not check that the
 * input is valid UTF-8.
 */
#include "messagetext.h"

#include <cstdio>

namespace tooltext {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx.
bool continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The C1 controls U+0080..U+009F, as UTF-8 (C2 80..C2 9F).
bool c1(const std::string& text, std::size_t i)
{
    // The size check comes before the second byte is read.
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80;
}

} // namespace

// Counts every byte that is not a continuation byte, so "é" (C3 A9) counts as 1.
int characters(const std::string& utf8)
{
    int n = 0;
    for (unsigned char c : utf8)
        n += !continuation(c);
    return n;
}

bool hasControlCharacter(const std::string& utf8)
{
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F || c1(utf8, i))
            return true;
    }
    return false;
}

std::string shown(const std::string& utf8, int limit)
{
    std::string out;
    int count = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // A limit of zero or less means no limit; with "abcd" and limit 3, count reaches 3 at 'd',
        // giving "abc…".
        if (!continuation(c) && limit > 0 && count++ == limit) {
            out += "…";
            break;
        }
        char escape[8];
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else if (c1(utf8, i)) {
            std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(utf8[i + 1]) & 0xFF);
            out += escape;
            ++i;
        } else {
            // All other bytes, including the parts of multibyte characters, are copied unchanged.
            out += char(c);
        }
    }
    return out;
}

} // namespace tooltext
