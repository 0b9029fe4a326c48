#include "report/failure_history.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>

#include "common/fd.h"
#include "common/io.h"

namespace slt {

namespace {

// Where the path of the entry "FAIL <path>:<line>: ..." that `text` starts ends: at the first
// ":<digits>: " whose path names a script, else at the first one; none without one.
std::optional<std::size_t> pathEnd(std::string_view text,
                                   const FailureHistory::NamesScript& namesScript) {
    std::optional<std::size_t> first;
    for (std::size_t p = text.find(':', 5); p != std::string_view::npos;
         p = text.find(':', p + 1)) {
        std::size_t q = p + 1;
        while (q < text.size() && text[q] >= '0' && text[q] <= '9')
            ++q;
        if (q == p + 1 || !text.substr(q).starts_with(": ")) continue;
        if (!first) first = p;
        if (namesScript(std::string(text.substr(5, p - 5)))) return p;
    }
    return first;
}

// A line that starts something of its own: an entry, a pass entry, an entry's SQL line.
bool startsOwnLine(std::string_view line) {
    return line.starts_with("FAIL ") || line.starts_with("  ok   ") ||
           line.starts_with("     SQL: ");
}

// The end of the line that starts at `pos`, its line feed included.
std::size_t lineEnd(std::string_view log, std::size_t pos) {
    const std::size_t nl = log.find('\n', pos);
    return nl == std::string_view::npos ? log.size() : nl + 1;
}

}  // namespace

FailureHistory FailureHistory::parse(std::string_view log, const NamesScript& namesScript) {
    FailureHistory h;
    Entry* open = nullptr;
    std::size_t pos = 0;
    while (pos < log.size()) {
        const std::size_t end = lineEnd(log, pos);
        const std::string_view line = log.substr(pos, end - pos);
        if (line.starts_with("FAIL ")) {
            std::size_t upTo = end;
            std::optional<std::size_t> path = pathEnd(line, namesScript);
            // A path with line feeds goes on over the lines after it, up to its ":<digits>: ".
            while (!path && upTo < log.size()) {
                const std::size_t next = lineEnd(log, upTo);
                if (startsOwnLine(log.substr(upTo, next - upTo))) break;
                upTo = next;
                path = pathEnd(log.substr(pos, upTo - pos), namesScript);
            }
            if (path) {
                const std::string_view text = log.substr(pos, upTo - pos);
                h.entries_.push_back({std::string(text.substr(5, *path - 5)), std::string(text)});
                open = &h.entries_.back();
                pos = upTo;
                continue;
            }
        }
        if (line.starts_with("  ok   ")) {
            open = nullptr;
        } else if (open != nullptr) {
            open->text += line;
        }
        pos = end;
    }
    // A log cut off in the middle of its last entry (a run killed while writing it): the
    // entry still ends its line, so that what is written after it starts a line of its own.
    if (!h.entries_.empty() && !h.entries_.back().text.ends_with('\n')) {
        h.entries_.back().text += '\n';
    }
    return h;
}

namespace {

std::vector<std::string> sortedDistinct(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

}  // namespace

std::vector<std::string> FailureHistory::scripts() const {
    std::vector<std::string> out;
    for (const Entry& e : entries_) {
        if (e.path.find('\n') == std::string::npos) out.push_back(e.path);
    }
    return sortedDistinct(std::move(out));
}

std::vector<std::string> FailureHistory::pathsWithLineFeeds() const {
    std::vector<std::string> out;
    for (const Entry& e : entries_) {
        if (e.path.find('\n') != std::string::npos) out.push_back(e.path);
    }
    return sortedDistinct(std::move(out));
}

std::string FailureHistory::entriesOf(const std::function<bool(const std::string&)>& which) const {
    std::string out;
    for (const Entry& e : entries_) {
        if (which(e.path)) out += e.text;
    }
    return out;
}

Result<std::optional<std::string>> readOldLog(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::optional<std::string>();
        return std::unexpected(pathError("open", path, errno));
    }
    std::string text;
    auto read = readPieces(fd.get(), path, [&](std::string_view piece) {
        text.append(piece);
        return true;
    });
    if (!read) return std::unexpected(read.error());
    return std::optional<std::string>(std::move(text));
}

}  // namespace slt
