#include "protocol/command_report.h"

#include <algorithm>

#include "base/byte_order.h"

namespace kestrane {
namespace {

constexpr std::size_t kArgumentByte = 1;
constexpr std::size_t kCodeByte = 2;
constexpr std::size_t kSubCodeByte = 3;
constexpr std::size_t kPayloadLengthByte = 4;
// Payload starts at byte 5 too, so the status words of an echo lie where the command had its first
// eight payload bytes.
constexpr std::size_t kStatusWord0 = 5;  // echo bytes; the input report's are one less
constexpr std::size_t kStatusWord1 = 9;
constexpr std::size_t kStatusEnd = kStatusWord1 + 4;

void EncodeHeader(CommandReport& report, CommandCode code, std::uint8_t argument, std::uint8_t subCode,
                  std::uint8_t payloadLength) {
    // Clearing has to come first, as it would wipe the fields below; it also sets byte 0, the
    // report ID, to 0.
    report.fill(0);
    report[kArgumentByte] = argument;
    report[kCodeByte] = static_cast<std::uint8_t>(code);
    report[kSubCodeByte] = subCode;
    report[kPayloadLengthByte] = payloadLength;
}

std::span<std::uint8_t, kPayloadSize> PayloadOf(CommandReport& report) {
    // The fixed extent fits because a CommandReport is exactly 5 + 512 bytes long.
    return std::span<std::uint8_t, kPayloadSize>(report.data() + kCommandHeaderSize, kPayloadSize);
}

std::uint8_t CatalogueLength(CommandCode code) {
    const CommandInfo* info = FindCommand(static_cast<std::uint8_t>(code));
    // A code the catalogue does not list gets length byte 0 rather than an error.
    return info ? info->payloadLength : 0;
}

}  // namespace

void EncodeCommand(CommandReport& report, CommandCode code, std::uint8_t argument) {
    EncodeHeader(report, code, argument, 0, CatalogueLength(code));
}

void EncodeEraseBlock(CommandReport& report, std::uint8_t sequence, EraseBlockRequest erase) {
    EncodeCommand(report, CommandCode::eftEraseBlock, sequence);
    PayloadOf(report)[0] = erase.block;
    PayloadOf(report)[1] = erase.selector;
}

void EncodeSetFlashAddress(CommandReport& report, std::uint8_t sequence, std::uint32_t address) {
    EncodeCommand(report, CommandCode::eftSetFlashAddress, sequence);
    // Address 0x00012000 lands in report bytes 5 to 8 as 00 01 20 00.
    WriteBigEndian<std::uint32_t>(PayloadOf(report), address);
}

void EncodeImageHeader(CommandReport& report, std::uint8_t sequence, std::uint32_t imageSize) {
    EncodeCommand(report, CommandCode::eftWriteImageHeader, sequence);
    WriteBigEndian<std::uint32_t>(PayloadOf(report), imageSize);
}

void EncodeParameterBlock(CommandReport& report, std::uint8_t sequence, const ParameterBlock& block) {
    // Sets the length byte itself, because the catalogue holds one length per code and
    // eftWriteData needs one per sub-code.
    EncodeHeader(report, CommandCode::eftWriteData, sequence, kWriteParameterBlock, kParameterBlockLengthByte);
    // Fills report bytes 5 to 296; the other 220 payload bytes stay zero.
    std::copy(block.begin(), block.end(), PayloadOf(report).begin());
}

// Fill the returned span before encoding into the same report again, since the next encode clears
// it. Bytes left unwritten stay zero.
std::span<std::uint8_t, kPayloadSize> EncodeFirmwareData(CommandReport& report, std::uint8_t sequence) {
    // The length byte holds the 512 bytes modulo 256.
    EncodeHeader(report, CommandCode::eftWriteData, sequence, kWriteFirmwareData,
                 static_cast<std::uint8_t>(kPayloadSize));
    return PayloadOf(report);
}

void EncodeWriteI2C(CommandReport& report, I2cWrite write) {
    EncodeCommand(report, CommandCode::eftWriteI2C);
    const auto payload = PayloadOf(report);
    payload[0] = write.chip;
    payload[1] = write.reg;
    payload[2] = write.value;
}

std::optional<CommandHeader> DecodeHeader(std::span<const std::uint8_t> report) {
    if (report.size() < kCommandHeaderSize) return std::nullopt;
    return CommandHeader{report[0], report[kArgumentByte], report[kCodeByte], report[kSubCodeByte],
                         report[kPayloadLengthByte]};
}

std::span<const std::uint8_t> PayloadOf(std::span<const std::uint8_t> report) {
    // Leaving here at 5 bytes or fewer keeps the subtraction below from wrapping. A 69-byte report
    // yields 64 payload bytes, and one longer than 517 is cut to 512.
    if (report.size() <= kCommandHeaderSize) return {};
    return report.subspan(kCommandHeaderSize, std::min(report.size() - kCommandHeaderSize, kPayloadSize));
}

std::optional<std::uint8_t> ExpectedPayloadLength(const CommandInfo& info, std::uint8_t subCode) {
    // Other commands have one length whatever their sub-code, so a stray sub-code goes unnoticed
    // here.
    if (info.code != CommandCode::eftWriteData) return info.payloadLength;
    if (subCode == kWriteParameterBlock) return kParameterBlockLengthByte;
    if (subCode == kWriteFirmwareData) return info.payloadLength;
    return std::nullopt;
}

// An unknown sub-code counts as a full 512 bytes; ExpectedPayloadLength is the one that tells it
// apart.
std::size_t WriteDataLength(std::uint8_t subCode) {
    return subCode == kWriteParameterBlock ? kParameterBlockSize : kPayloadSize;
}

// Judged from the header alone: a report that ends right after byte 4 can still give true, so
// check the payload's size before reading the block.
bool CarriesParameterBlock(std::span<const std::uint8_t> report) {
    const std::optional<CommandHeader> header = DecodeHeader(report);
    return header && header->code == static_cast<std::uint8_t>(CommandCode::eftWriteData) &&
           header->subCode == kWriteParameterBlock;
}

EraseBlockRequest DecodeEraseBlock(std::span<const std::uint8_t> payload) { return {payload[0], payload[1]}; }

std::uint32_t DecodeFlashAddress(std::span<const std::uint8_t> payload) {
    return ReadBigEndian<std::uint32_t>(payload);
}

std::uint32_t DecodeImageSize(std::span<const std::uint8_t> payload) { return ReadBigEndian<std::uint32_t>(payload); }

I2cWrite DecodeWriteI2C(std::span<const std::uint8_t> payload) { return {payload[0], payload[1], payload[2]}; }

UnitInputReport EchoInputReport(std::span<const std::uint8_t> command) {
    UnitInputReport input{};
    // Command byte 1 becomes input byte 0. A 5-byte command gives 4 copied bytes and 124 zeros,
    // and a 517-byte one is copied up to its byte 128.
    if (command.size() > kReportIdSize) {
        std::copy_n(command.begin() + kReportIdSize, std::min(command.size() - kReportIdSize, input.size()),
                    input.begin());
    }
    return input;
}

// Overwrites input bytes 4 to 11, so it must run after EchoInputReport has made the report.
void EncodeStatusWords(UnitInputReport& input, StatusWords words) {
    const std::span<std::uint8_t> bytes(input);
    WriteLittleEndian<std::uint32_t>(bytes.subspan(kStatusWord0 - kReportIdSize), words.word0);
    WriteLittleEndian<std::uint32_t>(bytes.subspan(kStatusWord1 - kReportIdSize), words.word1);
}

std::span<std::uint8_t> EchoInputBytes(EchoReport& echo) {
    echo[0] = 0;
    return std::span<std::uint8_t>(echo).subspan(kReportIdSize);
}

std::span<const std::uint8_t> WithoutReportId(std::span<const std::uint8_t> echo) {
    // Skipping no more than the echo holds turns an empty echo into an empty span, where a fixed
    // offset of 1 would run past the end.
    return echo.subspan(std::min(echo.size(), kReportIdSize));
}

std::optional<StatusWords> DecodeStatusWords(std::span<const std::uint8_t> echo) {
    // The second word ends at 9 + 4 = 13, so a 12-byte echo gives nothing although its first word
    // is whole.
    if (echo.size() < kStatusEnd) return std::nullopt;
    return StatusWords{ReadLittleEndian<std::uint32_t>(echo.subspan(kStatusWord0)),
                       ReadLittleEndian<std::uint32_t>(echo.subspan(kStatusWord1))};
}

}  // namespace kestrane
