// Loaded into a program under test with LD_PRELOAD: the Nth fsync of a file
// whose path ends in KESTRANE_FAIL_FSYNC_OF fails with EIO
// (KESTRANE_FAIL_FSYNC_AT=N), after its data went to the file, as a failing
// disk's does. Every other call is the system's own.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> calls{0};

bool NamesTheFile(int fd, const char* ending) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    const std::size_t endingLength = std::strlen(ending);
    return static_cast<std::size_t>(length) >= endingLength &&
           std::strcmp(path + length - static_cast<ssize_t>(endingLength), ending) == 0;
}

}  // namespace

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const Fsync system = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    const char* ending = std::getenv("KESTRANE_FAIL_FSYNC_OF");
    const char* at = std::getenv("KESTRANE_FAIL_FSYNC_AT");
    if (ending != nullptr && at != nullptr && NamesTheFile(fd, ending) && ++calls == std::atoi(at)) {
        errno = EIO;
        return -1;
    }
    return system(fd);
}
