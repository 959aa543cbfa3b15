#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kestrane {

// A UTF-8 path as the platform's file functions want it (wide on Windows).
std::filesystem::path FilePathFromUtf8(const std::string& utf8);

// A firmware or parameter file opened for reading: only a regular file counts,
// so a folder of that name is "not existing" and a FIFO never blocks the tool.
struct OpenedFile {
    std::ifstream stream;
    std::uint64_t size = 0;
};
std::optional<OpenedFile> OpenRegularFile(const std::string& utf8Path);

}  // namespace kestrane
