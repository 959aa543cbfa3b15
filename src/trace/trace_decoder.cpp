#include "trace/trace_decoder.h"

#include <algorithm>
#include <map>
#include <span>

#include "base/hex_text.h"
#include "base/text.h"
#include "protocol/command_report.h"
#include "protocol/usb_setup.h"
#include "protocol/flash_layout.h"
#include "protocol/values.h"
#include "params/parameter_block.h"
#include "params/parameter_set.h"
#include "trace/error_names.h"

namespace kestrane {
namespace {

constexpr std::size_t kHeadBytes = 16;

std::string HexByte(unsigned value) { return HexText(value & 0xFFu, 2, HexLetters::Upper); }

// Six digits cover addresses up to 0xFFFFFF. A larger one, such as 0x20001234, gets eight so that
// no leading digit is lost.
std::string HexAddress(std::uint32_t value) { return HexText(value, value > 0xFFFFFF ? 8 : 6, HexLetters::Upper); }

std::string ByteAndDecimal(std::uint8_t value) { return HexByte(value) + " (" + std::to_string(value) + ")"; }

// Shows at most kHeadBytes bytes. The dots appear from 17 bytes on, so a 16-byte run without them
// is complete. The min keeps first() within a shorter span, and an empty one is fine.
std::string Head(std::span<const std::uint8_t> bytes) {
    std::string text = HexBytes(bytes.first(std::min(bytes.size(), kHeadBytes)));
    if (bytes.size() > kHeadBytes) text += "...";
    return text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The index is checked against the name table before it is used, since a parameter block can hold
// any byte here. Of the values past the table, 0xFF is told apart as no selection.
std::string ColourSystemName(std::uint8_t index) {
    if (index < kColourSystemNames.size()) {
        return std::to_string(index) + " " + std::string(kColourSystemNames[index]);
    }
    return HexByte(index) + (index == 0xFF ? " (none selected)" : " (not in the list)");
}

void AddParameterBlockFields(std::span<const std::uint8_t> payload, std::vector<TraceField>& fields) {
    ParameterBlock block{};
    std::copy_n(payload.begin(), std::min(payload.size(), block.size()), block.begin());
    const ParameterBlockFields decoded = DecodeParameterBlock(block);
    fields.push_back({"magic", decoded.MagicValid() ? "valid" : HexWord(decoded.magic) + " (not the magic)"});
    fields.push_back({"stamp", Quoted(decoded.writeStamp), decoded.writeStamp});
    for (std::size_t i = 0; i < decoded.deviceNames.size(); ++i) {
        fields.push_back({"device #" + std::to_string(i + 1), Quoted(decoded.deviceNames[i]), decoded.deviceNames[i]});
    }
    fields.push_back({"audio", std::to_string(decoded.audioVolume)});
    fields.push_back({"phone", std::to_string(decoded.phoneVolume)});
    fields.push_back({"mic", std::to_string(decoded.micVolume)});
    fields.push_back({"brightness", std::to_string(decoded.brightness)});
    fields.push_back({"contrast", std::to_string(decoded.contrast)});
    fields.push_back({"saturation", std::to_string(decoded.saturation)});
    fields.push_back({"hue", std::to_string(decoded.hue)});
    fields.push_back({"colour system", ColourSystemName(decoded.colourSystem)});
}

void DecodePayload(const CommandInfo& info, std::uint8_t subCode, std::span<const std::uint8_t> payload,
                   std::vector<TraceField>& fields) {
    switch (info.code) {
        case CommandCode::eftEraseBlock: {
            const EraseBlockRequest erase = DecodeEraseBlock(payload);
            fields.push_back({"block", std::to_string(erase.block)});
            fields.push_back({"address", HexAddress(std::uint32_t{erase.block} * kFlashBlockSize)});
            if (erase.selector != kEraseBlockSelector) fields.push_back({"second byte", HexByte(erase.selector)});
            break;
        }
        case CommandCode::eftSetFlashAddress:
            fields.push_back({"address", HexAddress(DecodeFlashAddress(payload))});
            break;
        case CommandCode::eftWriteImageHeader:
            fields.push_back({"file size", std::to_string(DecodeImageSize(payload)) + " bytes"});
            break;
        case CommandCode::eftWriteI2C: {
            const I2cWrite write = DecodeWriteI2C(payload);
            fields.push_back({"chip", ByteAndDecimal(write.chip)});
            fields.push_back({"register", ByteAndDecimal(write.reg)});
            fields.push_back({"value", ByteAndDecimal(write.value)});
            break;
        }
        case CommandCode::eftWriteData:
            if (subCode == kWriteParameterBlock) {
                fields.push_back({"data", "parameter block"});
                AddParameterBlockFields(payload.first(kParameterBlockSize), fields);
            } else {
                fields.push_back({"data", "firmware block"});
                fields.push_back({"length", std::to_string(WriteDataLength(subCode))});
                fields.push_back({"head", Head(payload.first(WriteDataLength(subCode)))});
            }
            break;
        case CommandCode::eftReadStatus:
        case CommandCode::eftFlashBegin:
        case CommandCode::eftFlashEnd:
        case CommandCode::eftReset: break;
    }
}

// Decodes as much of a report as it can and collects flags on the way. It stops early in three
// cases: no header, a code outside the catalogue, or a sub-code with no known payload length. The
// fields filled before that point stay in the row.
void DecodeCommand(const TraceRecord& record, TraceRow& row) {
    row.kind = "command";
    const std::vector<std::uint8_t>& report = record.data;
    // A report of the wrong size is flagged but still decoded, so that its command and argument
    // can be shown whenever the header is there.
    if (report.size() != kCommandReportSize) {
        row.flags.push_back("report of " + std::to_string(report.size()) + " bytes, where " +
                            std::to_string(kCommandReportSize) + " belong");
    }
    const std::optional<CommandHeader> header = DecodeHeader(report);
    if (!header) {
        row.fields.push_back({"bytes", Head(report)});
        return;
    }
    if (header->reportId != 0) row.flags.push_back("report ID " + HexByte(header->reportId) + ", where 0x00 belongs");
    const std::uint8_t argument = header->argument;
    const std::uint8_t code = header->code;
    const std::uint8_t subCode = header->subCode;
    const std::uint8_t lengthByte = header->payloadLength;
    row.subCode = std::to_string(subCode);
    const CommandInfo* info = FindCommand(code);
    if (!info) {
        row.command = "unknown command " + HexByte(code);
        row.argument = HexByte(argument);
        row.flags.push_back("command code " + HexByte(code) + " is not in the catalogue");
        return;
    }
    row.command = std::string(info->name);
    // The same header byte is a sequence number for numbered commands and a fixed marker for the
    // others. An argument of 5 thus reads "seq 5" for the first kind, and for the second is shown
    // in hex and flagged because it is not kUnnumbered.
    row.argument = info->numbered ? "seq " + std::to_string(argument) : HexByte(argument);
    if (!info->numbered && argument != kUnnumbered) {
        row.flags.push_back("argument byte " + HexByte(argument) + ", where 0xF0 belongs");
    }
    const std::optional<std::uint8_t> expectedLength = ExpectedPayloadLength(*info, subCode);
    if (!expectedLength) {
        row.flags.push_back("sub-code " + std::to_string(subCode) + " is neither 1 (parameters) nor 2 (firmware)");
        return;
    }
    if (info->code != CommandCode::eftWriteData && subCode != 0) {
        row.flags.push_back("sub-code " + std::to_string(subCode) + ", where 0 belongs");
    }
    // The length byte is compared with what the command calls for, not with the bytes held.
    // Decoding below does not use it, so a wrong length byte adds a flag and leaves the fields
    // unaffected.
    if (lengthByte != *expectedLength) {
        row.flags.push_back("payload length byte " + HexByte(lengthByte) + ", where " + HexByte(*expectedLength) +
                            " belongs");
    }
    // Decoded from a full-size copy, so a short report reads as zeros past its end.
    const std::span<const std::uint8_t> held = PayloadOf(report);
    std::vector<std::uint8_t> payload(held.begin(), held.end());
    // The resize works both ways: it fills a short payload with zeros and cuts a long one, so
    // DecodePayload sees exactly kPayloadSize bytes.
    payload.resize(kPayloadSize, 0);
    DecodePayload(*info, subCode, payload, row.fields);
}

void DecodeControl(const TraceRecord& record, TraceRow& row) {
    const UsbSetup setup = DecodeUsbSetup(record.setup);
    if (setup.request != kBootLoaderRequest ||
        (setup.requestType != kVendorFromDevice && setup.requestType != kVendorToDevice)) {
        row.kind = "control";
        row.fields.push_back({"setup", HexBytes(record.setup)});
        if (!record.data.empty()) row.fields.push_back({"data", Head(record.data)});
        return;
    }
    if (setup.requestType == kVendorFromDevice && MemoryRequestAddress(setup) == 0 && setup.length == 1) {
        row.kind = "probe";
        if (record.ok && !record.data.empty()) row.fields.push_back({"answer", HexByte(record.data[0])});
        return;
    }
    row.fields.push_back({"address", HexAddress(MemoryRequestAddress(setup))});
    if (setup.requestType == kVendorToDevice && setup.length == 0) {
        row.kind = "entry";
        return;
    }
    row.kind = setup.requestType == kVendorToDevice ? "write" : "read";
    row.fields.push_back({"length", std::to_string(setup.length)});
    if (setup.requestType == kVendorFromDevice && record.ok && record.data.size() != setup.length) {
        row.fields.push_back({"received", std::to_string(record.data.size())});
    }
    if (!record.data.empty()) row.fields.push_back({"head", Head(record.data)});
}

// An error number takes precedence. A record marked not ok without a number still gets "failed",
// so an empty text means that the exchange succeeded.
std::string DescribeError(const TraceRecord& record) {
    if (record.error) return ErrnoName(*record.error);
    return record.ok ? std::string() : "failed";
}

// What only the order of the exchanges shows, for one unit.
struct UnitState {
    bool sequenceOpen = false;
    std::uint8_t expectedSequence = kFirstSequenceNumber;
    std::optional<std::uint8_t> lastCode;
    std::optional<std::size_t> failedEcho;  // exchange of the last failed echo in this channel
};

// For one boot-mode device.
struct BootState {
    std::optional<std::uint32_t> lastWriteAddress;
    std::vector<std::uint8_t> lastWriteData;
    std::optional<std::pair<std::uint32_t, std::size_t>> failedChunk;  // address, exchange
};

void FollowCommand(const TraceRecord& record, UnitState& unit, TraceRow& row) {
    if (unit.failedEcho) {
        row.flags.push_back("write after the failed echo of exchange " + std::to_string(*unit.failedEcho) +
                            ": a late echo would be taken for this command's");
    }
    const std::optional<CommandHeader> header = DecodeHeader(record.data);
    if (!header) return;
    const std::uint8_t argument = header->argument;
    const std::uint8_t code = header->code;
    unit.lastCode = code;
    const CommandInfo* info = FindCommand(code);
    if (!info) return;
    if (info->numbered) {
        if (!unit.sequenceOpen) {
            const bool dataBlock = info->code == CommandCode::eftWriteData;
            row.flags.push_back(std::string(dataBlock ? "data block" : info->name) + " outside a flash sequence");
        } else if (argument != unit.expectedSequence) {
            row.flags.push_back("sequence number " + std::to_string(argument) + " out of turn, expected " +
                                std::to_string(unit.expectedSequence));
        }
        unit.expectedSequence = SequenceNumberAfter(argument);
    }
    if (record.error) return;  // the unit never saw it
    if (info->code == CommandCode::eftFlashBegin) {
        unit.sequenceOpen = true;
        unit.expectedSequence = kFirstSequenceNumber;
    } else if (info->code == CommandCode::eftFlashEnd || info->code == CommandCode::eftReset) {
        unit.sequenceOpen = false;
        unit.expectedSequence = kFirstSequenceNumber;
    }
}

void FollowEcho(const TraceRecord& record, UnitState& unit, TraceRow& row) {
    if (unit.lastCode) {
        const CommandInfo* info = FindCommand(*unit.lastCode);
        row.command = info ? std::string(info->name) : "unknown command " + HexByte(*unit.lastCode);
    }
    if (record.error) {
        unit.failedEcho = record.line;
        return;
    }
    row.fields.push_back({"length", std::to_string(record.data.size())});
    const std::optional<StatusWords> words = unit.lastCode == static_cast<std::uint8_t>(CommandCode::eftReadStatus)
                                                 ? DecodeStatusWords(record.data)
                                                 : std::nullopt;
    if (words) {
        const std::uint32_t word0 = words->word0;
        const std::uint32_t word1 = words->word1;
        row.fields.push_back({"word 0", HexWord(word0) + " (" + std::to_string(word0) + " commands)"});
        std::string bits;
        if (word1 & kStatusFlashSequenceOpen) bits += ", flash sequence open";
        if (word1 & kStatusViolationSeen) bits += ", protocol violation seen";
        row.fields.push_back({"word 1", HexWord(word1) + bits});
    } else {
        row.fields.push_back({"head", Head(record.data)});
    }
    unit.lastCode.reset();
}

void FollowControl(const TraceRecord& record, BootState& boot, TraceRow& row) {
    const UsbSetup setup = DecodeUsbSetup(record.setup);
    if (setup.request != kBootLoaderRequest || row.kind == "probe") return;
    const std::uint32_t address = MemoryRequestAddress(setup);
    if (row.kind == "entry") {
        if (boot.failedChunk) {
            row.flags.push_back("entry request after the failed chunk at " + HexAddress(boot.failedChunk->first) +
                                " (exchange " + std::to_string(boot.failedChunk->second) + ")");
        }
        return;
    }
    if (row.kind == "write") {
        boot.lastWriteAddress = address;
        boot.lastWriteData = record.data;
        if (!record.ok) boot.failedChunk = {address, record.line};
        return;
    }
    const bool readBack = boot.lastWriteAddress == address && boot.lastWriteData.size() == setup.length;
    if (!readBack) return;
    const auto differ =
        std::mismatch(record.data.begin(), record.data.end(), boot.lastWriteData.begin(), boot.lastWriteData.end());
    const bool matches = record.ok && differ.first == record.data.end() && differ.second == boot.lastWriteData.end();
    if (record.ok) {
        row.fields.push_back({"read-back", matches ? "matches the write"
                                                   : "differs from the write at byte " +
                                                         std::to_string(differ.first - record.data.begin())});
    }
    if (matches) {
        boot.failedChunk.reset();
    } else {
        boot.failedChunk = {address, record.line};
    }
    boot.lastWriteAddress.reset();
}

}  // namespace

TraceRow DecodeRecord(const TraceRecord& record) {
    TraceRow row;
    row.exchange = record.line;
    row.timeMicroseconds = record.timeMicroseconds;
    row.device = record.device;
    row.error = DescribeError(record);
    switch (record.op) {
        case TraceOp::HidOpen:
            row.kind = "open";
            row.fields.push_back({"access", record.access});
            if (record.product) row.fields.push_back({"product", Quoted(*record.product), *record.product});
            if (record.serial) row.fields.push_back({"serial", Quoted(*record.serial), *record.serial});
            break;
        case TraceOp::UsbOpen:
            row.kind = "open";
            row.fields.push_back({"boot-mode device", record.device});
            if (record.port) row.fields.push_back({"port", *record.port});
            break;
        case TraceOp::HidClose:
        case TraceOp::UsbClose: row.kind = "close"; break;
        case TraceOp::HidWrite: DecodeCommand(record, row); break;
        case TraceOp::HidRead:
            row.kind = "echo";
            if (!record.error) row.fields.push_back({"length", std::to_string(record.data.size())});
            break;
        case TraceOp::UsbControl: DecodeControl(record, row); break;
    }
    return row;
}

// Returns one row per record, in the same order. Units and boot-mode devices have separate maps,
// so equal names in the two do not share state. Indexing creates a fresh state on first use, which
// lets a trace begin in the middle of a session without an open.
std::vector<TraceRow> DecodeTrace(const std::vector<TraceRecord>& records) {
    std::map<std::string, UnitState> units;
    std::map<std::string, BootState> boots;
    std::vector<TraceRow> rows;
    rows.reserve(records.size());
    for (const TraceRecord& record : records) {
        // Decoding must come before the Follow calls, which add to this row and, for control
        // transfers, branch on its kind.
        TraceRow row = DecodeRecord(record);
        switch (record.op) {
            case TraceOp::HidOpen:
                // A new command channel starts with the write handle.
                if (record.access != "read") units[record.device].failedEcho.reset();
                break;
            case TraceOp::HidWrite: FollowCommand(record, units[record.device], row); break;
            case TraceOp::HidRead:
                // FollowEcho adds the length itself, so keeping DecodeRecord's field would show it
                // twice.
                row.fields.clear();
                FollowEcho(record, units[record.device], row);
                break;
            case TraceOp::UsbOpen:
                // The same index may name another device once one has started.
                boots[record.device] = BootState{};
                break;
            case TraceOp::UsbControl: FollowControl(record, boots[record.device], row); break;
            case TraceOp::HidClose:
            case TraceOp::UsbClose: break;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kestrane
