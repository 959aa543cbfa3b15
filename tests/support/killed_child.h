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
// standard error silenced, and reads its standard output line by line; the
// first line for which `killAt` says true gets the child a SIGKILL, as a
// power cut or an operator's kill -9 would. Returns the exit status, or
// minus the signal that ended the child.
inline int RunChildKilledAt(const std::filesystem::path& folder, std::vector<std::string> argv,
                            const std::function<bool(std::string_view line)>& killAt) {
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
    bool killed = false;
    while (std::fgets(buffer, sizeof buffer, lines) != nullptr) {
        if (!killed && killAt(buffer)) {
            ::kill(child, SIGKILL);
            killed = true;
        }
    }
    std::fclose(lines);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kestrane::testing
