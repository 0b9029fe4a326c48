// sqllogictest: runs sqllogictest scripts against a server and reports every failure.

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    fillStandardDescriptors();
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
    const int status = slt::runCommandLine(program, args, defaults);
    curl_global_cleanup();
    return status;
}
