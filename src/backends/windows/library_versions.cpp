#include "backends/library_versions.h"

namespace kestrane {

// The Windows backends use only the system's own libraries (SetupAPI, the
// HID class driver, WinUSB), which come with Windows' version.
std::vector<LibraryVersion> BackendLibraryVersions() { return {}; }

}  // namespace kestrane
