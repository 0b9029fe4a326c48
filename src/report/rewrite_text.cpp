#include "report/rewrite_text.h"

#include <algorithm>
#include <span>

#include "common/hash_line.h"
#include "common/text.h"
#include "core/script_text.h"
#include "core/value_match.h"
#include "core/verdict.h"

namespace slt {

namespace {

void appendJoined(std::string& out, std::span<const std::string> lines, std::string_view eol) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += eol;
        out += lines[i];
    }
}

// Drops the line end at the end of `out`, if any.
void dropLineEnd(std::string& out) {
    if (out.empty() || out.back() != '\n') return;
    out.pop_back();
    if (!out.empty() && out.back() == '\r') out.pop_back();
}

}  // namespace

bool readsBack(std::string_view value, std::string_view lineEnd) {
    // A carriage return before the line feed counts towards the line's length.
    const std::size_t room = kMaxLineBytes - (lineEnd.size() - 1);
    return !value.empty() && value.size() <= room && text::trim(value).size() == value.size() &&
           value.find_first_of("\r\n") == std::string_view::npos && value[0] != '#' &&
           value != "----";
}

std::string unwritableLines(const ResultEdit& edit, std::string_view lineEnd) {
    const std::size_t room = kMaxLineBytes - (lineEnd.size() - 1);
    if (edit.replacePattern && edit.pattern.size() > room) return "the pattern would not fit";
    if (!edit.verbatim || !edit.replaceResults) return {};
    for (const std::string& l : edit.values) {
        if (!edit.message) {
            if (l != kIgnoredValue && !readsBack(l, lineEnd)) return "a value would not read back";
            continue;
        }
        // A line of a message block ends the block when blank and is dropped as a comment.
        if (text::isBlank(l) || text::trimLeft(l).starts_with('#') || l.size() > room ||
            l.find('\r') != std::string::npos)
            return "its message would not read back as a block";
    }
    return {};
}

std::string literalPattern(std::string_view message) {
    std::string out;
    for (char c : message) {
        if (std::string_view("\\.+*?()[]{}|^$").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::vector<std::string> resultLines(const ResultEdit& edit, std::string_view lineEnd) {
    const auto& v = edit.values;
    if (edit.verbatim) {
        std::vector<std::string> lines;
        if (!edit.hasSeparator) lines.emplace_back("----");
        lines.insert(lines.end(), v.begin(), v.end());
        return lines;
    }
    const bool hashed = edit.wasHash || (edit.threshold > 0 && std::ssize(v) > edit.threshold) ||
                        (v.size() == 1 && parseHashLine(v[0]).has_value()) ||
                        !std::all_of(v.begin(), v.end(),
                                     [&](const std::string& s) { return readsBack(s, lineEnd); });
    std::vector<std::string> lines;
    if (!edit.hasSeparator) lines.emplace_back("----");
    if (hashed) {
        lines.push_back(hashLineText(v));
    } else {
        lines.insert(lines.end(), v.begin(), v.end());
    }
    return lines;
}

std::string_view lineEndOf(std::string_view text, ByteSpan block) {
    const std::string_view own = text.substr(std::min<std::uint64_t>(block.offset, text.size()),
                                             static_cast<std::size_t>(block.length));
    std::size_t nl = own.find('\n');
    if (nl != std::string_view::npos) return nl > 0 && own[nl - 1] == '\r' ? "\r\n" : "\n";
    nl = text.find('\n');
    return nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

std::string applyEdits(std::string_view text, std::vector<ResultEdit> edits) {
    // A last line that ends in a carriage return without a line feed keeps it: the edits
    // apply to the text before it, and it ends the new text as it ended the old one.
    if (!text.empty() && text.back() == '\r') {
        const std::uint64_t size = text.size() - 1;
        auto clip = [&](ByteSpan& s) {
            s.offset = std::min(s.offset, size);
            s.length = std::min(s.end(), size) - s.offset;
        };
        for (ResultEdit& e : edits) {
            clip(e.block);
            clip(e.results);
            clip(e.patternSpan);
        }
        return applyEdits(text.substr(0, size), std::move(edits)) + '\r';
    }
    std::sort(edits.begin(), edits.end(), [](const ResultEdit& a, const ResultEdit& b) {
        return a.results.offset < b.results.offset;
    });
    const bool finalLineFeed = text.empty() || text.back() == '\n';
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t pos = 0;
    for (const ResultEdit& e : edits) {
        if (e.replacePattern) {
            out.append(text.substr(pos, e.patternSpan.offset - pos));
            if (e.patternSpan.length == 0 && !e.pattern.empty()) out += ' ';
            // A pattern that goes takes the blanks before it along.
            while (e.pattern.empty() && (out.ends_with(' ') || out.ends_with('\t')))
                out.pop_back();
            out += e.pattern;
            pos = static_cast<std::size_t>(e.patternSpan.end());
        }
        if (!e.replaceResults) continue;
        const std::string_view eol = lineEndOf(text, e.block);
        const std::vector<std::string> lines = resultLines(e, eol);
        out.append(text.substr(pos, e.results.offset - pos));
        pos = static_cast<std::size_t>(e.results.end());
        if (pos < text.size() || finalLineFeed) {
            for (const std::string& l : lines)
                (out += l) += eol;
            continue;
        }
        // The last line of the text has no line feed, and it stays without one.
        if (lines.empty()) {
            // Only when old values go: the line before them becomes the last line.
            if (e.results.length > 0) dropLineEnd(out);
        } else {
            if (e.results.length == 0) out += eol;  // the line before ends where values follow
            appendJoined(out, lines, eol);
        }
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace slt
