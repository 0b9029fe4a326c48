/*
 * Tests discoverScripts, which turns a start path into the list of scripts to run, and the path
 * helpers clean, join, rel and base. As the tests show, the walk goes depth first in byte order of
 * entry names and keeps only names ending ".test", matched with case. It enters hidden folders but
 * not folders reached through a link. It fails on a missing start or a folder it cannot list.
 */
#include "driver/discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/path.h"
#include "support/support.h"

namespace slt {
namespace {

TEST(Discovery, DepthFirstByteOrder) {
    testing::TempDir d;
    // Within a folder: ".hidden" < "B.test" < "a" < "a.test" < "dangling.test" < "dir.test" <
    // "link" < "z", which is why a/b.test comes before a.test. dir.test is a folder and gives
    // nothing, the dangling link is still listed by its name, and "a.test.bak" and "UPPER.TEST" do
    // not end in ".test".
    for (const char* f : {"t/a/b.test", "t/a.test", "t/B.test", "t/a/c.txt", "t/.hidden/h.test",
                          "t/z/y/x.test", "t/a.test.bak", "t/UPPER.TEST"}) {
        d.write(f, "");
    }
    ::mkdir((d.path() + "/t/dir.test").c_str(), 0755);
    ::symlink((d.path() + "/t/a").c_str(), (d.path() + "/t/link").c_str());
    ::symlink("nowhere", (d.path() + "/t/dangling.test").c_str());
    const std::string t = d.path() + "/t";
    auto found = discoverScripts(t);
    ASSERT_TRUE(found.has_value()) << found.error().text();
    EXPECT_EQ(*found,
              (std::vector<std::string>{t + "/.hidden/h.test", t + "/B.test", t + "/a/b.test",
                                        t + "/a.test", t + "/dangling.test", t + "/z/y/x.test"}));
}

TEST(Discovery, PathsAreCleanedBelowTheStart) {
    testing::TempDir d;
    d.write("t/a.test", "");
    // The "./" and doubled slashes do not appear in the paths found.
    const std::string start = d.path() + "/./t//";
    auto found = discoverScripts(start);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (std::vector<std::string>{d.path() + "/t/a.test"}));
}

TEST(Discovery, StartPathCases) {
    testing::TempDir d;
    const std::string file = d.write("one.test", "");
    const std::string other = d.write("one.txt", "");
    d.write("real/x.test", "");
    ::symlink((d.path() + "/real").c_str(), (d.path() + "/linkdir").c_str());
    ::mkdir((d.path() + "/empty").c_str(), 0755);

    auto single = discoverScripts(file);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(*single, std::vector<std::string>{file});  // used unchanged

    // A start file not named ".test" gives an empty list, not an error.
    auto notTest = discoverScripts(other);
    ASSERT_TRUE(notTest.has_value());
    EXPECT_TRUE(notTest->empty());

    auto empty = discoverScripts(d.path() + "/empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    // A link to a folder is not followed, unless written with a trailing "/".
    auto link = discoverScripts(d.path() + "/linkdir");
    ASSERT_TRUE(link.has_value());
    EXPECT_TRUE(link->empty());
    auto slash = discoverScripts(d.path() + "/linkdir/");
    ASSERT_TRUE(slash.has_value());
    EXPECT_EQ(*slash, std::vector<std::string>{d.path() + "/linkdir/x.test"});

    EXPECT_FALSE(discoverScripts(d.path() + "/missing").has_value());
}

TEST(Discovery, UnlistableFolderFailsTheWalk) {
    // Root can read a folder with no permissions, so the walk would not fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root can list every folder";
    testing::TempDir d;
    d.write("t/a.test", "");
    d.write("t/b/c.test", "");
    ::chmod((d.path() + "/t/b").c_str(), 0);
    EXPECT_FALSE(discoverScripts(d.path() + "/t").has_value());
    ::chmod((d.path() + "/t/b").c_str(), 0755);
}

// clean turns "" into ".", drops ".." just below the root, and keeps leading ".." in relative
// paths. rel from a relative base to an absolute target gives nullopt. base ignores a trailing
// slash.
TEST(Path, CleanJoinRelBase) {
    struct {
        std::string in, want;
    } cleanCases[] = {{"", "."},       {"a//b/./c/..", "a/b"}, {"../../a", "../../a"},
                      {"/../a", "/a"}, {"a/../..", ".."},      {"./", "."},
                      {"/", "/"}};
    for (const auto& c : cleanCases)
        EXPECT_EQ(path::clean(c.in), c.want) << c.in;
    EXPECT_EQ(path::join("a/", "./b"), "a/b");
    EXPECT_EQ(path::rel("testdata/sqllogictest", "b.test"), "../../b.test");
    EXPECT_EQ(path::rel("a/b", "a/b"), ".");
    EXPECT_EQ(path::rel("a", "/x"), std::nullopt);
    EXPECT_EQ(path::base("/tmp/x/d.test"), "d.test");
    EXPECT_EQ(path::base("/tmp/x/"), "x");
}

}  // namespace
}  // namespace slt
