#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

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

}  // namespace kestrane::testing
