#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kestrane::testing {

// Another process that holds an exclusive flock on `path` (created when
// missing) until Release or Kill: a unit in use by some other program. The
// child makes only system calls, so forking a threaded test is safe.
class LockHolderProcess {
public:
    explicit LockHolderProcess(const std::string& path) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
        const char* file = path.c_str();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);  // else the child's own copy keeps the pipe from ending
            const int fd = ::open(file, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
            const char locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
            (void)!::write(ready[1], &locked, 1);
            char byte = 0;
            (void)!::read(release[0], &byte, 1);  // returns when the test closes its end, or ends
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        releaseFd_ = release[1];
        char locked = 0;
        held_ = pid_ > 0 && ::read(ready[0], &locked, 1) == 1 && locked == 1;
        ::close(ready[0]);
    }
    ~LockHolderProcess() { Release(); }
    LockHolderProcess(const LockHolderProcess&) = delete;
    LockHolderProcess& operator=(const LockHolderProcess&) = delete;

    bool Held() const { return held_; }
    int Pid() const { return pid_; }

    // The holder ends normally, and its lock with it.
    void Release() { End(false); }
    // The holder dies without a chance to unlock anything.
    void Kill() { End(true); }

private:
    void End(bool kill) {
        if (pid_ <= 0) return;
        if (kill) ::kill(pid_, SIGKILL);
        ::close(releaseFd_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    int pid_ = -1;
    int releaseFd_ = -1;
    bool held_ = false;
};

}  // namespace kestrane::testing
