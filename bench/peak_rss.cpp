// kestrane-bench-peak-rss PROGRAM [ARGS...]: runs the program and, once it
// has ended, prints "peak-rss-kib N" (its RSS high-water mark) as the last
// line of standard output; exits with the program's status.
//
// A child started straight from the benchmark, which holds a lot of memory,
// would report the benchmark's high-water mark as its own; forked from this
// small process, the mark starts near nothing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kestrane-bench-peak-rss PROGRAM [ARGS...]\n");
        return 2;
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return 1;
    }
    std::printf("peak-rss-kib %ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
