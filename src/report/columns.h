#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace slt {

// The columns a text takes on a terminal: wide East Asian characters take two, combining
// marks and other zero-width characters none, escape sequences ("\033[...m" and the like) and
// carriage returns none, a tab at most eight, every other character or stray byte one.
std::size_t displayColumns(std::string_view s);

// The live line made of `head`, `name` padded with spaces to `pad` characters, and `tail`,
// cut so that it takes at most `width` columns: first the name's padding goes, then the name
// is shortened from the left and marked with "…", then what still does not fit is cut at the
// right. Colour sequences stay balanced: a cut inside a coloured stretch ends with `reset`.
// The line is exactly what the parts make when it fits.
std::string fitLiveLine(std::string_view head, std::string_view name, std::size_t pad,
                        std::string_view tail, std::size_t width, std::string_view reset);

// The width of the terminal that `fd` writes to, read now; 0 when `fd` is not a terminal or
// its width is unknown.
std::size_t terminalColumns(int fd);

}  // namespace slt
