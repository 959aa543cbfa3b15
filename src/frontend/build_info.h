#pragma once

#include <string_view>

namespace kestrane::frontend {

// The project's version, e.g. "0.1.0".
std::string_view BuildVersion();
// `git describe` of the source tree when it was configured, e.g. "v0.1.0-3-g1a2b3c4d5e6f-dirty";
// empty when the build did not come from a git checkout.
std::string_view BuildRevision();

}  // namespace kestrane::frontend
