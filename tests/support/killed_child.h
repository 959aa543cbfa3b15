#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::testing {

// Runs `argv` (the program first) in `folder` as a child process with its
// standard error silenced, and hands each line of its standard output to
// `eachLine` with the child's pid, until the child closes it. Returns the
// exit status, or minus the signal that ended the child.
inline int RunChildReading(const std::filesystem::path& folder, std::vector<std::string> argv,
                           const std::function<void(std::string_view line, pid_t child)>& eachLine) {
    int output[2];
    if (::pipe(output) != 0) return -1;
    std::vector<char*> arguments;
    for (std::string& argument : argv) arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::close(output[0]);
        if (::chdir(folder.c_str()) != 0) ::_exit(99);
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
        ::execv(arguments[0], arguments.data());
        ::_exit(98);
    }
    ::close(output[1]);
    FILE* lines = ::fdopen(output[0], "r");
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, lines) != nullptr) eachLine(buffer, child);
    std::fclose(lines);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// As RunChildReading; the first line for which `killAt` says true gets the
// child a SIGKILL, as a power cut or an operator's kill -9 would.
inline int RunChildKilledAt(const std::filesystem::path& folder, std::vector<std::string> argv,
                            const std::function<bool(std::string_view line)>& killAt) {
    bool killed = false;
    return RunChildReading(folder, std::move(argv), [&](std::string_view line, pid_t child) {
        if (!killed && killAt(line)) {
            ::kill(child, SIGKILL);
            killed = true;
        }
    });
}

}  // namespace kestrane::testing
