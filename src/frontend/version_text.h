#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/library_version.h"

namespace kestrane::frontend {

// What `--version` prints, one "name: value" line each after the first: the
// program and its version, the revision it was built from, then hidapi,
// libusb and the front end's own libraries (`extra`) as loaded at run time.
// No trailing line break.
std::string VersionText(std::string_view program, const std::vector<LibraryVersion>& extra);

}  // namespace kestrane::frontend
