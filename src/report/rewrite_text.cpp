#include "report/rewrite_text.h"

#include <algorithm>
#include <charconv>

#include "check/hash.h"
#include "check/judge.h"
#include "common/text.h"
#include "script/parser.h"

namespace slt {

namespace {

// A condition line ("skipif <engine>" or "onlyif <engine>", any case, once trimmed) that
// keeps the next header from this engine.
bool skipsThisEngine(std::string_view trimmed, bool& isCondition) {
    const bool skipif = text::lowerHasPrefix(trimmed, "skipif ");
    isCondition = skipif || text::lowerHasPrefix(trimmed, "onlyif ");
    if (!isCondition) return false;
    const bool thisEngine = text::equalFold(text::trim(trimmed.substr(7)), "ordwyn");
    return skipif == thisEngine;
}

std::optional<std::int64_t> integerWord(std::string_view w) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), n);
    if (ec != std::errc() || end != w.data() + w.size()) return std::nullopt;
    return n;
}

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

// Blocks are read the way the script reader reads them: comment lines dropped, blank lines
// ending a block, condition lines at its head deciding for the next header.
std::vector<ThresholdMark> hashThresholds(std::string_view text) {
    std::vector<ThresholdMark> marks;
    bool skipNext = false;
    bool inBlock = false;
    bool headerSeen = false;
    std::uint64_t blockStart = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t nl = text.find('\n', pos);
        const std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view t = text::trim(text.substr(pos, next - pos));
        const std::size_t start = pos;
        pos = next;
        if (t.empty()) {
            inBlock = headerSeen = false;
            continue;
        }
        if (t[0] == '#' || headerSeen) continue;
        if (!inBlock) blockStart = start;
        inBlock = true;
        bool isCondition = false;
        if (skipsThisEngine(t, isCondition)) skipNext = true;
        if (isCondition) continue;

        headerSeen = true;
        std::size_t w = 0;
        const std::string_view first = text::nextWord(t, w);
        if (first == "halt" && !skipNext) break;
        if (first == "hash-threshold" && !skipNext) {
            if (const auto n = integerWord(text::nextWord(t, w)))
                marks.push_back({blockStart, std::max<std::int64_t>(*n, 0)});
        }
        skipNext = false;
    }
    return marks;
}

std::int64_t thresholdAt(std::span<const ThresholdMark> marks, std::uint64_t offset) {
    std::int64_t limit = 0;
    for (const ThresholdMark& m : marks) {
        if (m.offset >= offset) break;
        limit = m.limit;
    }
    return limit;
}

bool readsBack(std::string_view value, std::string_view lineEnd) {
    // A carriage return before the line feed counts towards the line's length.
    const std::size_t room = kMaxLineBytes - (lineEnd.size() - 1);
    return !value.empty() && value.size() <= room && text::trim(value).size() == value.size() &&
           value.find_first_of("\r\n") == std::string_view::npos && value[0] != '#' &&
           value != "----";
}

std::vector<std::string> resultLines(const ResultEdit& edit, std::int64_t threshold,
                                     std::string_view lineEnd) {
    const auto& v = edit.values;
    const bool hashed = edit.wasHash || (threshold > 0 && std::ssize(v) > threshold) ||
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
    std::sort(edits.begin(), edits.end(), [](const ResultEdit& a, const ResultEdit& b) {
        return a.results.offset < b.results.offset;
    });
    const std::vector<ThresholdMark> marks = hashThresholds(text);
    const bool finalLineFeed = text.empty() || text.back() == '\n';
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t pos = 0;
    for (const ResultEdit& e : edits) {
        const std::string_view eol = lineEndOf(text, e.block);
        const std::vector<std::string> lines =
            resultLines(e, thresholdAt(marks, e.block.offset), eol);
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
