#pragma once

#include <string>
#include <string_view>

namespace kestrane {

// What the operation log box shows for its raw text, as the old edit control
// showed it: a carriage return followed by a line feed breaks the line and is
// kept; a lone CR or LF shows nothing and is left out. Edit controls that
// break lines at lone ones too (wine's) then show what the old one did.
std::string LogDisplayText(std::string_view raw);

}  // namespace kestrane
