#pragma once

// A throw-away PostgreSQL cluster of a test's own (scripts/pg-cluster.sh), for tests that
// restart, stop or shut down the server and must not disturb the shared one.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace slt::testing {

class PrivateCluster {
  public:
    PrivateCluster() {
        // The server runs as another OS user, which must reach the cluster's folder.
        ::chmod(tmp_.path().c_str(), 0755);
        dir_ = tmp_.path() + "/cluster";
        const auto r = run({"start", dir_});
        started_ = r.status == 0;
        log_ = r.out + r.err;
        const std::string key = "SLT_PG_PORT=";
        if (const auto at = r.out.find(key); at != std::string::npos) {
            port_ = std::atoi(r.out.c_str() + at + key.size());
        }
    }
    ~PrivateCluster() { run({"stop", dir_}); }
    PrivateCluster(const PrivateCluster&) = delete;
    PrivateCluster& operator=(const PrivateCluster&) = delete;

    bool started() const { return started_ && port_ > 0; }
    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    const std::string& log() const { return log_; }
    RunResult restart() const { return run({"restart", dir_}); }

    // The process id of the running server's postmaster, or 0.
    pid_t postmasterPid() const {
        std::ifstream in(dir_ + "/postmaster.pid");
        long pid = 0;
        in >> pid;
        return in ? static_cast<pid_t>(pid) : 0;
    }

  private:
    static RunResult run(const std::vector<std::string>& args) {
        return runProgram(std::string(SLT_SOURCE_DIR) + "/scripts/pg-cluster.sh", args, "",
                          std::chrono::seconds(300));
    }

    TempDir tmp_;
    std::string dir_;
    bool started_ = false;
    int port_ = 0;
    std::string log_;
};

}  // namespace slt::testing
