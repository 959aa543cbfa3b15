#pragma once

#include <string>

namespace kestrane {

// "ETIMEDOUT (110)"; the bare number for one this table does not know.
std::string ErrnoName(int error);
// "ETIMEDOUT" alone; empty for a number the table does not know.
std::string ErrnoSymbol(int error);

// A trace records the error number of the system it was made on: Linux's
// ETIMEDOUT (which the simulator uses everywhere) or Windows' WAIT_TIMEOUT.
bool IsRecordedTimeOut(int error);

}  // namespace kestrane
