#pragma once

// Windows only: the system's UTF-16 text as the core's UTF-8, and back.

#include <string>
#include <string_view>

namespace kestrane::win32 {

// Text that is not valid on one side becomes U+FFFD on the other, so a bad
// name never stops a conversion.
std::string Utf8FromWide(std::wstring_view wide);
std::wstring WideFromUtf8(std::string_view utf8);

}  // namespace kestrane::win32
