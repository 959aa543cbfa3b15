#pragma once

#include <cstdint>

namespace kestrane {

// Every command the tool sends to a unit. No other code goes on the wire.
enum class CommandCode : std::uint8_t {
    eftReadStatus = 0x00,
    eftEraseBlock = 0x10,
    eftWriteData = 0x11,
    eftSetFlashAddress = 0x12,
    eftWriteImageHeader = 0x13,
    eftFlashBegin = 0x15,
    eftFlashEnd = 0x16,
    eftWriteI2C = 0x19,
    eftReset = 0xFF,
};

// Argument byte of the commands that carry no sequence number.
inline constexpr std::uint8_t kUnnumbered = 0xF0;

// Sub-codes of eftWriteData.
inline constexpr std::uint8_t kWriteParameterBlock = 1;
inline constexpr std::uint8_t kWriteFirmwareData = 2;

inline constexpr std::uint16_t kUnitVendorId = 0x04B4;
inline constexpr std::uint16_t kUnitProductIdA = 0x00F8;
inline constexpr std::uint16_t kUnitProductIdB = 0x00F9;

// Flash layout the host assumes.
inline constexpr std::uint32_t kFlashBlockSize = 0x10000;
inline constexpr std::uint32_t kImageFlashAddress = 0x000000;
inline constexpr std::uint32_t kParameterFlashAddress = 0x070000;
inline constexpr std::uint32_t kBitFlashAddress = 0x200100;
inline constexpr std::uint8_t kParameterFlashBlock = 7;

}  // namespace kestrane
