#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/file_path.h"
#include "base/result.h"

namespace kestrane {

// A firmware or parameter file opened for reading: only a regular file counts,
// so a folder of that name is "not existing" and a FIFO never blocks the tool.
// The error names the file and why it did not open.
struct OpenedFile {
    std::ifstream stream;
    std::uint64_t size = 0;
};
Result<OpenedFile> OpenRegularFile(const std::string& utf8Path);

}  // namespace kestrane
