#pragma once

#include <cstdlib>
#include <memory>

#include "platform/code_page.h"

namespace kestrane::testing {

// The system's converter for a Windows code page; every system these tests
// run on has the ones they use.
inline std::unique_ptr<CodePage> OpenCodePageOrDie(unsigned number) {
    Result<std::unique_ptr<CodePage>> opened = platform::OpenCodePage(number);
    if (!opened) std::abort();
    return std::move(*opened);
}

// Western European Windows' ANSI code page, the default where the system has none.
inline const CodePage& Windows1252() {
    static const std::unique_ptr<CodePage> page = OpenCodePageOrDie(1252);
    return *page;
}

}  // namespace kestrane::testing
