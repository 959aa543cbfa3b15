#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kestrane {

// The program that holds a unit, as far as the system can tell.
struct UnitHolder {
    std::string program;
    int pid = 0;
};

// Held while it lives. The system also drops it when the process ends, however
// it ends, so no lock outlives the program that took it.
class UnitLock {
public:
    virtual ~UnitLock() = default;
};

struct UnitLockAttempt {
    enum class Status {
        Locked,      // `lock` holds the unit
        InUse,       // another program (or another operation of this one) holds it
        Unlockable,  // the unit cannot be opened to lock it; its open will fail and say why
    };
    Status status = Status::Unlockable;
    std::unique_ptr<UnitLock> lock;
    std::optional<UnitHolder> holder;  // set for InUse when the system can tell
    int error = 0;                     // errno for Unlockable
};

// "<unit> is in use by <program> (pid N)", or "... by another program".
std::string InUseMessage(const std::string& unit, const std::optional<UnitHolder>& holder);

}  // namespace kestrane
