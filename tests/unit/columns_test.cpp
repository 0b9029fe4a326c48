// The live line cut to a terminal's width.

#include "report/columns.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>

#include "report/terminal.h"

namespace slt {
namespace {

using namespace std::chrono_literals;

// The colour sequences of a line, in order, with everything else left out.
std::string colourSequences(const std::string& line) {
    std::string out;
    for (std::size_t i = line.find("\033["); i != std::string::npos; i = line.find("\033[", i)) {
        std::size_t end = i + 2;
        while (end < line.size() && !std::isalpha(static_cast<unsigned char>(line[end])))
            ++end;
        if (end < line.size() && line[end] == 'm') out += line.substr(i, end + 1 - i);
        i = end;
    }
    return out;
}

// `line` without its escape sequences.
std::string plain(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\033') {
            out += line[i];
            continue;
        }
        while (i < line.size() && !std::isalpha(static_cast<unsigned char>(line[i])))
            ++i;
    }
    return out;
}

TEST(Columns, DisplayColumns) {
    struct Case {
        std::string text;
        std::size_t want;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\r\033[K\033[2m[1/2]\033[0m x", 7},
        {"na\u00efve", 5},                // one character of two bytes
        {"\u65e5\u672c", 4},              // wide characters
        {"e\u0301", 1},                   // a combining mark takes no column
        {"\u2026", 1},                    // the marker
        {std::string("a\xff") + "b", 3},  // a stray byte shows as one character
        {"a\tb", 10},                     // a tab counts as much as it can take
        {"\033[31mred\033[0m\033[36m\033[0m", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(displayColumns(c.text), c.want) << c.text;
}

TEST(Columns, FitLiveLine) {
    const std::string head = "\r\033[K\033[2m[1/2]\033[0m ";  // 6 columns
    const std::string tail = "  \033[36m9 q/s\033[0m";        // 7 columns
    struct Case {
        std::string what, name;
        std::size_t pad, width;
        std::string want;
    } cases[] = {
        {"fits with its padding: unchanged", "abc", 6, 19, head + "abc   " + tail},
        {"wide enough for more: unchanged", "abc", 6, 200, head + "abc   " + tail},
        {"the padding goes first", "abc", 6, 17, head + "abc " + tail},
        {"then the name, from the left", "select1.test", 12, 17, head + "\u2026est" + tail},
        {"a name of wide characters keeps whole ones", "\u65e5\u672c\u8a9e", 3, 17,
         head + "\u2026\u8a9e " + tail},
        {"no combining mark after the marker", "x\u65e5\u0301", 3, 15, head + "\u2026 " + tail},
        {"then the line is cut at the right, colour closed", "abc", 6, 12,
         head + "\u2026  \033[36m9 q\033[0m"},
        {"cut before the colour", "abc", 6, 8, head + "\u2026 "},
        {"cut inside the head", "abc", 6, 3, "\r\033[K\033[2m[1/\033[0m"},
        {"nothing left", "abc", 6, 0, "\r\033[K\033[2m\033[0m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitLiveLine(head, c.name, c.pad, tail, c.width, "\033[0m"), c.want) << c.what;
}

TEST(Columns, FitLiveLineWithoutColour) {
    EXPECT_EQ(fitLiveLine("\r\033[K[1/2] ", "abc", 3, "  9 q/s", 10, ""),
              "\r\033[K[1/2] \u2026  9");
}

// Every width from one column to wider than the line: the line never takes more, its colour
// sequences stay balanced, and the name gives way before anything on its right.
TEST(Columns, ProgressLineFitsEveryWidth) {
    const RunTotals r{.passed = 1234, .failed = 5, .skipped = 6, .total = 62, .filesDone = 3};
    const std::string path = "testdata/sqllogictest/index/orderby_nosort/1000/slt_good_0.test";
    const std::string whole = progressLine(r, path, 75s);
    const std::size_t wholeColumns = displayColumns(whole);
    ASSERT_GT(wholeColumns, 100u);
    for (const bool color : {true, false}) {
        const TerminalLook look{.color = color};
        for (std::size_t w = 1; w <= wholeColumns + 5; ++w) {
            const std::string line = progressLine(r, path, 75s, look, w);
            ASSERT_LE(displayColumns(line), w) << line;
            ASSERT_TRUE(line.starts_with("\r\033[K")) << line;
            const std::string seqs = colourSequences(line);
            if (color) {
                EXPECT_TRUE(seqs.empty() || seqs.ends_with("\033[0m")) << w << ": " << line;
            } else {
                EXPECT_EQ(seqs, "") << line;
            }
            // Whatever is left of the counts stands as in the whole line: only the name
            // shrinks until it is down to its marker.
            const std::size_t counts = line.find("pass=");
            if (counts != std::string::npos) {
                EXPECT_TRUE(plain(whole.substr(whole.find("pass=")))
                                .starts_with(plain(line.substr(counts))))
                    << line;
            }
            if (w >= wholeColumns) {
                EXPECT_EQ(line, progressLine(r, path, 75s, look)) << w;
            }
        }
    }
    // 77 columns around the name leave it 13 at a width of 90.
    EXPECT_NE(progressLine(r, path, 75s, {}, 90).find("\033[0m \u2026_good_0.test  \033[33m99.6%"),
              std::string::npos);
}

TEST(Columns, TerminalColumns) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(terminalColumns(fds[1]), 0u);
    EXPECT_FALSE(terminalLineWidth(fds[1]));
    ::close(fds[0]);
    ::close(fds[1]);

    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) GTEST_SKIP() << "no pty here";
    EXPECT_EQ(terminalColumns(slave), 80u);
    const LineWidth width = terminalLineWidth(slave);
    ASSERT_TRUE(width);
    EXPECT_EQ(width(), 79u);  // the last column stays free: no wrap
    // A resized terminal is read again.
    ws.ws_col = 50;
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);
    EXPECT_EQ(width(), 49u);
    ::close(master);
    ::close(slave);
}

}  // namespace
}  // namespace slt
