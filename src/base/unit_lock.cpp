/*
 * Words the in-use message: with neither a program name nor a positive pid it says "another
 * program"; a pid alone gives "a program (pid 42)".
 */
#include "base/unit_lock.h"

namespace kestrane {

std::string InUseMessage(const std::string& unit, const std::optional<UnitHolder>& holder) {
    if (!holder || (holder->program.empty() && holder->pid <= 0)) return unit + " is in use by another program";
    std::string by = holder->program.empty() ? "a program" : holder->program;
    if (holder->pid > 0) by += " (pid " + std::to_string(holder->pid) + ")";
    return unit + " is in use by " + by;
}

}  // namespace kestrane
