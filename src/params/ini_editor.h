#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kestrane {

struct IniAssignment {
    std::string_view key;
    std::string value;  // UTF-8, exactly as it is to stand in the file
};

// Sets keys of one section in the bytes of an INI file as other tools write
// them, and returns the new bytes. Only the values that change are rewritten:
// every other byte stays as it was (comments, blank lines, lines without '=',
// other sections, key order, spacing, line endings, a byte-order mark and the
// encoding: 8-bit, UTF-8 or UTF-16 with its mark). Section and key names
// match without regard to ASCII case, only a section's first header counts,
// a key standing twice is changed where it first stands (where the reader
// takes it from), a key that is missing is
// added after the section's last entry, a missing section at the end. Empty
// input gives a new 8-bit file with CR LF line endings.
std::string SetIniValues(std::string_view fileBytes, std::string_view section,
                         std::span<const IniAssignment> assignments);

// A value as the profile functions return it: one pair of enclosing quotes,
// double or single, removed.
std::string_view UnquotedIniValue(std::string_view value);

// The text with every later header of `section`, and the lines under it,
// left out: readers take a section from where it first stands and never
// look at a second one of the same name (matched without regard to case).
std::string WithoutRepeatedSections(std::string_view text, std::string_view section);

}  // namespace kestrane
