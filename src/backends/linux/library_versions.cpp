/*
 * Asks each library for its version through its own call and pairs the text with its name.
 */
#include "backends/library_versions.h"

#include <hidapi/hidapi.h>
#include <libusb.h>

namespace kestrane {
namespace {

std::string LibusbVersion() {
    const libusb_version* version = libusb_get_version();
    // The rc suffix is empty for a release, so 1, 0, 26 and 11724 give "1.0.26.11724".
    return std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
           std::to_string(version->micro) + "." + std::to_string(version->nano) + version->rc;
}

}  // namespace

std::vector<LibraryVersion> BackendLibraryVersions() {
    return {{"hidapi", hid_version_str()}, {"libusb", LibusbVersion()}};
}

}  // namespace kestrane
