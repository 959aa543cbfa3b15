/*
 * Builds the argument list from the system's wide command line on Windows, and from `argv`
 * elsewhere or when that split fails.
 */
#include "frontend/command_line.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include "base/wide_text.h"
#endif

namespace kestrane::frontend {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        std::vector<std::string> arguments;
        arguments.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) arguments.push_back(win32::Utf8FromWide(wide[i]));
        // The shell hands the strings over in one block, so this single call releases them all.
        LocalFree(wide);
        return arguments;
    }
#endif
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace kestrane::frontend
