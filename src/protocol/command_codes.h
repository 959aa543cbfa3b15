#pragma once

#include <cstdint>
#include <string_view>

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

// What the catalogue says of a command: its name, whether it carries the
// sequence number, and its payload length byte (for eftWriteData, the one of
// the firmware data sub-code; the parameter block's is kParameterBlockLengthByte).
struct CommandInfo {
    CommandCode code;
    std::string_view name;
    bool numbered;
    std::uint8_t payloadLength;
};

inline constexpr CommandInfo kCommandCatalogue[] = {
    {CommandCode::eftReadStatus, "eftReadStatus", false, 0},
    {CommandCode::eftEraseBlock, "eftEraseBlock", true, 2},
    {CommandCode::eftWriteData, "eftWriteData", true, 0},
    {CommandCode::eftSetFlashAddress, "eftSetFlashAddress", true, 4},
    {CommandCode::eftWriteImageHeader, "eftWriteImageHeader", true, 4},
    {CommandCode::eftFlashBegin, "eftFlashBegin", false, 0},
    {CommandCode::eftFlashEnd, "eftFlashEnd", true, 0},
    {CommandCode::eftWriteI2C, "eftWriteI2C", false, 3},
    {CommandCode::eftReset, "eftReset", false, 0},
};

// Null for a code the catalogue does not have.
constexpr const CommandInfo* FindCommand(std::uint8_t code) {
    for (const CommandInfo& info : kCommandCatalogue) {
        if (static_cast<std::uint8_t>(info.code) == code) return &info;
    }
    return nullptr;
}

// Argument byte of the commands that carry no sequence number.
inline constexpr std::uint8_t kUnnumbered = 0xF0;

// Sub-codes of eftWriteData.
inline constexpr std::uint8_t kWriteParameterBlock = 1;
inline constexpr std::uint8_t kWriteFirmwareData = 2;
// The parameter block's 292 bytes, modulo 256.
inline constexpr std::uint8_t kParameterBlockLengthByte = 0x24;

// Sequence numbers of a flash sequence: eftFlashBegin starts them at
// kFirstSequenceNumber, and they wrap after kSequenceNumberCount values.
inline constexpr std::uint8_t kFirstSequenceNumber = 1;
inline constexpr std::uint8_t kSequenceNumberCount = 16;

// The number the command after one numbered `sequence` carries.
constexpr std::uint8_t SequenceNumberAfter(std::uint8_t sequence) {
    return static_cast<std::uint8_t>((sequence + 1) % kSequenceNumberCount);
}

}  // namespace kestrane
