#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/command_codes.h"
#include "protocol/values.h"

// The command report the host writes and the echo the unit answers with:
// the only code that knows where their fields lie.
//
// Command report, 517 bytes: report ID 0, argument (sequence number or
// kUnnumbered), command code, sub-code, payload length byte, then 512 bytes of
// payload; numbers in the payload are big-endian. Echo, 129 bytes as the host
// holds it: the report ID 0 put in front of the unit's 128-byte input report,
// which repeats the command's bytes 1 to 128; a Read Status echo carries the
// two status words, little-endian, at echo bytes 5 and 9.
namespace kestrane {

inline constexpr std::size_t kReportIdSize = 1;
inline constexpr std::size_t kCommandHeaderSize = 5;
inline constexpr std::size_t kPayloadSize = 512;
inline constexpr std::size_t kCommandReportSize = kCommandHeaderSize + kPayloadSize;
inline constexpr std::size_t kUnitInputReportSize = 128;
inline constexpr std::size_t kEchoReportSize = kReportIdSize + kUnitInputReportSize;

using CommandReport = std::array<std::uint8_t, kCommandReportSize>;
using EchoReport = std::array<std::uint8_t, kEchoReportSize>;
// What the unit sends back, without the report ID the host puts in front.
using UnitInputReport = std::array<std::uint8_t, kUnitInputReportSize>;

// The header as written, for checking reports that may be malformed.
struct CommandHeader {
    std::uint8_t reportId = 0;
    std::uint8_t argument = 0;
    std::uint8_t code = 0;
    std::uint8_t subCode = 0;
    std::uint8_t payloadLength = 0;
};

// The second payload byte of eftEraseBlock. Every host sends 1; what other
// values would select on the unit is not known, so the tool sends no other.
inline constexpr std::uint8_t kEraseBlockSelector = 1;

struct EraseBlockRequest {
    std::uint8_t block = 0;
    std::uint8_t selector = kEraseBlockSelector;
};

struct I2cWrite {
    std::uint8_t chip = 0;
    std::uint8_t reg = 0;
    std::uint8_t value = 0;
};

// Encoding. Each clears the whole report first, so no byte of an earlier command stays.
void EncodeCommand(CommandReport& report, CommandCode code, std::uint8_t argument = kUnnumbered);
void EncodeEraseBlock(CommandReport& report, std::uint8_t sequence, EraseBlockRequest erase);
void EncodeSetFlashAddress(CommandReport& report, std::uint8_t sequence, std::uint32_t address);
void EncodeImageHeader(CommandReport& report, std::uint8_t sequence, std::uint32_t imageSize);
void EncodeParameterBlock(CommandReport& report, std::uint8_t sequence, const ParameterBlock& block);
// The firmware data command's header; its 512 data bytes go into the span returned.
std::span<std::uint8_t, kPayloadSize> EncodeFirmwareData(CommandReport& report, std::uint8_t sequence);
void EncodeWriteI2C(CommandReport& report, I2cWrite write);

// Decoding a report of any length, as received or recorded.
// Nothing when it ends inside the header.
std::optional<CommandHeader> DecodeHeader(std::span<const std::uint8_t> report);
// The payload bytes the report holds: fewer than kPayloadSize, or none, for a short one.
std::span<const std::uint8_t> PayloadOf(std::span<const std::uint8_t> report);
// The payload length byte a well-formed header of `info` carries; nothing
// for an eftWriteData with a sub-code the protocol does not have.
std::optional<std::uint8_t> ExpectedPayloadLength(const CommandInfo& info, std::uint8_t subCode);
// The bytes of data an eftWriteData of `subCode` carries.
std::size_t WriteDataLength(std::uint8_t subCode);
struct ReportRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};
// Bytes [begin, end) of the report that carry the parameter block's bytes [blockBegin, blockEnd).
constexpr ReportRange ParameterBlockRangeInReport(std::size_t blockBegin, std::size_t blockEnd) {
    return {kCommandHeaderSize + blockBegin, kCommandHeaderSize + blockEnd};
}
bool CarriesParameterBlock(std::span<const std::uint8_t> report);

// Payload readers; `payload` holds at least the command's payload length.
EraseBlockRequest DecodeEraseBlock(std::span<const std::uint8_t> payload);
std::uint32_t DecodeFlashAddress(std::span<const std::uint8_t> payload);
std::uint32_t DecodeImageSize(std::span<const std::uint8_t> payload);
I2cWrite DecodeWriteI2C(std::span<const std::uint8_t> payload);

// The echo. The unit side: its input report for a command of any length,
// and the status words written into it.
UnitInputReport EchoInputReport(std::span<const std::uint8_t> command);
void EncodeStatusWords(UnitInputReport& input, StatusWords words);
// The host side: puts the report ID in front and gives the bytes the input report goes into.
std::span<std::uint8_t> EchoInputBytes(EchoReport& echo);
// The echo as recorded (report ID in front) without the ID: what the unit sent.
std::span<const std::uint8_t> WithoutReportId(std::span<const std::uint8_t> echo);
// The status words of a Read Status echo; nothing when it is too short to hold them.
std::optional<StatusWords> DecodeStatusWords(std::span<const std::uint8_t> echo);

}  // namespace kestrane
