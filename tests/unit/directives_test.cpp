// The forms that direct a run rather than send SQL, as the reader gives them (each form and
// its malformed variants), and the substitution of variables in SQL texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/load.h"
#include "script/substitution.h"
#include "support/support.h"

namespace slt {
namespace {

// Every step of a read script, one line each.
std::vector<std::string> steps(const LoadedScript& sc) {
    std::vector<std::string> out;
    for (const Step& s : sc.steps) {
        const Record& r = s.record;
        // Each step line starts with the record's line in the file being read. An included record
        // adds the file and line it was written on, and a record inside loops adds its loop
        // values, such as "(i=0)".
        std::string line = std::to_string(r.line) + " ";
        if (!r.writtenFile.empty())
            line += std::string(r.writtenFile) + ":" + std::to_string(r.writtenLine) + " ";
        if (!r.loopValues.empty()) line += std::string(r.loopValues) + " ";
        switch (s.kind) {
            case StepKind::Record:
                line += r.isSystem() ? "system [" : "record [";
                line += std::string(r.sql) + "]";
                for (std::string_view e : r.expected)
                    line += " " + std::string(e);
                // Backoff and sleep show in whole milliseconds, so "5s" prints as 5000ms.
                if (r.retries > 0)
                    line += " retry " + std::to_string(r.retries) + "/" +
                            std::to_string(r.backoffNs / 1'000'000) + "ms";
                if (r.substitute) line += " sub";
                break;
            case StepKind::Sleep:
                line += "sleep " + std::to_string(s.waitNs / 1'000'000) + "ms";
                break;
            case StepKind::Malformed:
                line += "malformed: " + std::string(s.message);
                break;
            case StepKind::Unrecognised:
                line += "unrecognised";
                break;
        }
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> read(const std::string& text) {
    auto sc = loadText("x.test", text);
    // An unreadable script gives a single "error:" line, so a case can expect the load error as
    // its whole result.
    if (!sc) return {"error: " + sc.error().text()};
    return steps(*sc);
}

// One script text and the step lines it must read to, in order.
struct DirectiveCase {
    std::string name;
    std::string script;
    std::vector<std::string> want;
};

// A record under a loop keeps its own line for every pass. "loop i 0 2" gives i = 0 and 1, so the
// end is not included, and "loop i 3 3" gives nothing. Nested values list outermost first, and the
// inner x holds its own value.
TEST(DirectivesTest, EachFormAndItsMalformedVariants) {
    // These are shared by several cases, since each malformed variant gives the same message.
    const std::string sleepWant = "malformed sleep: want \"sleep DURATION\"";
    const std::string retryWant =
        "malformed retry: want \"retry N backoff DURATION\" with N a whole number from 1 and a "
        "positive DURATION";
    // The retry clause counts only as the last words of a header, and its N must be a whole number
    // from 1. A skipped sleep leaves no step. The substitution switch marks every later record
    // with "sub" until it is switched off. A system command may span lines joined by newlines, and
    // its expected lines are trimmed.
    const std::vector<DirectiveCase> cases = {
        {"retry on statement and query",
         "statement ok retry 3 backoff 5s\nINSERT 1\n\nquery I rowsort retry 2 backoff 500ms\n"
         "SELECT 1\n----\n1\n",
         {"1 record [INSERT 1] retry 3/5000ms", "4 record [SELECT 1] 1 retry 2/500ms"}},
        {"retry words not at the end are no clause",
         "statement ok retry 3 backoff 5s x\nINSERT 1\n",
         {"1 record [INSERT 1]"}},
        {"retry without a whole number from 1",
         "statement ok retry 0 backoff 5s\nA\n\nstatement ok retry x backoff 5s\nA\n\n"
         "query I retry 2 backoff soon\nB\n",
         {"1 malformed: " + retryWant, "4 malformed: " + retryWant, "7 malformed: " + retryWant}},
        {"sleep and its malformed variants",
         "sleep 250ms\n\nsleep\n\nsleep 1s 2s\n\nsleep often\n\nsleep 1s\nSELECT 1\n",
         {"1 sleep 250ms", "3 malformed: " + sleepWant, "5 malformed: " + sleepWant,
          "7 malformed: " + sleepWant, "9 malformed: malformed sleep: lines after its header"}},
        {"a skipped sleep is no step, and clears the pending skip",
         "skipif ordwyn\nsleep 1s\n\nstatement ok\nA\n",
         {"4 record [A]"}},
        {"substitution switch",
         "statement ok\nA\n\ncontrol substitution on\n\nstatement ok\nB\n\n"
         "control substitution off\n\nstatement ok\nC\n\ncontrol substitution maybe\n\n"
         "control\n",
         {"1 record [A]", "6 record [B] sub", "11 record [C]",
          "14 malformed: malformed control: want \"control substitution on|off\"",
          "16 malformed: malformed control: want \"control substitution on|off\""}},
        {"loop replaces its variable in SQL and expected values",
         "loop i 0 2\n\nquery I\nSELECT ${i}\n----\n${i}\n\nendloop\n\nstatement ok\nEND\n",
         {"3 (i=0) record [SELECT 0] 0", "3 (i=1) record [SELECT 1] 1", "10 record [END]"}},
        {"foreach and nested loops, an inner name holds its own value",
         "foreach x a b\n\nloop x 5 6\n\nstatement ok\nS ${x}\n\nendloop\n\nstatement ok\n"
         "T ${x}\n\nendloop\n",
         {"5 (x=a, x=5) record [S 5]", "10 (x=a) record [T a]", "5 (x=b, x=5) record [S 5]",
          "10 (x=b) record [T b]"}},
        {"a loop of no values runs nothing", "loop i 3 3\n\nstatement ok\nX\n\nendloop\n", {}},
        {"malformed loops run nothing and fail where they stand",
         "loop i 1\n\nstatement ok\nX\n\nendloop\n\nloop i a 3\n\nendloop\n\nforeach i\n\n"
         "endloop\n\nloop 1x 0 1\n\nendloop\n",
         {"1 malformed: malformed loop: want \"loop NAME START END\" with whole numbers START "
          "and END",
          "8 malformed: malformed loop: want \"loop NAME START END\" with whole numbers START "
          "and END",
          "12 malformed: malformed foreach: want \"foreach NAME VALUE...\"",
          "16 malformed: malformed loop: want \"loop NAME START END\" with whole numbers START "
          "and END"}},
        {"loop without endloop, endloop without loop",
         "endloop\n\nloop i 0 1\n\nstatement ok\nX\n",
         {"1 malformed: endloop without loop", "3 malformed: loop without endloop"}},
        {"a skipped loop runs none of its records",
         "onlyif other\nloop i 0 3\n\nstatement ok\nX\n\nendloop\n\nstatement ok\nY\n",
         {"9 record [Y]"}},
        {"system ok with its expected output",
         "system ok\necho a\necho b\n----\na\n  b  \n\nsystem ok\ntrue\n",
         {"1 system [echo a\necho b] a b", "8 system [true]"}},
        {"malformed system",
         "system\necho\n\nsystem ok now\necho\n\nsystem ok\n----\nx\n",
         {"1 malformed: malformed system: want \"system ok\" and the command on the lines after "
          "it",
          "4 malformed: malformed system: want \"system ok\" and the command on the lines after "
          "it",
          "7 malformed: malformed system: want \"system ok\" and the command on the lines after "
          "it"}},
    };
    // Each case reads its script on its own, so directives in one case do not affect the next.
    for (const DirectiveCase& c : cases)
        EXPECT_EQ(read(c.script), c.want) << c.name;
}

// The clause goes before the header's words are read: an error pattern or a label before it
// stays the header's.
TEST(DirectivesTest, TheRetryClauseIsTakenOffTheHeader) {
    // The clause comes off the end first, so "no such table" stays the error pattern and "lbl"
    // stays the label.
    auto sc = loadText("x.test",
                       "statement error no such table retry 2 backoff 1s\nA\n\n"
                       "query I rowsort lbl retry 3 backoff 500ms\nB\n----\n1\n");
    ASSERT_TRUE(sc.has_value());
    ASSERT_EQ(sc->steps.size(), 2u);
    EXPECT_EQ(sc->steps[0].record.header, "statement error no such table");
    EXPECT_EQ(sc->steps[1].record.header, "query I rowsort lbl");
    EXPECT_EQ(sc->steps[1].record.label, "lbl");
    EXPECT_EQ(sc->steps[1].record.sortMode, SortMode::RowSort);
}

// With "ordwyn-v2" added to the engines, onlyif ordwyn-v2 keeps A and skipif ORDWYN-V2 drops B, so
// the names match without regard to case; onlyif ordwyn-v3 drops C.
TEST(DirectivesTest, LabelsAreFurtherEngineNames) {
    ReadOptions opts;
    opts.engines.push_back("ordwyn-v2");
    auto sc = loadText("x.test",
                       "onlyif ordwyn-v2\nstatement ok\nA\n\nskipif ORDWYN-V2\n"
                       "statement ok\nB\n\nonlyif ordwyn-v3\nstatement ok\nC\n",
                       opts);
    ASSERT_TRUE(sc.has_value());
    EXPECT_EQ(steps(*sc), std::vector<std::string>{"2 record [A]"});
}

// Included files, each written into a folder of its own.
class IncludeTest : public ::testing::Test {
  protected:
    // The include root is the resolved temp folder, so files inside it count as within the run.
    // trusted lets one test read a file outside it. Included files are listed after the steps,
    // relative to the temp folder.
    std::vector<std::string> run(bool trusted = true) {
        ReadOptions opts;
        opts.trusted = trusted;
        opts.includeRoots = {includeRootOf(dir_.path())};
        auto sc = loadScript(dir_.path() + "/main.test", opts);
        if (!sc) return {"error: " + sc.error().text()};
        std::vector<std::string> out = steps(*sc);
        for (const IncludedFile& f : sc->included)
            out.push_back("included " + std::string(f.path).substr(dir_.path().size() + 1));
        return out;
    }
    // realpath resolves links in the temp folder's path so the root compares with resolved include
    // paths; if it fails, the path is used as given.
    static std::string includeRootOf(const std::string& p) {
        char buf[4096];
        return ::realpath(p.c_str(), buf) != nullptr ? std::string(buf) : p;
    }
    std::string write(const std::string& rel, const std::string& text) {
        return dir_.write(rel, text);
    }
    // Removes every copy of the temp folder prefix, so the expected lines hold no machine-specific
    // path.
    std::string strip(std::string s) const {
        for (std::size_t at; (at = s.find(dir_.path() + "/")) != std::string::npos;)
            s.erase(at, dir_.path().size() + 1);
        return s;
    }
    testing::TempDir dir_;
};

// Included records stand at main's include line, with the file and line they were written on.
// Includes resolve from the including file's folder, as with "../shared". C has "sub" but D does
// not, so a switch made inside an included file does not carry out of it. The glob reads its
// matches in name order, and the included files are listed in the order they were read.
TEST_F(IncludeTest, RecordsOfIncludedFilesStandInPlace) {
    write("main.test",
          "statement ok\nA\n\ninclude parts/one.part\n\nstatement ok\nD\n\n"
          "control substitution on\n\ninclude parts/w*.part\n\nstatement ok\nE\n");
    write("parts/one.part", "statement ok\nB\n\ninclude ../shared/two.part\n");
    write("shared/two.part", "control substitution on\n\nstatement ok\nC\n\nhash-threshold 8\n");
    write("parts/wb.part", "statement ok\nW2\n");
    write("parts/wa.part", "statement ok\nW1\n");
    // This one does not match "w*.part", so NO never appears.
    write("parts/wc.txt", "statement ok\nNO\n");
    std::vector<std::string> got = run();
    for (std::string& s : got)
        s = strip(s);
    EXPECT_EQ(got, (std::vector<std::string>{"1 record [A]", "4 parts/one.part:1 record [B]",
                                             "4 shared/two.part:3 record [C] sub", "6 record [D]",
                                             "11 parts/wa.part:1 record [W1]",
                                             "11 parts/wb.part:1 record [W2]", "13 record [E] sub",
                                             "included parts/one.part", "included shared/two.part",
                                             "included parts/wa.part", "included parts/wb.part"}));
}

// The loop includes pb then pa, in the order foreach gives its values. ${n} is replaced both in
// the include path and in the included SQL, so "A ${n}" becomes "A a".
TEST_F(IncludeTest, LoopValuesNameIncludedFiles) {
    write("main.test", "foreach n b a\n\ninclude p${n}.part\n\nendloop\n");
    write("pa.part", "statement ok\nA ${n}\n");
    write("pb.part", "statement ok\nB\n");
    std::vector<std::string> got = run();
    for (std::string& s : got)
        s = strip(s);
    EXPECT_EQ(got, (std::vector<std::string>{"3 pb.part:1 (n=b) record [B]",
                                             "3 pa.part:1 (n=a) record [A a]", "included pb.part",
                                             "included pa.part"}));
}

// Each failure is reported at the include line that failed. A cycle is caught at the file that
// closes it (b.part:1), and a file including itself is caught the same way. In the deep chain, d0
// to d15 are read and the include of d16 fails.
TEST_F(IncludeTest, FailuresMakeTheScriptUnreadable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"include missing.part\n",
         "main.test:1: include missing.part: open missing.part: no such "
         "file or directory"},
        {"statement ok\nA\n\ninclude *.nothing\n",
         "main.test:4: include *.nothing: no file matches "
         "*.nothing"},
        {"include\n", "main.test:1: malformed include: want \"include PATH\""},
        {"include a.part b.part\n", "main.test:1: malformed include: want \"include PATH\""},
        {"include cyc/a.part\n",
         "cyc/b.part:1: include cyc/a.part: include cycle: the file is "
         "already being read"},
        {"include self.part\n",
         "self.part:1: include self.part: include cycle: the file is "
         "already being read"},
        {"include deep/d0.part\n", "deep/d15.part:1: include deep/d16.part: nested deeper than 16"},
    };
    write("cyc/a.part", "include b.part\n");
    write("cyc/b.part", "include a.part\n");
    write("self.part", "include self.part\n");
    // Twenty files, so the chain runs past the limit; each include names the next file in the same
    // folder.
    for (int i = 0; i < 20; ++i)
        write("deep/d" + std::to_string(i) + ".part",
              "include d" + std::to_string(i + 1) + ".part\n");
    for (const auto& [script, want] : cases) {
        write("main.test", script);
        const std::vector<std::string> got = run();
        // Any failure leaves one "error:" line and no steps.
        ASSERT_EQ(got.size(), 1u) << script;
        EXPECT_EQ(strip(got[0]), "error: " + want) << script;
    }
}

TEST_F(IncludeTest, SkippedIncludesAreNotReadAndOutsideFilesNeedTrust) {
    testing::TempDir outside;
    const std::string far = outside.write("far.part", "statement ok\nFAR\n");
    // The skipped include's file is never opened, so its missing file is no error. The other
    // include names an absolute path in a second temp folder.
    write("main.test", "skipif ordwyn\ninclude missing.part\n\ninclude " + far + "\n");
    // Trusted: one record and its included-file line.
    EXPECT_EQ(run(true).size(), 2u);
    const std::vector<std::string> refused = run(false);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("is outside the folders of the run (include it with -trusted)"),
              std::string::npos)
        << refused[0];
}

// One text and the result wanted after substitution.
struct SubCase {
    std::string text;
    std::string want;  // "!NAME": fails on NAME
};

TEST(SubstitutionTest, NamesDefaultsAndEscapes) {
    // EMPTY is set but empty, which is not the same as unset; __DATABASE__ shows that underscores
    // are allowed at the start of a name.
    const VariableLookup lookup = [](std::string_view n) -> std::optional<std::string> {
        if (n == "A") return "x";
        if (n == "EMPTY") return "";
        if (n == "__DATABASE__") return "db_1";
        if (n == "A1_b") return "y";
        return std::nullopt;
    };
    // A bare name runs over letters, digits and underscores, so "$A1_b.$A" stops at the dot.
    // "${N:d}" falls back to d only when N is unset. "$1", "$$", "\" not before "$", and malformed
    // forms such as "${A", "${1x}" and "${A-x}" are left as written. "\$" becomes "$" and is not
    // substituted.
    const std::vector<SubCase> cases = {
        {"SELECT $A", "SELECT x"},
        {"SELECT ${A}B", "SELECT xB"},
        {"$A1_b.$A", "y.x"},
        {"'$EMPTY'", "''"},
        {"${UNSET:dflt} ${A:dflt} ${UNSET:}", "dflt x "},
        {"$__DATABASE__", "db_1"},
        {"$UNSET", "!UNSET"},
        {"${UNSET}", "!UNSET"},
        {"SELECT $1, $2", "SELECT $1, $2"},
        {"$$", "$$"},
        {"$$body$$", "$$body$$"},
        {"$$A", "$$A"},
        {"\\$A", "$A"},
        {"\\$tag\\$ x \\$tag\\$", "$tag$ x $tag$"},
        {"a \\ b $", "a \\ b $"},
        {"${A", "${A"},
        {"${1x}", "${1x}"},
        {"${A-x}", "${A-x}"},
        {"$ A", "$ A"},
    };
    for (const SubCase& c : cases) {
        const auto got = substituteVariables(c.text, lookup);
        // A "!" want means the lookup fails, and the error is the unset name alone.
        if (c.want.starts_with('!')) {
            ASSERT_FALSE(got.has_value()) << c.text;
            EXPECT_EQ(got.error(), c.want.substr(1)) << c.text;
        } else {
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, c.want) << c.text;
        }
    }
}

TEST(SubstitutionTest, LoopValuesReplaceOnlyBracedNamesTheLastHolding) {
    const std::vector<LoopValue> values = {{"i", "1"}, {"j", "2"}, {"i", "3"}};
    // Only braced names are replaced: "$i", the unknown "${k}" and the unclosed "${i" stay. Of the
    // two values for i, the later one, 3, wins.
    EXPECT_EQ(replaceLoopValues("t${i}_${j} $i ${k} ${i", values), "t3_2 $i ${k} ${i");
    // nullopt means no name was replaced, whether the text has none or only unknown ones.
    EXPECT_EQ(replaceLoopValues("nothing", values), std::nullopt);
    EXPECT_EQ(replaceLoopValues("${k}", values), std::nullopt);
}

}  // namespace
}  // namespace slt
