#include "report/failure_history.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>

#include "common/fd.h"

namespace slt {

namespace {

// The path of an entry's first line "FAIL <path>:<line>: ...", or none.
std::optional<std::string_view> failedPath(std::string_view line) {
    if (!line.starts_with("FAIL ")) return std::nullopt;
    for (std::size_t p = line.find(':', 5); p != std::string_view::npos;
         p = line.find(':', p + 1)) {
        std::size_t q = p + 1;
        while (q < line.size() && line[q] >= '0' && line[q] <= '9')
            ++q;
        if (q > p + 1 && line.substr(q).starts_with(": ")) return line.substr(5, p - 5);
    }
    return std::nullopt;
}

}  // namespace

FailureHistory FailureHistory::parse(std::string_view log) {
    FailureHistory h;
    Entry* open = nullptr;
    std::size_t pos = 0;
    while (pos < log.size()) {
        std::size_t end = log.find('\n', pos);
        end = end == std::string_view::npos ? log.size() : end + 1;
        const std::string_view line = log.substr(pos, end - pos);
        if (const auto path = failedPath(line)) {
            h.entries_.push_back({std::string(*path), std::string(line)});
            open = &h.entries_.back();
        } else if (line.starts_with("  ok   ")) {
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

std::vector<std::string> FailureHistory::scripts() const {
    std::vector<std::string> out;
    for (const Entry& e : entries_)
        out.push_back(e.path);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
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
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(pathError("read", path, errno));
        }
        if (n == 0) return std::optional<std::string>(std::move(text));
        text.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace slt
