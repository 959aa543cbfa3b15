#pragma once

#include <string_view>

namespace kestrane::line_view {

// The view's one page, its script and its style, built into the program so
// that it needs no files beside it. The script fills the page from /state
// and puts every value in as text.
std::string_view PageHtml();
std::string_view PageScript();
std::string_view PageStyle();

}  // namespace kestrane::line_view
