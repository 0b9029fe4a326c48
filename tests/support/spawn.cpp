/*
 * Starts a child program through posix_spawn. The argument list is built with the program path
 * first. Each of descriptors 0, 1 and 2 is pointed, as a queued file action, at a test-process
 * descriptor, a file opened by path, or /dev/null. The chdir is queued before the opens, so a
 * relative path is opened inside the new directory.
 */
#include "support/spawn.h"

#include <fcntl.h>
#include <spawn.h>

#include <stdexcept>

extern char** environ;

namespace slt::testing {

namespace {

// Output targets are created and emptied with mode 0644, and input is opened read-only. A stream
// with fd -1 and an empty path goes to /dev/null.
void route(posix_spawn_file_actions_t& fa, const SpawnStream& s, int target, bool output) {
    if (s.fd >= 0) {
        posix_spawn_file_actions_adddup2(&fa, s.fd, target);
        return;
    }
    const std::string& path = s.path.empty() ? std::string("/dev/null") : s.path;
    const int flags = output ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    posix_spawn_file_actions_addopen(&fa, target, path.c_str(), flags, 0644);
}

}  // namespace

pid_t spawnProgram(const std::string& exe, const std::vector<std::string>& args,
                   const SpawnOptions& opts) {
    // The strings in store own the buffers that argv points into, so store must outlive the
    // posix_spawn call. argv ends with the null pointer that exec needs.
    std::vector<std::string> store = {exe};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
    route(fa, opts.in, 0, false);
    route(fa, opts.out, 1, true);
    route(fa, opts.err, 2, true);
    pid_t pid = -1;
    // The child inherits the test process's environment. The file actions are destroyed whether or
    // not the spawn succeeded.
    const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("posix_spawn " + exe + " failed");
    return pid;
}

}  // namespace slt::testing
