// sqllogictest: runs sqllogictest scripts against a server and reports every failure.

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/interrupt.h"
#include "driver/options.h"
#include "driver/run.h"

namespace {

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null, before anything else opens a
// file: otherwise the first file opened (the failure log) would take the place of standard
// output and receive the terminal's text.
void fillStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// The run's only state that a signal handler reaches: the first stop signal's number, the
// pipe that wakes whatever waits for a call in flight, and the text that a second signal
// writes before it ends the process.
std::atomic<int> firstSignal{0};
int wakeWrite = -1;
std::atomic<const char*> exitNote{nullptr};

// The first SIGINT, SIGTERM or SIGHUP asks the run to end as a finished run does; a second one
// writes the exit note, if there is one, and ends the process at once, with the first one's
// status.
void onStopSignal(int signo) {
    int none = 0;
    if (firstSignal.compare_exchange_strong(none, signo)) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeWrite, &byte, 1);
        return;
    }
    if (const char* note = exitNote.load()) {
        for (std::size_t left = std::strlen(note); left > 0;) {
            const ssize_t n = ::write(2, note, left);
            if (n <= 0) break;
            note += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    ::_exit(128 + firstSignal.load());
}

// Installs the handlers; the interrupt that the run watches.
slt::Interrupt watchStopSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return {};
    wakeWrite = fds[1];
    struct sigaction sa {};
    sa.sa_handler = &onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // Under nohup a closed terminal is not a reason to stop: an ignored SIGHUP stays ignored.
    struct sigaction hup {};
    if (::sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN) {
        ::sigaction(SIGHUP, &sa, nullptr);
    }
    return slt::Interrupt(&firstSignal, fds[0], &exitNote);
}

}  // namespace

int main(int argc, char** argv) {
    fillStandardDescriptors();
    const slt::Interrupt interrupt = watchStopSignals();
    // Output that cannot be written (a closed pipe) is lost; the run and its log go on.
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string_view program = argc > 0 ? argv[0] : "sqllogictest";
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Configuration comes from the command line, but for the convention that a non-empty
    // NO_COLOR asks for no colour.
    slt::Options defaults;
    const char* noColor = std::getenv("NO_COLOR");
    defaults.color = noColor == nullptr || *noColor == '\0';
    int status = slt::runCommandLine(program, args, defaults, interrupt);
    curl_global_cleanup();
    // An interrupted run ends with the signal's status, unless the command line was wrong.
    if (interrupt.raised() && status != 2) status = 128 + interrupt.signal();
    return status;
}
