#pragma once

#include <string>
#include <string_view>

namespace slt::xml {

// Appends `s` as the text of an element: markup characters escaped, a carriage return as
// "&#13;" (a parser would turn a bare one into a line feed), and whatever XML 1.0 cannot
// hold (control characters other than tab, line feed and carriage return, U+FFFE, U+FFFF,
// bytes that are not valid UTF-8) replaced with U+FFFD. The result is well-formed for any
// bytes.
void appendText(std::string& out, std::string_view s);

// Appends `s` for an attribute value in double quotes: as appendText, and also the quote,
// and tab and line feed as character references, which a parser would otherwise turn into
// spaces.
void appendAttribute(std::string& out, std::string_view s);

}  // namespace slt::xml
