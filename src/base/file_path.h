#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrane {

// A UTF-8 path as the platform's file functions want it (wide on Windows).
// Never throws: on Windows, bytes that are not UTF-8 become U+FFFD, which
// names no file.
std::filesystem::path FilePathFromUtf8(std::string_view utf8);

// A path as UTF-8 text, as the core keeps paths (on Windows, a lone surrogate
// in a name becomes U+FFFD).
std::string Utf8FromFilePath(const std::filesystem::path& path);

// std::fopen for a path of any platform (the C library's own takes narrow
// text, which Windows reads in its ANSI code page). `mode` is that of
// std::fopen; "wbx" creates the file and fails when it exists. errno tells why
// it failed.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

}  // namespace kestrane
