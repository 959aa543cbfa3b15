#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrane::station {

// SHA-256 in lower-case hex, as sha256sum prints it, so a record can be
// checked against the files on the line's server with standard tools.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

struct FileDigest {
    std::uint64_t size = 0;
    std::string sha256;
};

struct FileDigestResult {
    std::optional<FileDigest> digest;
    std::string error;  // why the file could not be read, when no digest
};

// Reads the file in pieces, so a 14 MiB .bit costs no 14 MiB of memory.
FileDigestResult DigestFile(const std::string& path);

}  // namespace kestrane::station
