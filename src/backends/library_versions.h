#pragma once

#include <string>
#include <vector>

namespace kestrane {

// A library the tool runs on, with the version actually loaded.
struct LibraryVersion {
    std::string name;
    std::string version;
};

// hidapi and libusb as loaded at run time (which may differ from the headers built against).
std::vector<LibraryVersion> BackendLibraryVersions();

}  // namespace kestrane
