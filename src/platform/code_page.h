#pragma once

#include <memory>

#include "base/result.h"
#include "ports/code_page.h"

// The system's side of the ANSI code pages: iconv on Linux, the Win32
// converter on Windows.
namespace kestrane::platform {

// The code page that the system's profile functions write in: GetACP() on
// Windows; elsewhere Windows-1252, the code page of Western European systems.
unsigned SystemAnsiCodePage();

// The converter for Windows code page `number`, or why this system has none.
Result<std::unique_ptr<CodePage>> OpenCodePage(unsigned number);

}  // namespace kestrane::platform
