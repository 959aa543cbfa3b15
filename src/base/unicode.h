#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The core keeps text as UTF-8; the unit's buffers, the old tool's counts and
// Windows hold UTF-16. These are the one set of conversions between them.
//
// Ill-formed input never stops a conversion: it becomes U+FFFD, one for each
// maximal subpart of an ill-formed sequence, as Unicode recommends. A
// maximal subpart is the longest start of a well-formed sequence that the
// input holds (at least one byte), so a character cut short ("\xE6\x8D")
// gives one U+FFFD, and a byte that can start nothing (0xC0, 0xFF, a stray
// continuation byte) gives one of its own. In UTF-16 each unpaired surrogate
// is one U+FFFD; in UTF-32 each value that is no character's (a surrogate,
// or above U+10FFFF).
namespace kestrane {

// One step through UTF-8 text: the character at the start of `text` (not
// empty), or U+FFFD for the maximal subpart of the ill-formed sequence there.
struct Utf8Step {
    char32_t codePoint = 0;
    std::size_t length = 0;  // the bytes taken, at least one
    bool wellFormed = false;
};
Utf8Step DecodeUtf8(std::string_view text);

// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
std::string Utf32ToUtf8(std::u32string_view utf32);

// The text with every ill-formed sequence replaced.
std::string ValidUtf8(std::string_view bytes);

// Length of the text in UTF-16 code units (a character outside the BMP
// counts two, a replaced sequence one).
std::size_t Utf16Length(std::string_view utf8);

// The longest prefix of at most maxUnits UTF-16 code units that ends on a
// character boundary, so no surrogate pair or UTF-8 sequence is split.
// Counted as Utf16Length counts.
std::string TruncateToUtf16Units(std::string_view utf8, std::size_t maxUnits);

// Bytes of a UTF-16 file body as code units, in the byte order given; a last odd byte is dropped.
std::u16string Utf16Units(std::string_view bytes, bool bigEndian);

}  // namespace kestrane
