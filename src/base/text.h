#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrane {

// Bytes as lower-case hex digits, two per byte, nothing between them.
std::string HexBytes(std::span<const std::uint8_t> bytes);

// A log text as one line: the blanks and line breaks it carries at either end
// dropped, and each line break inside it turned into a space.
std::string WithoutLineBreaks(std::string_view text);

// Text from outside (a unit's product or serial, a device path, a trace) as
// it may be shown on a terminal: every byte of a control character (C0, DEL,
// and the C1 range U+0080 to U+009F) and of anything that is not UTF-8 is
// written as \xNN, so the text cannot move the cursor, recolour the screen
// or end a line. Tabs stay where a table uses them as separators.
enum class Tabs { Escape, Keep };
std::string TerminalText(std::string_view text, Tabs tabs = Tabs::Escape);
// The same, added to the end of `out`.
void AppendTerminalText(std::string& out, std::string_view text, Tabs tabs = Tabs::Escape);

}  // namespace kestrane
