#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace slt::testing {

// Where a started program's standard descriptors go: a descriptor of the test process
// (duplicated onto it), a file opened by path, or /dev/null.
struct SpawnStream {
    int fd = -1;       // used when >= 0
    std::string path;  // else opened (created and emptied for output) when not empty
};

struct SpawnOptions {
    std::string cwd;  // the current directory when empty
    SpawnStream in, out, err;
};

// Starts `exe` with `args` through posix_spawn: nothing runs in the child between the fork
// and the exec, so a test process with threads of its own (fake servers) can start programs
// safely. Returns the child's pid; throws when it cannot be started.
pid_t spawnProgram(const std::string& exe, const std::vector<std::string>& args,
                   const SpawnOptions& opts = {});

}  // namespace slt::testing
