#include "firmware/firmware_plan.h"

#include <algorithm>

#include "base/hex_text.h"
#include "protocol/command_codes.h"
#include "protocol/command_report.h"
#include "protocol/flash_layout.h"

namespace kestrane {
namespace {

constexpr std::uint64_t kLargestFileSize = 0xFFFFFFFFu;
constexpr std::uint32_t kLastFlashBlock = 255;
constexpr std::uint32_t kDataBlockSize = static_cast<std::uint32_t>(kPayloadSize);
constexpr std::uint32_t kParameterBlockEnd = kParameterFlashAddress + kFlashBlockSize;

std::string Hex6(std::uint32_t value) { return HexText(value, 6, HexLetters::Upper); }

std::string SizeText(const std::string& path, std::uint64_t size) {
    return path + " (" + std::to_string(size) + " bytes)";
}

// The first size whose data blocks would reach `limit` when written from `address`.
std::uint64_t FirstSizeReaching(std::uint32_t address, std::uint32_t limit) {
    const std::uint64_t room = limit - address;
    return room / kDataBlockSize * kDataBlockSize;
}

}  // namespace

Result<FirmwareFilePlan> PlanFirmwareFile(const std::string& path, std::uint64_t size, std::uint32_t flashAddress) {
    if (size > kLargestFileSize) {
        return Fail(SizeText(path, size) +
                    " is too large: a firmware file must be smaller than 4 GiB (4294967296 bytes)");
    }
    FirmwareFilePlan plan;
    plan.size = static_cast<std::uint32_t>(size);
    plan.firstBlock = flashAddress / kFlashBlockSize;
    plan.eraseBlocks = plan.size / kFlashBlockSize + 2;
    plan.dataBlocks = plan.size / kDataBlockSize + 1;

    const std::uint64_t dataEnd = std::uint64_t{flashAddress} + std::uint64_t{plan.dataBlocks} * kDataBlockSize;
    const bool dataReachesParameters = flashAddress < kParameterBlockEnd && dataEnd > kParameterFlashAddress;
    if (dataReachesParameters) {
        std::string why =
            SizeText(path, size) + " would overwrite the parameter block at " + Hex6(kParameterFlashAddress);
        if (flashAddress < kParameterFlashAddress) {
            why += ": written at " + Hex6(flashAddress) + " a file must be smaller than " +
                   std::to_string(FirstSizeReaching(flashAddress, kParameterFlashAddress)) + " bytes";
        }
        return Fail(why);
    }
    // The old count erases up to two blocks past the data; those may be the
    // parameter block, which the file itself never touches.
    if (plan.firstBlock < kParameterFlashBlock) {
        plan.eraseBlocks = std::min<std::uint32_t>(plan.eraseBlocks, kParameterFlashBlock - plan.firstBlock);
    }
    const std::uint32_t lastBlock = plan.firstBlock + plan.eraseBlocks - 1;
    if (lastBlock > kLastFlashBlock) {
        return Fail(SizeText(path, size) + " does not fit in the flash: written at " + Hex6(flashAddress) +
                    " it needs flash blocks " + std::to_string(plan.firstBlock) + " to " + std::to_string(lastBlock) +
                    ", and the last block is " + std::to_string(kLastFlashBlock));
    }
    return plan;
}

}  // namespace kestrane
