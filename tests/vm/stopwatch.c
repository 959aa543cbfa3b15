/* stopwatch PROGRAM [ARGS...]: runs the program and prints its wall clock
 * as "elapsed-us N" on standard error; exits with its status. */
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const long long start = now_us();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0) return 1;
    fprintf(stderr, "elapsed-us %lld\n", now_us() - start);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
