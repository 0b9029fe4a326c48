// The live line on a terminal: under an 80-column pseudo-terminal every redraw fits, and once
// the terminal is made narrower the next redraws fit the new width.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "support/spawn.h"
#include "support/support.h"

namespace slt::testing {
namespace {

struct Pty {
    int master = -1;
    int slave = -1;
    ~Pty() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
};

// Everything the other end writes until it closes, or until `timeout` has passed.
std::string readAll(int fd, std::chrono::seconds timeout) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;  // EIO once the last writer is gone
        }
    }
    return out;
}

// The columns a line of narrow characters takes: escape sequences take none, every UTF-8
// sequence one.
std::size_t columns(const std::string& s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\033') {
            while (i + 1 < s.size() && !std::isalpha(static_cast<unsigned char>(s[i + 1])))
                ++i;
            ++i;
            continue;
        }
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
    }
    return n;
}

// The pieces of the output that each redraw starts, without the redraw itself.
std::vector<std::string> redraws(const std::string& out) {
    std::vector<std::string> pieces;
    const std::string redraw = "\r\033[K";
    for (std::size_t p = out.find(redraw); p != std::string::npos;) {
        const std::size_t next = out.find(redraw, p + redraw.size());
        pieces.push_back(out.substr(p + redraw.size(), next - p - redraw.size()));
        p = next;
    }
    return pieces;
}

TEST(LiveLineOnATerminal, EveryRedrawFitsTheTerminal) {
    Pty pty;
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    termios raw{};
    ::cfmakeraw(&raw);  // the bytes as written: no line feed turned into CR LF
    if (::openpty(&pty.master, &pty.slave, nullptr, &raw, &ws) != 0) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    ::fcntl(pty.master, F_SETFD, FD_CLOEXEC);
    ::fcntl(pty.slave, F_SETFD, FD_CLOEXEC);

    // The terminal is made 50 columns wide while the server answers this record.
    constexpr int kRecords = 30;
    constexpr int kNarrowFrom = 15;
    std::atomic<int> requests{0};
    FakeServer server([&](const httplib::Request&, httplib::Response& res) {
        if (++requests == kNarrowFrom) {
            winsize narrow{};
            narrow.ws_row = 24;
            narrow.ws_col = 50;
            ::ioctl(pty.master, TIOCSWINSZ, &narrow);
        }
        res.set_content("{}", "application/json");
    });
    TempDir d;
    std::string script;
    for (int i = 1; i <= kRecords; ++i)
        script += "statement ok\nSELECT " + std::to_string(i) + "\n\n";
    const std::string name = "a_rather_long_folder_name/and_a_script_name_longer_still.test";
    d.write(name, script);

    const pid_t pid = spawnProgram(
        SLT_BINARY, {"-url", server.url(), "-file", name},
        {.cwd = d.path(), .in = {}, .out = {pty.slave, ""}, .err = {-1, d.path() + "/err"}});
    ::close(pty.slave);
    pty.slave = -1;
    const std::string out = readAll(pty.master, std::chrono::seconds(120));
    int st = 0;
    ::waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << readFile(d.path() + "/err") << out;

    std::vector<std::string> live;
    for (const std::string& piece : redraws(out)) {
        // Status lines and the summary end their lines; the live line never does.
        if (!piece.empty() && piece.find('\n') == std::string::npos) live.push_back(piece);
    }
    ASSERT_EQ(live.size(), static_cast<std::size_t>(kRecords)) << out;
    for (int k = 1; k <= kRecords; ++k) {
        const std::string& line = live[static_cast<std::size_t>(k - 1)];
        SCOPED_TRACE("redraw " + std::to_string(k) + ": " + line);
        EXPECT_LE(columns(line), k < kNarrowFrom ? 80u : 50u);
        // Colour sequences stay balanced: the last one resets.
        const std::size_t lastColour = line.rfind("\033[");
        ASSERT_NE(lastColour, std::string::npos);
        EXPECT_EQ(line.substr(lastColour, 4), "\033[0m");
        // The name gave way, from the left: what is left of it is its end.
        const std::size_t mark = line.find("\u2026");
        ASSERT_NE(mark, std::string::npos);
        std::string kept = line.substr(mark + 3, line.find("  ", mark) - mark - 3);
        EXPECT_TRUE(name.ends_with(kept)) << kept;
        if (k < kNarrowFrom) {
            EXPECT_GT(kept.size(), 3u);
        }
    }

    // Into a pipe nothing is cut.
    const RunResult piped = runRunner({"-url", server.url(), "-file", name}, d.path());
    EXPECT_EQ(piped.out.find("\u2026"), std::string::npos);
    EXPECT_NE(piped.out.find("\033[0m " + name + "  \033[32m100.0%"), std::string::npos)
        << piped.out;
}

}  // namespace
}  // namespace slt::testing
