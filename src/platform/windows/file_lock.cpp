/*
 * Takes an exclusive lock on a file without waiting, and names the running process. LockFile opens
 * the file, locks it and passes the open handle to a HandleLock, so the lock lasts as long as that
 * object. A refusal comes back as the in-use status or as an errno value.
 */
#include <windows.h>

#include <cerrno>

#include "base/wide_text.h"
#include "platform/file_lock.h"

namespace kestrane::platform {
namespace {

// Closing the handle, or the process ending, frees the byte-range lock.
class HandleLock final : public UnitLock {
public:
    explicit HandleLock(HANDLE handle) : handle_(handle) {}
    ~HandleLock() override { ::CloseHandle(handle_); }
    HandleLock(const HandleLock&) = delete;
    HandleLock& operator=(const HandleLock&) = delete;

private:
    const HANDLE handle_;
};

int ErrnoFor(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED: return EACCES;
        default: return EIO;
    }
}

}  // namespace

UnitLockAttempt LockFile(const std::string& path, LockTarget target) {
    UnitLockAttempt attempt;
    // Sharing everything lets a rival open the file too, so the contest is settled by the lock
    // below, not by the open.
    const HANDLE handle = ::CreateFileW(
        win32::WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, target == LockTarget::CreateIfMissing ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        attempt.error = ErrnoFor(::GetLastError());
        return attempt;
    }
    // Zero offsets with a length of 1 lock the byte at offset 0. Windows can lock past the end, so
    // an empty new file works.
    OVERLAPPED whole{};
    if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        attempt.status = UnitLockAttempt::Status::Locked;
        attempt.lock = std::make_unique<HandleLock>(handle);
        return attempt;
    }
    // Read before CloseHandle, which may overwrite the last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    // Windows does not tell who holds a byte-range lock.
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
        attempt.status = UnitLockAttempt::Status::InUse;
    } else {
        attempt.error = ErrnoFor(error);
    }
    return attempt;
}

UnitHolder ThisProcess() {
    wchar_t module[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring name(module, length);
    // With no separator, npos + 1 wraps to 0 and the whole name stays.
    name = name.substr(name.find_last_of(L"\\/") + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, L".exe") == 0) name.resize(name.size() - 4);
    return UnitHolder{win32::Utf8FromWide(name), static_cast<int>(::GetCurrentProcessId())};
}

}  // namespace kestrane::platform
