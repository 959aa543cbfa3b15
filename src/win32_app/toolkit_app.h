#pragma once

#include "win32_app/windows_api.h"

#include <string>
#include <vector>

namespace kestrane::win32app {

// What `kestrane-toolkit.exe --version` prints.
std::string ToolkitVersionText();

// Reads the options (UTF-8, the program's name first), sets up the hardware
// (attached or simulated) and runs the dialog until it closes. Returns the
// process's exit status: 0 after the dialog closed, 1 when the hardware could
// not be set up, 2 for a usage error.
int RunToolkit(HINSTANCE instance, const std::vector<std::string>& arguments);

}  // namespace kestrane::win32app
