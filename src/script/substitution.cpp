/*
 * Expands variable references in script text, in two separate ways. substituteVariables walks the
 * text left to right, copying bytes into an output reserved at the input's size; it recognises
 * `\$`, `$$`, `$NAME` and `${NAME[:default]}` with the help of nameLength and readBraced, asks the
 * caller's lookup for each name, and stops at the first unset name that has no default.
 * replaceLoopValues looks only at `${...}` spans and matches each span's whole inner text against
 * the loop values, so `$NAME` and defaults mean nothing to it.
 */
#include "script/substitution.h"

namespace slt {

namespace {

bool nameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Names are ASCII only: any other byte, including every byte of a multi-byte UTF-8 character, ends
// a name.
bool nameChar(char c) {
    return nameStart(c) || (c >= '0' && c <= '9');
}

// The length of the name that starts `s`, 0 when none does.
std::size_t nameLength(std::string_view s) {
    if (s.empty() || !nameStart(s[0])) return 0;
    std::size_t n = 1;
    while (n < s.size() && nameChar(s[n]))
        ++n;
    return n;
}

// A `${...}` reference: the name, the default (when a ":" gives one) and its whole length.
struct Braced {
    std::string_view name;
    std::optional<std::string_view> fallback;
    std::size_t length = 0;
};

// Reads the reference at the start of `s` (which begins with "${"); none when it is not one.
std::optional<Braced> readBraced(std::string_view s) {
    // The search starts at 2, past the "${", and the first '}' closes the reference, so a default
    // can never hold a '}'. For "${A:x}y": close is 5, inner is "A:x", n is 1, and the length is
    // 6.
    const std::size_t close = s.find('}', 2);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inner = s.substr(2, close - 2);
    const std::size_t n = nameLength(inner);
    if (n == 0) return std::nullopt;
    Braced b{inner.substr(0, n), std::nullopt, close + 1};
    if (n == inner.size()) return b;
    // A name followed by anything but ':', as in "${A-b}", makes no reference. "${A:}" gives an
    // empty default, which is not the same as having no default.
    if (inner[n] != ':') return std::nullopt;
    b.fallback = inner.substr(n + 1);
    return b;
}

}  // namespace

bool isVariableName(std::string_view name) {
    return !name.empty() && nameLength(name) == name.size();
}

std::expected<std::string, std::string> substituteVariables(std::string_view text,
                                                            const VariableLookup& lookup) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Only a backslash right before '$' is consumed; any other backslash is copied as it
        // stands.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '$') {
            out.push_back('$');
            i += 2;
            continue;
        }
        if (c != '$' || i + 1 == text.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        const std::string_view rest = text.substr(i);
        // Both characters are consumed so that the second '$' cannot start a name: "$$body$$"
        // comes out unchanged.
        if (rest[1] == '$') {
            out.append("$$");
            i += 2;
            continue;
        }
        std::string_view name;
        std::optional<std::string_view> fallback;
        std::size_t length = 0;
        if (rest[1] == '{') {
            if (const auto b = readBraced(rest)) {
                name = b->name;
                fallback = b->fallback;
                length = b->length;
            }
        } else {
            name = rest.substr(1, nameLength(rest.substr(1)));
            length = name.size() + 1;
        }
        // An empty name covers a '$' before a non-name such as "$1" and a `${` that readBraced
        // rejects. Only the '$' is consumed here, and the bytes after it are copied by the
        // iterations that follow.
        if (name.empty()) {
            out.push_back('$');
            ++i;
            continue;
        }
        // A set variable wins even when its value is empty; the default is used only when the
        // lookup returns none.
        if (auto value = lookup(name)) {
            out.append(*value);
        } else if (fallback) {
            out.append(*fallback);
        } else {
            return std::unexpected(std::string(name));
        }
        i += length;
    }
    return out;
}

std::optional<std::string> replaceLoopValues(std::string_view text,
                                             std::span<const LoopValue> values) {
    std::size_t at = text.find("${");
    if (at == std::string_view::npos || values.empty()) return std::nullopt;
    std::string out;
    std::size_t from = 0;
    bool replaced = false;
    for (; at != std::string_view::npos; at = text.find("${", at + 1)) {
        // A `${` that lies inside a span already replaced has been copied with its value's span,
        // so it is skipped.
        if (at < from) continue;
        const std::size_t close = text.find('}', at + 2);
        // With no '}' after this `${`, none of the later ones can close either.
        if (close == std::string_view::npos) break;
        const std::string_view name = text.substr(at + 2, close - at - 2);
        // Searching from the back makes later entries of `values` shadow earlier ones with the
        // same name. An unmatched name leaves `from` where it is, so its text is copied as
        // written.
        for (auto v = values.rbegin(); v != values.rend(); ++v) {
            if (v->first != name) continue;
            out.append(text.substr(from, at - from)).append(v->second);
            from = close + 1;
            replaced = true;
            break;
        }
    }
    // Text that holds `${` spans but matches no loop value also gives none.
    if (!replaced) return std::nullopt;
    out.append(text.substr(from));
    return out;
}

}  // namespace slt
