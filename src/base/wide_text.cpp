#ifdef _WIN32

#include "base/wide_text.h"

#include "base/unicode.h"

// wchar_t is a UTF-16 code unit on Windows, so the system's text goes
// through the core's one codec and is replaced as all other text is.
namespace kestrane::win32 {

std::string Utf8FromWide(std::wstring_view wide) { return Utf16ToUtf8(std::u16string(wide.begin(), wide.end())); }

std::wstring WideFromUtf8(std::string_view utf8) {
    const std::u16string utf16 = Utf8ToUtf16(utf8);
    return std::wstring(utf16.begin(), utf16.end());
}

}  // namespace kestrane::win32

#endif
