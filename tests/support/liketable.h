#pragma once

#include <QStringList>

// The texts and patterns every like is checked on: SQLite's own, our
// matcher, the server's, and the held rows that follow the server's changes.
namespace liketable {

// Case, CJK, wildcard characters and the other engine's escape character as
// text, quotes, letters outside ASCII in both cases, every UTF-8 length,
// empty and null. (NUL and invalid UTF-8 cannot be stored on the server; the
// copy to the server refuses them.)
inline const QStringList texts{
    "abc",
    "ABC",
    "aXc",
    "ac",
    "abcabc",
    "混凝土结构",
    "混_土",
    "混凝 土",
    "100% 检测",
    "100 检测",
    "a_c",
    "Steel Frame",
    "steel_frame",
    "STEEL-FRAME",
    "café",
    "CAFÉ",
    "😀 smile",
    "say \"hi\"",
    "O'Neil",
    "",
    "a",
    "ab",
    "C:\\docs\\a",
    "C:docsa",
    "a\\%b",
    "a%b",
    "a\\b",
    "Ärger",
    "ärger",
    "ÄRGER",
    "straße",
    "STRASSE",
    "İstanbul",
    "istanbul",
    "ǅ",
    "Ⅻ",
    "line1\nline2",
    "tab\there",
    "ＡＢＣ全角",
    "ａｂｃ全角",
    "x'y\"z",
    "%",
    "_",
    "\\",
};

// clang-format off
inline const QStringList patterns{
    "",          "%",          "%%",         "_",        "__",       "%a%",
    "%A%",       "a%",         "%c",         "a_c",      "_b_",      "%_%",
    "%混_土%",   "混%",        "%土",        "%100%%",   "%\\_%",    "%\\%%",
    "a\\%b",     "a\\b",       "C:\\docs%",  "%\\\\%",   "\\",       "%\\",
    "%steel%frame%", "%STEEL%", "steel_frame", "%é%",    "%É%",      "caf_",
    "CAF_",      "_ smile",    "%😀%",        "%\"%",     "%'%",      "o'neil",
    "%ä%",       "%Ä%",        "ärger",      "ÄRGER",    "%ss%",     "%SS%",
    "%ß%",       "i%",         "İ%",         "ǆ",        "ⅻ",        "%ａｂｃ%",
    "%ABC%",     "%\n%",       "line_line2", "%\t%",     "%",        "x'y\"z",
    "_%_",       "%x%y%",      "ab%ab",      "%b%",      "[a]%",     "%^%",
};
// clang-format on

} // namespace liketable
