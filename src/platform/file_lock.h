#pragma once

#include <string>

#include "base/unit_lock.h"

// The operating system's side of the unit locks, shared by the backends (a
// unit's device node) and the simulator (a lock file per simulated unit).
namespace kestrane::platform {

enum class LockTarget {
    Existing,         // a device node: a missing one is Unlockable
    CreateIfMissing,  // a lock file, created on first use and never removed
};

// Tries once, without waiting, to lock the file at `path` exclusively. The
// lock lives as long as the returned UnitLock, or until the process ends. It
// holds against every other opening of the file, in this process too. For
// InUse, names the holder when the system can tell.
UnitLockAttempt LockFile(const std::string& path, LockTarget target);

// This program, as UnitLockAttempt names a holder.
UnitHolder ThisProcess();

}  // namespace kestrane::platform
