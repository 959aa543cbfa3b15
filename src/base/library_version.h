#pragma once

#include <string>

namespace kestrane {

// A library the tool runs on, with the version actually loaded.
struct LibraryVersion {
    std::string name;
    std::string version;
};

}  // namespace kestrane
