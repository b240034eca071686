#pragma once

#include <string>

// Texts from files and folders as the tools count and show them.
namespace tooltext {

// Number of characters of a UTF-8 text.
int characters(const std::string& utf8);

// Whether the text holds a control character (C0, DEL or C1): a line break,
// a tab, a NUL...
bool hasControlCharacter(const std::string& utf8);

// The text for a message on one line: control characters written as \n, \t,
// \x01, \u0085; with a limit, cut after that many characters and marked
// "…", so that a huge field does not flood the screen.
std::string shown(const std::string& utf8, int limit = 0);

} // namespace tooltext
