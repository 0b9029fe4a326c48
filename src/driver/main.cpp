// sqllogictest: runs sqllogictest scripts against a server and reports every failure.

#include <curl/curl.h>

#include <csignal>
#include <string_view>
#include <vector>

#include "driver/run.h"

int main(int argc, char** argv) {
    // Output that cannot be written (a closed pipe) is lost; the run and its log go on.
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string_view program = argc > 0 ? argv[0] : "sqllogictest";
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = slt::runCommandLine(program, args);
    curl_global_cleanup();
    return status;
}
