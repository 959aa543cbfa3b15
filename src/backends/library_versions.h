#pragma once

#include <vector>

#include "base/library_version.h"

namespace kestrane {

// hidapi and libusb as loaded at run time (which may differ from the headers built against).
std::vector<LibraryVersion> BackendLibraryVersions();

}  // namespace kestrane
