#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/file_path.h"

namespace kestrane::testing {

// A new, empty folder in `base` named "<prefix>-<random>", made only if no
// such folder exists yet (as mkdtemp does, on every system). Empty when none
// could be made.
inline std::filesystem::path MakeScratchFolder(const std::filesystem::path& base, const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / (prefix + "-" + std::to_string(random() % 1000000000));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) return candidate;
        if (error) return {};
    }
    return {};
}

// A scratch folder per test, removed afterwards; in the system's temporary
// folder unless a test needs another `base`. One that cannot be made stops
// the test.
class ScratchFolder {
public:
    ScratchFolder() : ScratchFolder(std::filesystem::temp_directory_path()) {}
    explicit ScratchFolder(const std::filesystem::path& base) : path_(MakeScratchFolder(base, "kestrane-test")) {
        if (path_.empty()) throw std::runtime_error("cannot make a scratch folder in " + base.string());
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // `name` is UTF-8 on every system.
    std::filesystem::path operator/(const std::string& name) const { return path_ / FilePathFromUtf8(name); }
    // A file in the folder as the core names files: UTF-8 text.
    std::string File(const std::string& name) const { return Utf8FromFilePath(*this / name); }

private:
    std::filesystem::path path_;
};

}  // namespace kestrane::testing
