#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrane {

// One of Windows' ANSI code pages (1252, 932, 1251, ...), converted by the
// system's own converter: parameter files that the Windows profile functions
// wrote hold their text in one of them.
class CodePage {
public:
    virtual ~CodePage() = default;

    // The code page's Windows number.
    virtual unsigned Number() const = 0;

    // The bytes as UTF-8; nothing when they hold a byte or sequence that is
    // no character of this code page.
    virtual std::optional<std::string> Decode(std::string_view bytes) const = 0;

    // The UTF-8 text in this code page; nothing when a character has no
    // exact spelling in it (never a substitute such as "?").
    virtual std::optional<std::string> Encode(std::string_view utf8) const = 0;
};

}  // namespace kestrane
