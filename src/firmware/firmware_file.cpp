#include "firmware/firmware_file.h"

#include <cerrno>
#include <system_error>

namespace kestrane {

Result<OpenedFile> OpenRegularFile(const std::string& utf8Path) {
    if (utf8Path.empty()) return Fail(ENOENT, "no file was chosen");
    const std::filesystem::path path = FilePathFromUtf8(utf8Path);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // Told in the system's generic words, so that every platform says the same.
    if (!std::filesystem::exists(status)) return SystemFailure(ENOENT, utf8Path);
    if (!std::filesystem::is_regular_file(status)) return Fail(utf8Path + ": not a regular file");
    OpenedFile file;
    errno = 0;
    file.stream.open(path, std::ios::binary);
    if (!file.stream.is_open()) return SystemFailure(errno != 0 ? errno : EACCES, utf8Path);
    // The size of the file now open, not of whatever the name meant a moment ago.
    file.stream.seekg(0, std::ios::end);
    const std::streamoff end = file.stream.tellg();
    file.stream.seekg(0, std::ios::beg);
    if (end < 0 || !file.stream) return SystemFailure(EIO, utf8Path);
    file.size = static_cast<std::uint64_t>(end);
    return file;
}

}  // namespace kestrane
