#include "firmware/firmware_file.h"

#include <system_error>

namespace kestrane {

std::optional<OpenedFile> OpenRegularFile(const std::string& utf8Path) {
    if (utf8Path.empty()) return std::nullopt;
    const std::filesystem::path path = FilePathFromUtf8(utf8Path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    OpenedFile file;
    file.stream.open(path, std::ios::binary);
    if (!file.stream.is_open()) return std::nullopt;
    // The size of the file now open, not of whatever the name meant a moment ago.
    file.stream.seekg(0, std::ios::end);
    const std::streamoff end = file.stream.tellg();
    file.stream.seekg(0, std::ios::beg);
    if (end < 0 || !file.stream) return std::nullopt;
    file.size = static_cast<std::uint64_t>(end);
    return file;
}

}  // namespace kestrane
