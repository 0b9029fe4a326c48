/*
 * Runs one shell command for a system record, bounded by a deadline and by the run's interrupt.
 * spawnShell starts /bin/sh -c in its own process group, with stdout and stderr on pipes.
 * runShellCommand polls both pipes and the interrupt's wake descriptor, keeping at most a capped
 * amount of each stream. It kills the group when time runs out or the interrupt is raised, then
 * reaps the shell to learn how it ended.
 */
#include "driver/shell_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/error.h"
#include "common/fd.h"
#include "report/format.h"

extern char** environ;

namespace slt {

namespace {

// Output kept of a command: more is read and dropped, so the command never blocks on a pipe.
constexpr std::size_t kMaxOut = 16u << 20;

struct Pipe {
    UniqueFd read, write;
};

bool makePipe(Pipe& p) {
    int fds[2];
    // Close-on-exec keeps the child from inheriting the pipe ends; the dup2 actions give it only
    // the copies on descriptors 1 and 2.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return true;
}

// Spawns the shell; its pid, or -1 with errno set.
pid_t spawnShell(const std::string& command, const Pipe& out, const Pipe& err) {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&fa, err.write.get(), 2);
    // Process group 0 makes the child lead a new group, so kill(-pid) below also reaches whatever
    // the shell started.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    // The child starts with no signal blocked and every signal at its default action, whatever the
    // runner set for itself.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, "/bin/sh", &fa, &attr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // posix_spawn returns its error code rather than setting errno.
        errno = rc;
        return -1;
    }
    return pid;
}

// Reads what is there; false at the end of the stream.
bool drain(int fd, std::string& into, std::size_t keep) {
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read cut off by a signal or finding nothing keeps the stream open; any other read error
    // ends it.
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    const auto got = static_cast<std::size_t>(n);
    if (into.size() < keep) into.append(buf, std::min(got, keep - into.size()));
    return true;
}

}  // namespace

CommandResult runShellCommand(const std::string& command, std::chrono::nanoseconds timeout,
                              const Interrupt& interrupt) {
    CommandResult r;
    Pipe out, err;
    if (!makePipe(out) || !makePipe(err)) {
        r.notStarted = errnoText(errno);
        return r;
    }
    const pid_t pid = spawnShell(command, out, err);
    if (pid < 0) {
        r.notStarted = errnoText(errno);
        return r;
    }
    // The parent's write ends must be closed, or the read ends would never see end of stream.
    out.write.reset();
    err.write.reset();
    using Steady = std::chrono::steady_clock;
    const auto until = Steady::now() + timeout;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        if (interrupt.raised() || Steady::now() >= until) {
            // killed marks only the deadline. An interrupt also kills the group but leaves killed
            // false, so the shell's signal is then reported.
            r.killed = !interrupt.raised();
            r.deadline = durationText(timeout);
            ::kill(-pid, SIGKILL);
            break;
        }
        // Rounding up makes a remainder under one millisecond still wait 1 ms instead of spinning;
        // each wait is also capped at one second.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Steady::now());
        pollfd p[3] = {{outOpen ? out.read.get() : -1, POLLIN, 0},
                       {errOpen ? err.read.get() : -1, POLLIN, 0},
                       {interrupt.wakeFd(), POLLIN, 0}};
        if (::poll(p, 3, static_cast<int>(std::min<std::int64_t>(left.count(), 1000))) < 0 &&
            errno != EINTR)
            break;
        if (outOpen && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            outOpen = drain(out.read.get(), r.out, kMaxOut);
        if (errOpen && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            errOpen = drain(err.read.get(), r.err, kShownErrBytes);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status) && !r.killed) r.signal = WTERMSIG(status);
    return r;
}

}  // namespace slt
