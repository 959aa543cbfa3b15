#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace kestrane {

// Where a file of the firmware set goes and what is erased for it.
struct FirmwareFilePlan {
    std::uint32_t size = 0;         // the whole size: larger files are refused
    std::uint32_t firstBlock = 0;   // flash block of the flash address
    std::uint32_t eraseBlocks = 0;  // two more than the file's whole 64 KiB blocks,
                                    // stopping short of the parameter block
    std::uint32_t dataBlocks = 0;   // one more than the file's whole 512-byte blocks
};

// Refuses a file of 4 GiB or more (its size does not fit the header's 32
// bits), one whose data would reach the parameter block at 0x070000, and one
// whose erase would pass flash block 255 (the index is one byte and would
// wrap onto block 0). An erase that would only touch the parameter block is
// cut short instead, since the file's data ends before it. The error says why
// the file may not be written there.
Result<FirmwareFilePlan> PlanFirmwareFile(const std::string& path, std::uint64_t size, std::uint32_t flashAddress);

}  // namespace kestrane
