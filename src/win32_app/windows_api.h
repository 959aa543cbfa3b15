#pragma once

// windows.h for the window's code. Its Yield() macro, a leftover of 16-bit
// Windows, would rewrite the core's Timeline::Yield.
#include <windows.h>
#undef Yield
