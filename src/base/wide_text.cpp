/*
 * Converts between UTF-16 and UTF-8 with two system calls each way: the first, given no buffer,
 * returns the size, and the second fills a string of that size.
 */
#ifdef _WIN32

#include "base/wide_text.h"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace kestrane::win32 {

std::string Utf8FromWide(std::wstring_view wide) {
    if (wide.empty()) return {};
    // A UTF-16 unit becomes at most three UTF-8 bytes, so a quarter of the int range keeps the
    // byte count within int.
    const int units = static_cast<int>(std::min<std::size_t>(wide.size(), std::numeric_limits<int>::max() / 4));
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::wstring WideFromUtf8(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int bytes = static_cast<int>(std::min<std::size_t>(utf8.size(), std::numeric_limits<int>::max() / 2));
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, nullptr, 0);
    if (units <= 0) return {};
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, out.data(), units);
    return out;
}

}  // namespace kestrane::win32

#endif
