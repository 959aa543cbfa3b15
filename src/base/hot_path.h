#pragma once

// Marks a function that runs once per exchange with a unit. The compiler
// places all of them side by side (.text.hot), so one exchange runs through
// a page or two of the program's code rather than one page per source file:
// where each system call empties the TLB, as under emulation, every page
// touched between two calls costs a page walk. Never inlined: folded into a
// caller that runs once per file, a loop would sit in that caller's page, and
// a hot function's own failure texts belong in a cold helper for the same reason.
#if defined(__GNUC__)
#define KESTRANE_HOT_PATH [[gnu::hot, gnu::noinline]]
#else
#define KESTRANE_HOT_PATH
#endif
