/*
 * Test helpers that start child programs and collect their output, manage temporary folders, and
 * run a reference server as a child and an httplib server in the test process. They also pick
 * apart the runner's terminal output. runProgram and RefServer start children through spawnProgram
 * with close-on-exec pipes: the duplicated write ends reach the child, and the parent closes its
 * own copies so that end-of-file arrives when the child is done. The output readers key on the
 * runner's exact labels, spacing and colour sequences.
 */
#include "support/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include "support/spawn.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace slt::testing {

namespace fs = std::filesystem;

RunResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& cwd, std::chrono::seconds timeout) {
    // O_CLOEXEC keeps the pipe ends out of the child, except the copies that dup2 puts on
    // descriptors 1 and 2.
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The parent's write ends are closed right after the spawn. Otherwise the read ends would
    // never reach end-of-file and the loop below would not end.
    const pid_t pid = spawnProgram(
        exe, args, {.cwd = cwd, .in = {}, .out = {outPipe[1], ""}, .err = {errPipe[1], ""}});
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    RunResult r;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // open counts the read ends not yet at end-of-file. Reading goes on after a kill, so anything
    // written before the kill is still gathered.
    int open = 2;
    char buf[65536];
    bool killed = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Past the deadline the child is killed exactly once, and poll then waits a second at a
        // time until both pipes close. Before that, each wait is the time left capped at a second:
        // with 2500 ms left, the wait is 1000 ms.
        if (left.count() <= 0 && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        const int n =
            ::poll(fds, 2, killed ? 1000 : static_cast<int>(std::min<long>(left.count(), 1000)));
        // EINTR just loops again. Any other poll error stops reading with what was gathered so
        // far.
        if (n < 0 && errno != EINTR) break;
        for (auto& f : fds) {
            // POLLHUP and POLLERR are read as well, because only a read returning 0 or less marks
            // a stream closed.
            if (f.fd < 0 || (f.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t got = ::read(f.fd, buf, sizeof buf);
            if (got <= 0) {
                ::close(f.fd);
                f.fd = -1;
                --open;
                continue;
            }
            (f.fd == outPipe[0] ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
        }
    }
    // waitpid reaps the child in every case. A death by signal is reported as 128 plus the signal
    // number, so SIGKILL gives 137.
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

RunResult runRunner(const std::vector<std::string>& args, const std::string& cwd) {
    return runProgram(SLT_BINARY, args, cwd);
}

// A missing file yields an empty string, because the read fails without throwing.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// mkdtemp fills in the XXXXXX in place and creates the folder. /tmp is used when TMPDIR is unset.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/slt-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // Every filesystem call here reports into ec instead of throwing, so the destructor never
    // throws.
    std::error_code ec;
    // Make every folder writable again so that removal succeeds.
    for (auto it = fs::recursive_directory_iterator(
             path_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinked folders are left alone, so permissions outside the tree are not changed.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& rel, const std::string& content) const {
    const fs::path p = fs::path(path_) / rel;
    // create_directories here has no error_code and throws when it fails.
    fs::create_directories(p.parent_path());
    writeFile(p.string(), content);
    return p.string();
}

// The server is started with "--port 0" ahead of any extra arguments, and its stderr is the test's
// own. Its stdout is read one byte at a time up to the first newline to learn the port.
RefServer::RefServer(const std::vector<std::string>& extraArgs) {
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {"--port", "0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_ = spawnProgram(SLT_REFSERVER, args,
                        {.cwd = "", .in = {}, .out = {outPipe[1], ""}, .err = {2, ""}});
    ::close(outPipe[1]);
    // The server prints "listening on 127.0.0.1:<port>" once it accepts connections.
    std::string line;
    char c;
    pollfd pfd{outPipe[0], POLLIN, 0};
    // Each byte waits at most ten seconds. A timeout, end-of-file or read error stops reading with
    // the line so far.
    while (::poll(&pfd, 1, 10000) > 0 && ::read(outPipe[0], &c, 1) == 1) {
        if (c == '\n') break;
        line.push_back(c);
    }
    ::close(outPipe[0]);
    const auto colon = line.rfind(':');
    if (!line.starts_with("listening on ") || colon == std::string::npos) {
        kill();
        throw std::runtime_error("reference server did not start: " + line);
    }
    port_ = std::stoi(line.substr(colon + 1));
}

RefServer::~RefServer() {
    kill();
}

// SIGTERM is sent first and polled every 20 ms for up to 100 tries, about two seconds, before
// SIGKILL and a blocking wait. Setting pid_ to -1 makes a later call, such as the destructor's, do
// nothing.
void RefServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        ::usleep(20000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
}

FakeServer::FakeServer(Handler handler)
    : server_(std::make_unique<httplib::Server>()), handler_(std::move(handler)) {
    server_->set_keep_alive_max_count(1000000);
    server_->set_tcp_nodelay(true);
    // The body is recorded under mu_ before the test's handler runs, so it is kept whatever the
    // handler does.
    server_->Post("/query", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            bodies_.push_back(req.body);
        }
        handler_(req, res);
    });
    // Binding first yields the port before any serving starts. The wait loop below returns only
    // once the listening thread reports that it is running.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake server could not bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
    // stop() makes listen_after_bind return, which lets the thread be joined.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::vector<std::string> FakeServer::bodies() const {
    std::lock_guard<std::mutex> lock(mu_);
    return bodies_;
}

// This compiles because the returned prvalue is elided: FakeServer can be neither copied nor
// moved. Elision also keeps valid the this pointer captured by the route lambda.
FakeServer acceptingServer() {
    return FakeServer([](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
}

// Only the first match in each body counts. The set drops repeats and sorts the names.
std::set<std::string> namesSent(const FakeServer& server) {
    static const std::regex kName("SELECT '([^']*)'");
    std::set<std::string> names;
    for (const std::string& body : server.bodies()) {
        std::smatch m;
        if (std::regex_search(body, m, kName)) names.insert(m[1]);
    }
    return names;
}

// For example "time:    1m2.5s\n" becomes "time:    <T>\n". A throughput figure with an optional k
// or M and q/s, inside the cyan sequence, becomes <Q>.
std::string maskTimes(const std::string& s) {
    static const std::regex kTime(R"(time:    [0-9hms.]+\n)");
    static const std::regex kThru(R"(thru:    \x1b\[36m[0-9.]*[kM]? ?(q/s)?\x1b\[0m\n)");
    std::string out = std::regex_replace(s, kTime, "time:    <T>\n");
    out = std::regex_replace(out, kThru, "thru:    \x1b[36m<Q>\x1b[0m\n");
    return out;
}

// A last line without a newline still gets one. The kept text starts at the redraw sequence
// itself: "a\r\x1b[Kb" keeps "\r\x1b[Kb".
std::string lastingLines(const std::string& out) {
    std::string kept;
    std::size_t pos = 0;
    while (pos < out.size()) {
        std::size_t nl = out.find('\n', pos);
        if (nl == std::string::npos) nl = out.size();
        std::string line = out.substr(pos, nl - pos);
        // Only the text after the last redraw of a terminal line stays visible.
        const auto redraw = line.rfind("\r\x1b[K");
        if (redraw != std::string::npos) line = line.substr(redraw);
        kept += line + "\n";
        pos = nl + 1;
    }
    return kept;
}

Summary readSummary(const std::string& out) {
    Summary s;
    // The figure starts after the colour sequence, if any, that follows the key.
    auto figureAt = [&out](const std::string& key) -> std::size_t {
        // The leading newline keeps a key from matching in the middle of a line, so a key on the
        // very first line of out is not found. An escape right after the key is skipped through
        // its closing 'm'.
        auto at = out.find("\n" + key);
        if (at == std::string::npos) return std::string::npos;
        at += key.size() + 1;
        if (out.compare(at, 1, "\x1b") == 0) at = out.find('m', at) + 1;
        return at;
    };
    if (const auto p = figureAt("passed:  "); p != std::string::npos) {
        char slash = 0;
        // "12/20" gives passed 12 and total 20. When the character after passed is not a slash,
        // total is set back to -1.
        std::istringstream(out.substr(p)) >> s.passed >> slash >> s.total;
        if (slash != '/') s.total = -1;
    }
    if (const auto f = figureAt("failed:  "); f != std::string::npos)
        s.failed = std::stoll(out.substr(f));
    if (const auto k = figureAt("skipped: "); k != std::string::npos)
        s.skipped = std::stoll(out.substr(k));
    return s;
}

std::vector<std::string> statusLines(const std::string& out) {
    // The lazy first group stops at the padding blanks, and the second takes the red or green
    // text. "[1/2]\x1b[0m a.test   \x1b[32mok\x1b[0m" gives "a.test ok". Matching runs on
    // lastingLines, so only a line's final redraw counts.
    static const std::regex kStatus(R"(\[[0-9]+/[0-9]+\]\x1b\[0m (.*?) +\x1b\[3[12]m(.*)\x1b\[0m)");
    std::vector<std::string> lines;
    std::istringstream in(lastingLines(out));
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, kStatus)) lines.push_back(m[1].str() + " " + m[2].str());
    }
    return lines;
}

std::string oneValueDiff(const std::string& want, const std::string& got) {
    return "      want 1 value, got 1 (1 per row)\n      @@ -1 +1 @@\n      -" + want +
           "\n      +" + got + "\n";
}

// Each entry runs to just past the newline that comes before the next "\nFAIL ". "FAIL a\nx\nFAIL
// b\n" gives "FAIL a\nx\n" and "FAIL b\n". Any text before the first FAIL becomes an entry of its
// own.
std::vector<std::string> logEntries(const std::string& log) {
    std::vector<std::string> entries;
    std::size_t pos = 0;
    while (pos < log.size()) {
        std::size_t next = log.find("\nFAIL ", pos);
        next = next == std::string::npos ? log.size() : next + 1;
        entries.push_back(log.substr(pos, next - pos));
        pos = next;
    }
    return entries;
}

std::optional<PgServer> pgServerFromEnv() {
    const char* host = std::getenv("SLT_PG_HOST");
    const char* port = std::getenv("SLT_PG_PORT");
    // A variable set to an empty value counts as unset.
    if (host == nullptr || port == nullptr || *host == '\0' || *port == '\0') return std::nullopt;
    return PgServer{host, port};
}

std::string corpusPath(const std::string& rel) {
    return rel.empty() ? std::string(SLT_CORPUS_DIR) : std::string(SLT_CORPUS_DIR) + "/" + rel;
}

// Failures go into ec. A missing script or a failed link returns false, possibly after earlier
// scripts were already linked.
bool linkSelectScripts(const TempDir& d) {
    std::error_code ec;
    fs::create_directories(d.path() + "/t", ec);
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "select" + std::to_string(i) + ".test";
        if (!fs::is_regular_file(corpusPath(name), ec)) return false;
        fs::create_symlink(corpusPath(name), d.path() + "/t/" + name, ec);
        if (ec) return false;
    }
    return true;
}

bool corpusPresent() {
    std::error_code ec;
    return fs::is_directory(corpusPath(), ec);
}

}  // namespace slt::testing
