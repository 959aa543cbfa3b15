// What the simulated unit does with each command report, read through the
// protocol's codec: the checks a strict unit makes, and the flash, I2C and
// reset work the commands ask for.
#include "sim/sim_unit.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/hex_text.h"

namespace kestrane::sim {
namespace {

std::string Hex2(unsigned value) { return HexText(value & 0xFFu, 2, HexLetters::Upper); }

std::string Hex6(std::uint32_t value) { return HexText(value, 6, HexLetters::Upper); }

}  // namespace

// The text goes into record_, the part of the unit that is saved and loaded, so violations persist
// with the unit's state. The number in front is the running report count, which lets a reader
// match a violation to the report that caused it.
void SimUnit::AddViolationLocked(const std::string& what) {
    record_.violations.push_back("report " + std::to_string(reportNumber_) + ": " + what);
}

// A false return stops the command before anything is decoded. The size test has to come first,
// because the header is dereferenced right after it without asking whether decoding succeeded.
bool SimUnit::CheckFrameLocked(std::span<const std::uint8_t> report) {
    if (report.size() != kCommandReportSize) {
        AddViolationLocked("report of " + std::to_string(report.size()) + " bytes, expected " +
                           std::to_string(kCommandReportSize));
        return false;
    }
    const std::uint8_t reportId = DecodeHeader(report)->reportId;
    if (reportId != 0) {
        AddViolationLocked("report ID " + Hex2(reportId) + ", expected 0x00");
        return false;
    }
    return true;
}

// A wrong number is recorded and the count follows the host from there, so
// one lost report is one violation rather than one per later command.
bool SimUnit::CheckSequenceLocked(std::uint8_t argument, std::string_view name) {
    // Outside a sequence the command is dropped and the expected number stays as it was. A wrong
    // number inside one is only noted, and the command still runs.
    if (!sequenceOpen_) {
        AddViolationLocked(std::string(name) + " outside a flash sequence");
        return false;
    }
    if (argument != expectedSequence_) {
        AddViolationLocked(std::string(name) + " carries sequence number " + std::to_string(argument) + ", expected " +
                           std::to_string(expectedSequence_));
    }
    // The next number follows from the one received, not the one expected: with 5 expected and 7
    // received, one violation is noted and the count goes on from 7.
    expectedSequence_ = SequenceNumberAfter(argument);
    return true;
}

// The echo of the report is built first, so every early return hands the host that plain echo. A
// refused command therefore shows up in the violations, not in the answer.
UnitInputReport SimUnit::ExecuteLocked(std::span<const std::uint8_t> report, std::chrono::microseconds& latency) {
    latency += timing_.perReport;
    UnitInputReport answer = EchoInputReport(report);
    if (!CheckFrameLocked(report)) return answer;

    const CommandHeader header = *DecodeHeader(report);
    const std::uint8_t argument = header.argument;
    const std::uint8_t code = header.code;
    const std::uint8_t subCode = header.subCode;
    const std::uint8_t payloadLength = header.payloadLength;
    const CommandInfo* info = FindCommand(code);
    if (!info) {
        AddViolationLocked("unknown command code " + Hex2(code));
        return answer;
    }
    if (info->numbered) {
        if (!CheckSequenceLocked(argument, info->name)) return answer;
    } else if (argument != kUnnumbered) {
        AddViolationLocked(std::string(info->name) + " with argument byte " + Hex2(argument) + ", expected 0xF0");
    }

    // No length means a sub-code that selects no data size. The command must end here, since
    // running it would ask WriteDataLength for that same sub-code. Its sequence number has already
    // been used up.
    const std::optional<std::uint8_t> expectedLength = ExpectedPayloadLength(*info, subCode);
    if (!expectedLength) {
        AddViolationLocked("eftWriteData with unknown sub-code " + std::to_string(subCode));
        return answer;
    }
    if (info->code != CommandCode::eftWriteData && subCode != 0) {
        AddViolationLocked(std::string(info->name) + " with sub-code " + std::to_string(subCode) + ", expected 0");
    }
    // A wrong length byte is recorded but changes nothing else: the command takes its data from
    // the fixed payload area and, for eftWriteData, its size from the sub-code.
    if (payloadLength != *expectedLength) {
        AddViolationLocked(std::string(info->name) + " with payload length " + std::to_string(payloadLength) +
                           ", expected " + std::to_string(*expectedLength));
    }

    // Counted before the command runs, so that eftReset leaves the count at 0 rather than 1.
    ++commandsSinceReset_;
    RunCommandLocked(code, subCode, PayloadOf(report), latency);

    // Read after the command ran, and written over the echo.
    if (info->code == CommandCode::eftReadStatus) EncodeStatusWords(answer, StatusWordsLocked());
    return answer;
}

void SimUnit::RunCommandLocked(std::uint8_t code, std::uint8_t subCode, std::span<const std::uint8_t> payload,
                               std::chrono::microseconds& latency) {
    switch (static_cast<CommandCode>(code)) {
        case CommandCode::eftReadStatus: break;
        case CommandCode::eftFlashBegin:
            // A host that gave up mid-sequence starts afresh; that is not a fault of the unit's peer.
            sequenceOpen_ = true;
            expectedSequence_ = kFirstSequenceNumber;
            break;
        case CommandCode::eftFlashEnd:
            sequenceOpen_ = false;
            // Erasing and programming only mark the flash as changed. Saving at the end of the
            // sequence spares a write of the flash for every data report.
            SaveAfterCommandLocked();
            break;
        case CommandCode::eftEraseBlock: {
            // Widened before the multiplication so the byte offset is computed as size_t. Block 3
            // with 64 KiB blocks starts at 0x30000.
            const std::size_t start = std::size_t{DecodeEraseBlock(payload).block} * kFlashBlockSize;
            const std::span<std::uint8_t> block = FlashLocked(start, kFlashBlockSize);
            std::fill(block.begin(), block.end(), 0xFF);
            flashDirty_ = true;
            latency += timing_.perBlockErase;
            break;
        }
        case CommandCode::eftSetFlashAddress: {
            const std::uint32_t address = DecodeFlashAddress(payload);
            // A refused address leaves both the flash address and the write pointer alone. This
            // keeps the pointer inside the flash, which ProgramFlashLocked relies on.
            if (address >= kSimFlashSize) {
                AddViolationLocked("eftSetFlashAddress to " + Hex6(address) + ", beyond the 16 MiB flash");
                break;
            }
            flashAddress_ = address;
            writePointer_ = address;
            break;
        }
        case CommandCode::eftWriteData: {
            ProgramFlashLocked(payload.first(WriteDataLength(subCode)), "eftWriteData");
            break;
        }
        case CommandCode::eftWriteImageHeader: record_.imageSize = DecodeImageSize(payload); break;
        case CommandCode::eftWriteI2C: {
            const I2cWrite write = DecodeWriteI2C(payload);
            record_.i2c[write.chip][write.reg] = write.value;
            SaveAfterCommandLocked();
            break;
        }
        case CommandCode::eftReset:
            ++record_.resets;
            commandsSinceReset_ = 0;
            sequenceOpen_ = false;
            expectedSequence_ = kFirstSequenceNumber;
            // The unit can't leave yet, because the answer to this very report is still to be
            // delivered. The flag only asks for the departure afterwards.
            leavingBus_ = true;
            SaveAfterCommandLocked();
            break;
    }
}

// NOR flash: programming can only clear bits; a 1 over a 0 stays 0 and is a host error.
void SimUnit::ProgramFlashLocked(std::span<const std::uint8_t> data, std::string_view name) {
    // This cannot wrap below zero: the pointer is set below the flash size and moves on by no more
    // than the room left. At the very end the room is 0 and the whole write is cut away.
    const std::size_t room = kSimFlashSize - writePointer_;
    if (data.size() > room) {
        AddViolationLocked(std::string(name) + " of " + std::to_string(data.size()) + " bytes at " +
                           Hex6(writePointer_) + " runs past the end of the flash");
        // The part that fits is still programmed. With the pointer at 0xFFFFF0, a 32-byte write
        // keeps its first 16 bytes.
        data = data.first(room);
    }
    const std::span<std::uint8_t> flash = FlashLocked(writePointer_, data.size());
    std::optional<std::uint32_t> firstUnerased;
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::uint8_t& cell = flash[i];
        // The test finds bits that are 1 in the data and 0 in the cell. Cell 0xF0 with data 0x3C
        // gives 0x0C, a violation, and the cell ends up as 0x30. Only the first such address is
        // kept, so a report yields one violation however many bytes clash.
        if ((data[i] & ~cell) != 0 && !firstUnerased) firstUnerased = static_cast<std::uint32_t>(writePointer_ + i);
        cell &= data[i];
    }
    if (firstUnerased) {
        AddViolationLocked(std::string(name) + " sets bits that are 0 (flash not erased) at " + Hex6(*firstUnerased));
    }
    // A write cut down to nothing does not mark the flash as changed.
    flashDirty_ = flashDirty_ || !data.empty();
    writePointer_ += static_cast<std::uint32_t>(data.size());
}

}  // namespace kestrane::sim
