#include <windows.h>

#include <string>

#include "base/wide_text.h"
#include "platform/code_page.h"

namespace kestrane::platform {
namespace {

// The code pages for which WideCharToMultiByte takes no flags and no default
// character (its documentation lists them); every other one is asked not to
// map a character to a look-alike and to say when it used its default.
bool TakesNoFlags(unsigned number) {
    return number == 42 || number == 50220 || number == 50221 || number == 50222 || number == 50225 ||
           number == 50227 || number == 50229 || number == 54936 || number == 65000 || number == 65001 ||
           (number >= 57002 && number <= 57011);
}

class Win32CodePage final : public CodePage {
public:
    explicit Win32CodePage(unsigned number) : number_(number) {}

    unsigned Number() const override { return number_; }

    std::optional<std::string> Decode(std::string_view bytes) const override {
        if (bytes.empty()) return std::string();
        const int size = static_cast<int>(bytes.size());
        const int units = ::MultiByteToWideChar(number_, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
        if (units <= 0) return std::nullopt;
        std::wstring wide(static_cast<std::size_t>(units), L'\0');
        ::MultiByteToWideChar(number_, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), units);
        return win32::Utf8FromWide(wide);
    }

    std::optional<std::string> Encode(std::string_view utf8) const override {
        if (utf8.empty()) return std::string();
        const std::wstring wide = win32::WideFromUtf8(utf8);
        const int units = static_cast<int>(wide.size());
        const bool plain = TakesNoFlags(number_);
        const DWORD flags = plain ? 0 : WC_NO_BEST_FIT_CHARS;
        BOOL usedDefault = FALSE;
        BOOL* usedDefaultOut = plain ? nullptr : &usedDefault;
        const int size = ::WideCharToMultiByte(number_, flags, wide.data(), units, nullptr, 0, nullptr, usedDefaultOut);
        if (size <= 0 || usedDefault) return std::nullopt;
        std::string bytes(static_cast<std::size_t>(size), '\0');
        ::WideCharToMultiByte(number_, flags, wide.data(), units, bytes.data(), size, nullptr, usedDefaultOut);
        if (usedDefault) return std::nullopt;
        // Pages without the default-character report can still lose a character: only a round trip tells.
        if (plain && Decode(bytes) != std::optional<std::string>(std::string(utf8))) return std::nullopt;
        return bytes;
    }

private:
    const unsigned number_;
};

}  // namespace

unsigned SystemAnsiCodePage() { return ::GetACP(); }

Result<std::unique_ptr<CodePage>> OpenCodePage(unsigned number) {
    if (number > 65535 || !::IsValidCodePage(number)) {
        return Fail("code page " + std::to_string(number) + " is not installed on this system");
    }
    return std::unique_ptr<CodePage>(std::make_unique<Win32CodePage>(number));
}

}  // namespace kestrane::platform
