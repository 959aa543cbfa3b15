#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane {

// The old tool counted and stored text in UTF-16 code units; the core keeps
// UTF-8. These convert between the two. Invalid UTF-8 (and unpaired
// surrogates in UTF-16) become U+FFFD, one per offending byte or unit.

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Length of the text in UTF-16 code units (a character outside the BMP counts two).
std::size_t Utf16Length(std::string_view utf8);

// The longest prefix of at most maxUnits UTF-16 code units that ends on a
// character boundary, so no surrogate pair or UTF-8 sequence is split.
std::string TruncateToUtf16Units(std::string_view utf8, std::size_t maxUnits);

// Bytes of a UTF-16 file body as code units, in the byte order given; a last odd byte is dropped.
std::u16string Utf16Units(std::string_view bytes, bool bigEndian);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view bytes);

}  // namespace kestrane
