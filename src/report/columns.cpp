#include "report/columns.h"

#include <sys/ioctl.h>
#include <unicode/uchar.h>

#include <vector>

#include "common/text.h"

namespace slt {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// The bytes of the escape sequence that starts at `i` (where s[i] is ESC): a control sequence
// runs up to its final byte; any other escape is ESC and the byte after it.
std::size_t escapeLength(std::string_view s, std::size_t i) {
    if (i + 1 >= s.size()) return 1;
    if (s[i + 1] != '[') return 2;
    for (std::size_t j = i + 2; j < s.size(); ++j) {
        const auto c = static_cast<unsigned char>(s[j]);
        if (c >= 0x40 && c <= 0x7E) return j + 1 - i;
    }
    return s.size() - i;
}

std::size_t runeColumns(const text::Rune& r) {
    if (!r.valid) return 1;  // shown as a replacement character
    const char32_t cp = r.cp;
    if (cp == '\r') return 0;
    if (cp == '\t') return 8;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 1;
    if (cp == 0x200B || (cp >= 0x1160 && cp <= 0x11FF)) return 0;
    const auto cat = u_charType(static_cast<UChar32>(cp));
    if (cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK || cat == U_FORMAT_CHAR) return 0;
    const auto eaw = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_EAST_ASIAN_WIDTH);
    return eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH ? 2 : 1;
}

// One piece of a line: an escape sequence (no columns) or one character.
struct Piece {
    std::size_t len;
    std::size_t columns;
    bool escape;
};

Piece pieceAt(std::string_view s, std::size_t i) {
    if (s[i] == '\033') return {escapeLength(s, i), 0, true};
    const text::Rune r = text::decodeRune(s, i);
    return {static_cast<std::size_t>(r.len), runeColumns(r), false};
}

// The longest end of `name` that takes at most `columns` columns, without a zero-width
// character at its start (it would join the marker before it).
std::string_view endWithin(std::string_view name, std::size_t columns) {
    std::vector<std::pair<std::size_t, std::size_t>> starts;  // byte offset, columns
    for (std::size_t i = 0; i < name.size();) {
        const Piece p = pieceAt(name, i);
        starts.emplace_back(i, p.columns);
        i += p.len;
    }
    std::size_t from = name.size();
    std::size_t used = 0;
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        if (used + it->second > columns) break;
        used += it->second;
        from = it->first;
    }
    while (from < name.size()) {
        const Piece p = pieceAt(name, from);
        if (p.columns != 0) break;
        from += p.len;
    }
    return name.substr(from);
}

bool isReset(std::string_view seq) {
    return seq == "\033[0m" || seq == "\033[m";
}

// `line` cut after `width` columns; a colour still open at the cut is closed with `reset`.
std::string cutAt(std::string_view line, std::size_t width, std::string_view reset) {
    std::string out;
    out.reserve(line.size() + reset.size());
    std::size_t used = 0;
    bool open = false;
    for (std::size_t i = 0; i < line.size();) {
        const Piece p = pieceAt(line, i);
        if (p.escape) {
            const std::string_view seq = line.substr(i, p.len);
            if (seq.ends_with('m')) open = !isReset(seq);
        } else if (used + p.columns > width) {
            break;
        }
        used += p.columns;
        out.append(line.substr(i, p.len));
        i += p.len;
    }
    if (open) out.append(reset);
    return out;
}

}  // namespace

std::size_t displayColumns(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        const Piece p = pieceAt(s, i);
        n += p.columns;
        i += p.len;
    }
    return n;
}

std::string fitLiveLine(std::string_view head, std::string_view name, std::size_t pad,
                        std::string_view tail, std::size_t width, std::string_view reset) {
    const std::size_t chars = text::runeCount(name);
    const std::size_t padding = chars < pad ? pad - chars : 0;
    const std::size_t fixed = displayColumns(head) + displayColumns(tail);
    const std::size_t nameColumns = displayColumns(name);
    std::string line(head);
    if (fixed + nameColumns + padding <= width) {
        line.append(name).append(padding, ' ').append(tail);
        return line;
    }
    const std::size_t room = width > fixed ? width - fixed : 0;
    if (room >= nameColumns) {
        line.append(name).append(room - nameColumns, ' ');
    } else {
        // The end of a path tells more than its start.
        const std::size_t keep = room > 1 ? room - 1 : 0;
        const std::string_view end = endWithin(name, keep);
        line.append(kEllipsis).append(end).append(keep - displayColumns(end), ' ');
    }
    line.append(tail);
    return cutAt(line, width, reset);
}

std::size_t terminalColumns(int fd) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

}  // namespace slt
