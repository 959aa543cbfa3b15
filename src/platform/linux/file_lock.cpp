#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/file_lock.h"

namespace kestrane::platform {
namespace {

// flock locks belong to the open file, so closing the descriptor (or the
// process ending) frees them; nothing is left behind that could go stale.
class FlockLock final : public UnitLock {
public:
    explicit FlockLock(int fd) : fd_(fd) {}
    ~FlockLock() override { ::close(fd_); }
    FlockLock(const FlockLock&) = delete;
    FlockLock& operator=(const FlockLock&) = delete;

private:
    const int fd_;
};

std::string FirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// argv[0] without its folder: /proc/PID/comm cuts names at 15 characters
// ("kestrane-toolki"), so it is only the fallback.
std::string ProgramOf(int pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
    std::string argv0;
    std::getline(cmdline, argv0, '\0');
    if (!argv0.empty()) return argv0.substr(argv0.find_last_of('/') + 1);
    return FirstLine(proc + "/comm");
}

// A line of /proc/locks: "7: FLOCK  ADVISORY  WRITE 4242 00:05:1234 0 EOF",
// device numbers in hex. Lines of waiters ("7: -> FLOCK ...") have no holder.
std::optional<int> FlockHolderPid(const std::string& line, const struct stat& file) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, where;
    int pid = 0;
    if (!(fields >> number >> kind >> advisory >> access >> pid >> where) || kind != "FLOCK") return std::nullopt;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) return std::nullopt;
    if (major != ::major(file.st_dev) || minor != ::minor(file.st_dev) || inode != file.st_ino) return std::nullopt;
    return pid;
}

std::optional<UnitHolder> FlockHolder(int fd) {
    struct stat file {};
    if (::fstat(fd, &file) != 0) return std::nullopt;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        if (const std::optional<int> pid = FlockHolderPid(line, file); pid && *pid > 0) {
            return UnitHolder{ProgramOf(*pid), *pid};
        }
    }
    return std::nullopt;
}

bool TryFlock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

}  // namespace

UnitLockAttempt LockFile(const std::string& path, LockTarget target) {
    UnitLockAttempt attempt;
    // Read-only is enough to lock, and is all a unit's node grants some users.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (target == LockTarget::CreateIfMissing ? O_CREAT : 0);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        attempt.error = errno;
        return attempt;
    }
    bool locked = TryFlock(fd);
    if (!locked && errno != EWOULDBLOCK) {
        attempt.error = errno;
        ::close(fd);
        return attempt;
    }
    if (!locked) {
        attempt.holder = FlockHolder(fd);
        // Freed between the two looks: take it after all.
        locked = !attempt.holder && TryFlock(fd);
    }
    if (!locked) {
        attempt.status = UnitLockAttempt::Status::InUse;
        ::close(fd);
        return attempt;
    }
    attempt.status = UnitLockAttempt::Status::Locked;
    attempt.lock = std::make_unique<FlockLock>(fd);
    attempt.holder.reset();
    return attempt;
}

UnitHolder ThisProcess() {
    const int pid = static_cast<int>(::getpid());
    return UnitHolder{ProgramOf(pid), pid};
}

}  // namespace kestrane::platform
