/*
 * Spawns a program, collects what it prints and measures its wall time, CPU time and time to the
 * first line. RunChild builds the argument and environment arrays through the two helpers, reads
 * the pipe until it closes and only then reaps the child with wait4, which also yields the CPU
 * usage. If the pipe or the spawn fails, it returns early with the reason in error and the exit
 * status still -1.
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kestrane::bench {
namespace {

// The pointers refer into texts, so the strings must outlive the spawn call unchanged; the closing
// null ends the array as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& added) {
    std::vector<std::string> all;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        // Names are compared up to the equals sign, so an added PATH=/x drops the inherited PATH
        // but keeps PATHEXT.
        for (const std::string& extra : added) replaced = replaced || extra.substr(0, extra.find('=')) == name;
        if (!replaced) all.push_back(text);
    }
    all.insert(all.end(), added.begin(), added.end());
    return all;
}

}  // namespace

ChildRun RunChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    ChildRun run;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        run.error = std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The duplicate does not inherit close-on-exec, so the child keeps its standard output while
    // the original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = EnvironmentWith(options.environment);
    auto argPointers = Pointers(arguments);
    auto envPointers = Pointers(environment);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argPointers[0], &actions, nullptr, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        run.error = argv[0] + ": " + std::strerror(spawned);
        return run;
    }
    char buffer[4096];
    // End of file comes only once every write end is closed, which is why this process closed its
    // own after spawning. Draining before the wait keeps a child with much output from blocking on
    // a full pipe.
    for (;;) {
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(got));
        // The time is that of the read that brought the first newline; output without one leaves
        // firstLine empty.
        if (!run.firstLine && run.output.find('\n') != std::string::npos) {
            run.firstLine =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        }
    }
    ::close(pipeEnds[0]);
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    run.cpu = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    run.wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace kestrane::bench
