#pragma once

// Marks a function that runs once per exchange with a unit. The compiler
// places all of them side by side (.text.hot), and the link starts that
// section on a page (cmake/hot_text.ld), so one exchange runs through one
// page of the program's code rather than one page per source file:
// where each system call empties the TLB, as under emulation, every page
// touched between two calls costs a page walk. For the same reason a hot
// function's failure texts belong in a cold helper, and a hot loop must not
// be inlined into a caller that runs once per file ([[gnu::noinline]]).
//
// KESTRANE_BOOT_PATH marks a function that runs once per chunk of a boot
// image: those sit together in a page of their own (.text.boot_path), so
// that neither path pushes the other's code onto a second page.
#if defined(__GNUC__)
#define KESTRANE_HOT_PATH [[gnu::hot]]
#else
#define KESTRANE_HOT_PATH
#endif
#if defined(__GNUC__) && defined(__ELF__)
#define KESTRANE_BOOT_PATH [[gnu::section(".text.boot_path")]]
#else
#define KESTRANE_BOOT_PATH
#endif
