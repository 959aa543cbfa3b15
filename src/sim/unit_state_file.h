#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace kestrane::sim {

inline constexpr std::size_t kSimFlashSize = 16u * 1024u * 1024u;

// What a simulated unit keeps between runs besides its flash.
struct UnitRecord {
    std::string product;
    std::string serial;
    int resets = 0;
    std::map<int, std::map<int, int>> i2c;  // chip -> register -> value
    std::vector<std::string> violations;
    std::uint32_t imageSize = 0;

    bool operator==(const UnitRecord&) const = default;
};

struct UnitFiles {
    std::string flashPath;
    std::string recordPath;
    // Locked by a program that works on the unit; kept (an empty file), since
    // the lock, not the file, says the unit is in use.
    std::string lockPath;
};

// What a state file looked like when last read or written here, to tell
// whether another program has saved the unit since.
struct FileStamp {
    bool exists = false;
    std::int64_t modified = 0;
    std::uintmax_t size = 0;

    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& path);

UnitFiles UnitFilesIn(const std::string& stateDir, int unitIndex);

// The record in the file, over `defaults` for what it does not hold; the
// defaults alone when there is no file (a unit seen for the first time). An
// error names the file.
Result<UnitRecord> LoadUnitRecord(const std::string& path, UnitRecord defaults);
// The saved flash; empty when there is no file.
Result<std::vector<std::uint8_t>> LoadUnitFlash(const std::string& path);

// Each goes through a temporary file and a rename, so a crash never leaves
// a half-written state file behind.
Result<void> SaveUnitRecord(const std::string& path, const UnitRecord& record);
Result<void> SaveUnitFlash(const std::string& path, std::span<const std::uint8_t> flash);

}  // namespace kestrane::sim
