#pragma once

#include <string>

#include "base/wide_text.h"

namespace kestrane::win32test {

// The program the tests drive, as the build names it.
inline std::wstring ToolkitPath() { return win32::WideFromUtf8(KESTRANE_TOOLKIT_PATH); }

inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace kestrane::win32test
