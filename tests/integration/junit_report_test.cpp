// The JUnit report of the built program, read back with an XML parser: every state of a
// script, names, SQL and answers full of markup, control bytes and invalid UTF-8, and the
// report file's life from start-up to the end of the run.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/quote.h"
#include "support/support.h"

namespace slt::testing {
namespace {

const std::string kPython = "/usr/bin/python3";

// Prints the report as the parser reads it: the suite's counts, then one line per test case
// with its name, the element inside it (or "passed"), that element's message and text; the
// texts as hex of their UTF-8 bytes ("-" when empty), so that every byte can be compared.
const std::string kReadReport = R"py(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "testsuites", root.tag
suites = list(root)
assert len(suites) == 1 and suites[0].tag == "testsuite", suites
suite = suites[0]
assert suite.get("name") == "sqllogictest"
float(suite.get("time"))
h = lambda t: (t or "").encode("utf-8").hex() or "-"
print("suite", suite.get("tests"), suite.get("failures"), suite.get("errors"), suite.get("skipped"))
for case in suite:
    assert case.tag == "testcase" and case.get("classname") == "sqllogictest", case.attrib
    float(case.get("time"))
    inner = list(case)
    assert len(inner) <= 1, inner
    if not inner:
        print("case", h(case.get("name")), "passed", "-", "-")
    else:
        print("case", h(case.get("name")), inner[0].tag, h(inner[0].get("message")), h(inner[0].text))
)py";

std::string hex(const std::string& s) {
    if (s.empty()) return "-";
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct ReportCase {
    std::string name, element, message, text;
    bool operator==(const ReportCase&) const = default;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << "{" << c.name << " " << c.element << " " << c.message << " " << c.text << "}";
}

struct Report {
    std::string counts;  // "tests failures errors skipped"
    std::vector<ReportCase> cases;
};

// The report at `path` as Python's XML parser reads it; a failed parse fails the test.
Report parseReport(const std::string& path) {
    if (::access(kPython.c_str(), X_OK) != 0) {
        ADD_FAILURE() << kPython << " is needed to read the report";
        return {};
    }
    const RunResult r = runProgram(kPython, {"-c", kReadReport, path});
    EXPECT_EQ(r.status, 0) << r.err;
    Report rep;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "suite") {
            std::getline(words >> std::ws, rep.counts);
        } else {
            ReportCase c;
            words >> c.name >> c.element >> c.message >> c.text;
            rep.cases.push_back(c);
        }
    }
    return rep;
}

ReportCase passed(const std::string& name) {
    return {hex(name), "passed", "-", "-"};
}
ReportCase failed(const std::string& name, const std::string& message, const std::string& text) {
    return {hex(name), "failure", hex(message), hex(text)};
}
ReportCase error(const std::string& name, const std::string& message) {
    return {hex(name), "error", hex(message), "-"};
}
ReportCase skipped(const std::string& name, const std::string& message = "") {
    return {hex(name), "skipped", hex(message), "-"};
}

const std::string kFffd = "\uFFFD";
// Markup, a carriage return, control bytes, U+FFFF and invalid UTF-8.
const std::string kNasty = "<&>\"' \r\x01\x1f \xef\xbf\xbf \xff\xc3";
const std::string kNastyInXml = "<&>\"' \r" + kFffd + kFffd + " " + kFffd + " " + kFffd + kFffd;

// Answers "NASTY" with a value full of what XML cannot hold as it is, every statement with
// success, and "FAIL" with an error.
FakeServer nastyServer() {
    return FakeServer([](const httplib::Request& req, httplib::Response& res) {
        std::string body = "{}";
        if (req.body.find("NASTY") != std::string::npos) {
            body =
                R"({"rows":[["<&>\"' \r\u0001\u001f \uffff )" + std::string("\xff\xc3") + R"("]]})";
        } else if (req.body.find("FAIL") != std::string::npos) {
            body = R"({"error":{"code":"E","message":"bad <&> input"}})";
        }
        res.set_content(body, "application/json");
    });
}

// Scripts in every state, named in run-list order.
const std::string kWeird = "t/c_<&\"'>\x01\xff.test";
const std::string kWeirdInXml = "t/c_<&\"'>" + kFffd + kFffd + ".test";
void writeScripts(const TempDir& d) {
    d.write("t/a_pass.test", "statement ok\nCREATE TABLE t(a INT)\n\nstatement ok\nSELECT 1\n");
    d.write("t/b_fail.test",
            "statement ok\nSELECT 1\n\nquery T nosort\nSELECT 'NASTY'\n----\nx\n\n"
            "statement ok\nFAIL\n");
    d.write(kWeird, "statement ok\nSELECT '" + kNasty + "' AS FAIL\n\nstatement ok\nSELECT 2\n");
    d.write("t/d_unreadable.test", "statement ok\nSELECT 1\n\n" + std::string(70000, 'x') + "\n");
    d.write("t/e_skipped.test", "skipif ordwyn\nstatement ok\nSELECT 1\n");
    d.write("t/f_empty.test", "");
}

TEST(JUnitReport, EveryStateReadByAnXmlParser) {
    FakeServer server = nastyServer();
    TempDir d;
    writeScripts(d);
    const RunResult r =
        runRunner({"-url", server.url(), "-dir", "t", "-junit", "out/junit.xml"}, d.path());
    // The report's folder must exist: it is not created.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("cannot create JUnit report: open out/junit.xml.tmp."));
    EXPECT_TRUE(r.err.ends_with(": no such file or directory\n")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(server.bodies().empty());  // nothing ran

    std::filesystem::create_directory(d.path() + "/out");
    const RunResult run =
        runRunner({"-url", server.url(), "-dir", "t", "-junit", "out/junit.xml"}, d.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error in t/d_unreadable.test: line scanner: token too long\n");
    const std::string log = readFile(d.path() + "/sqllogictest-failures.log");
    const std::string failB =
        "FAIL t/b_fail.test:4: result mismatch\n    want: [x]\n    got:  [" + kNasty + "]\n" +
        oneValueDiff("x", quote(kNasty)) +
        "     SQL: SELECT 'NASTY'\n"
        "FAIL t/b_fail.test:9: expected ok, got error: bad <&> input\n     SQL: FAIL\n";
    const std::string failC = "FAIL " + kWeird + ":1: expected ok, got error: bad <&> input\n" +
                              "     SQL: SELECT '" + kNasty + "' AS FAIL\n";
    ASSERT_EQ(log, failB + failC);  // the report holds these, as XML can

    auto inXml = [](std::string s) {
        for (const auto& [from, to] : {std::pair{kNasty, kNastyInXml}, {kWeird, kWeirdInXml}}) {
            for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p))
                s.replace(p, from.size(), to);
        }
        return s;
    };
    const Report rep = parseReport(d.path() + "/out/junit.xml");
    EXPECT_EQ(rep.counts, "6 2 1 2");
    const std::vector<ReportCase> want = {
        passed("t/a_pass.test"),
        failed("t/b_fail.test", "2 of 3 records failed", inXml(failB)),
        failed(kWeirdInXml, "1 of 2 records failed", inXml(failC)),
        error("t/d_unreadable.test", "line scanner: token too long"),
        skipped("t/e_skipped.test"),
        skipped("t/f_empty.test"),
    };
    EXPECT_EQ(rep.cases, want);
    // Nothing is left beside the report.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(d.path() + "/out"))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"junit.xml"});
}

TEST(JUnitReport, ScriptsAfterAStopAreNotRun) {
    FakeServer server = nastyServer();
    TempDir d;
    writeScripts(d);
    const RunResult r =
        runRunner({"-url", server.url(), "-dir", "t", "-junit", "j.xml", "-stop"}, d.path());
    EXPECT_EQ(r.status, 1);
    const Report rep = parseReport(d.path() + "/j.xml");
    EXPECT_EQ(rep.counts, "6 1 0 4");
    // The diff shows the value quoted: only printable ASCII, the same in XML.
    const std::string failB = "FAIL t/b_fail.test:4: result mismatch\n    want: [x]\n    got:  [" +
                              kNastyInXml + "]\n" + oneValueDiff("x", quote(kNasty)) +
                              "     SQL: SELECT 'NASTY'\n";
    const std::vector<ReportCase> want = {
        passed("t/a_pass.test"),
        failed("t/b_fail.test", "1 of 2 records failed", failB),
        skipped(kWeirdInXml, "not run"),
        skipped("t/d_unreadable.test", "not run"),
        skipped("t/e_skipped.test", "not run"),
        skipped("t/f_empty.test", "not run"),
    };
    EXPECT_EQ(rep.cases, want);
}

// Every way the run ends before or after its scripts leaves no temporary file behind.
TEST(JUnitReport, TemporaryFileNeverLeftBehind) {
    const std::string unreachable = "http://127.0.0.1:9";
    TempDir d;
    d.write("t/a.test", "# nothing to run\n");
    ::mkdir((d.path() + "/dir.xml").c_str(), 0755);
    struct Run {
        std::vector<std::string> args;
        int status;
        std::string err;
    } runs[] = {
        {{"-dir", "missing", "-junit", "r.xml"}, 1, "no .test files found in missing\n"},
        // The target is a folder: the run goes on, the report cannot be renamed into place.
        {{"-dir", "t", "-junit", "dir.xml"},
         1,
         "cannot write JUnit report: rename dir.xml: is a directory\n"},
        {{"-dir", "t", "-junit", "r.xml"}, 0, ""},
    };
    for (const auto& c : runs) {
        std::vector<std::string> args = {"-url", unreachable, "-log", ""};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runRunner(args, d.path());
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.err, c.err);
        for (const auto& e : std::filesystem::directory_iterator(d.path())) {
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos)
                << e.path() << " after " << c.args[1];
        }
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(d.path() + "/r.xml"));
}

}  // namespace
}  // namespace slt::testing
