#pragma once

#include "device/session.h"

namespace kestrane {

// Wipes the first flash block of each region: the .img start, the parameter
// block and the .bit start, in one flash sequence.
Outcome Erase(Session& session);

}  // namespace kestrane
