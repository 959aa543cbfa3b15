/*
 * Locks one unit, opens separate write and read handles on it, and runs each command as one report
 * written and one echo read. Commands are encoded into the shared report_ and go through Exchange,
 * directly or by way of SendCommand. FlashSequence methods join the same path through
 * SendNumbered, which first draws a sequence number. Report, echo and number are shared by all
 * commands, so they run one at a time, after OpenCommandChannel.
 */
#include "device/command_channel.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "ports/event_sink.h"
#include "base/pacer.h"
#include "device/device_list.h"

namespace kestrane {
namespace {

// How often a unit that another program holds is tried again while waiting.
constexpr std::chrono::milliseconds kUnitRetry{100};

// Adds no separators, so the spaces around both numbers must be in `prefix` and `middle`: "Send
// command ", 16, " error ", 5 gives "Send command 16 error 5".
std::string CommandError(std::string_view prefix, int code, std::string_view middle, int error) {
    return std::string(prefix) + std::to_string(code) + std::string(middle) + std::to_string(error);
}

}  // namespace

CommandChannel::CommandChannel(HidBackend& hid, EventSink& events, const DeviceList& devices,
                               std::chrono::milliseconds echoTimeout, Pacer& waitPacer,
                               std::chrono::milliseconds unitWait)
    : hid_(hid),
      events_(events),
      devices_(devices),
      echoTimeout_(echoTimeout),
      waitPacer_(waitPacer),
      unitWait_(unitWait) {}

// The wait is counted in pauses, not read from a clock. With unitWait_ at 250 ms the pauses bring
// `waited` to 100, 200 and 300, so there are three retries after the first attempt; at zero the
// unit is tried once.
Result<UnitHold> CommandChannel::LockUnit(const std::string& path) {
    UnitLockAttempt attempt = hid_.LockUnit(path);
    std::chrono::milliseconds waited{0};
    if (attempt.status == UnitLockAttempt::Status::InUse && unitWait_ > waited) {
        AppendLog(events_, "\n\r" + InUseMessage(path, attempt.holder) + ", waiting for it\n\r");
    }
    while (attempt.status == UnitLockAttempt::Status::InUse && waited < unitWait_) {
        waitPacer_.Pause(kUnitRetry);
        waited += kUnitRetry;
        attempt = hid_.LockUnit(path);
    }
    if (attempt.status == UnitLockAttempt::Status::InUse) {
        lastOpenError_ = EBUSY;
        return Error{EBUSY, InUseMessage(path, attempt.holder)};
    }
    // Any status but InUse ends here as a success, even with a null lock: NotHeld lets
    // OpenCommandChannel go on, so that its own open gives the reason.
    unitLock_ = std::move(attempt.lock);
    return unitLock_ ? UnitHold::Held : UnitHold::NotHeld;
}

Result<UnitHold> CommandChannel::HoldSelectedUnit() {
    // A nested hold only raises the count; neither the selection nor the lock is looked at again.
    if (holds_ > 0) {
        ++holds_;
        return UnitHold::Held;
    }
    const std::string* path = devices_.Count() > 0 ? devices_.SelectedPath() : nullptr;
    if (path == nullptr) return UnitHold::NotHeld;  // each opening reports it, as always
    Result<UnitHold> hold = LockUnit(*path);
    // NotHeld leaves the count at 0, so each later opening still tries to lock the unit itself.
    if (hold && *hold == UnitHold::Held) holds_ = 1;
    return hold;
}

void CommandChannel::ReleaseUnit() {
    // After two holds the first release leaves the count at 1 and the lock in place; the second
    // frees it.
    if (holds_ > 0 && --holds_ == 0) unitLock_.reset();
}

// A failure keeps what was already gained: when the reader does not open, writer_ and the lock
// stay until CloseCommandChannel, which must therefore be called after a failed opening too. With
// no unit listed or selected, LastOpenError stays 0.
Result<void> CommandChannel::OpenCommandChannel() {
    lastOpenError_ = 0;
    if (devices_.Count() == 0) return Fail("No device found");
    const std::string* path = devices_.SelectedPath();
    if (path == nullptr) return Fail("No device has been selected ");
    if (holds_ == 0) {
        if (Result<UnitHold> lock = LockUnit(*path); !lock) return lock.Failure();
    }
    Result<std::unique_ptr<HidStream>> writer = hid_.Open(*path, HidAccess::Write);
    if (!writer) {
        lastOpenError_ = writer.Code();
        return Error{writer.Code(), "Device write open error"};
    }
    writer_ = std::move(*writer);
    Result<std::unique_ptr<HidStream>> reader = hid_.Open(*path, HidAccess::Read);
    if (!reader) {
        lastOpenError_ = reader.Code();
        return Error{reader.Code(), "Device read open error"};
    }
    reader_ = std::move(*reader);
    return {};
}

// The handles go before the lock, so a program waiting for the unit does not get it while they are
// still open here.
void CommandChannel::CloseCommandChannel() {
    writer_.reset();
    reader_.reset();
    if (holds_ == 0) unitLock_.reset();
}

// A failed write skips the read, so echo_ then still holds the echo of an earlier command. A
// missing handle counts as EBADF.
CommandChannel::Exchanged CommandChannel::Exchange() {
    const int writeError = writer_ ? writer_->Write(report_).Code() : EBADF;
    if (writeError != 0) return {true, false, writeError};
    const HidReadResult read = ReadEcho();
    if (read.status != HidReadResult::Status::Data) return {true, true, read.error};
    return {};
}

Result<void> CommandChannel::SendCommand() {
    const Exchanged exchanged = Exchange();
    if (exchanged.failed) return FailureOf(exchanged);
    return {};
}

Error CommandChannel::FailureOf(const Exchanged& exchanged) const {
    // The code is taken back out of report_, so this must run before the next command is encoded
    // there.
    const int code = DecodeHeader(report_)->code;
    const int error = exchanged.error;
    return Error{error, CommandError("Send command ", code, exchanged.echo ? " echo back error " : " error ", error)};
}

HidReadResult CommandChannel::ReadEcho() {
    if (!reader_) return {HidReadResult::Status::Failed, 0, EBADF};
    const std::span<std::uint8_t> input = EchoInputBytes(echo_);
    const HidReadResult read = reader_->Read(input, echoTimeout_);
    // Zeroed after the read rather than before: a whole report, the usual
    // case, then costs nothing, and a short one keeps no bytes of the last.
    const std::size_t got = read.status == HidReadResult::Status::Data ? std::min(read.length, input.size()) : 0;
    // A read of 10 bytes clears everything from index 10 on; a timeout or failure has `got` at 0
    // and clears the whole input.
    std::fill(input.begin() + static_cast<std::ptrdiff_t>(got), input.end(), 0);
    return read;
}

// Hands out the current number and moves on at once, so a number is used up even when its command
// then fails.
std::uint8_t CommandChannel::NextSequenceNumber() {
    const std::uint8_t number = sequence_;
    sequence_ = SequenceNumberAfter(sequence_);
    return number;
}

Result<void> CommandChannel::WriteI2C(I2cWrite write) {
    EncodeWriteI2C(report_, write);
    return SendCommand();
}

Result<void> CommandChannel::ResetUnit() {
    EncodeCommand(report_, CommandCode::eftReset);
    return SendCommand();
}

// Uses Exchange directly, since the answer is in the echo. In a short one, the bytes past its end
// decode as zeros.
Result<StatusWords> CommandChannel::ReadStatus() {
    EncodeCommand(report_, CommandCode::eftReadStatus);
    const Exchanged exchanged = Exchange();
    if (exchanged.failed) return FailureOf(exchanged);
    return *DecodeStatusWords(echo_);  // a whole echo always holds them
}

// The sequence points back to this channel, which must outlive it. Beginning again restarts the
// numbering for every FlashSequence of the channel.
Result<FlashSequence> CommandChannel::BeginFlashSequence() {
    EncodeCommand(report_, CommandCode::eftFlashBegin);
    if (Result<void> sent = SendCommand(); !sent) return sent.Failure();
    sequence_ = kFirstSequenceNumber;
    return FlashSequence(*this);
}

// Takes a block index, not an address: with blocks of 0x10000 bytes, flash address 0x070000 is
// block 7. SetFlashAddress takes the address itself.
Result<void> FlashSequence::EraseFlashBlock(std::uint8_t blockIndex) {
    return channel_->SendNumbered([blockIndex](CommandReport& report, std::uint8_t sequence) {
        EncodeEraseBlock(report, sequence, EraseBlockRequest{blockIndex, kEraseBlockSelector});
    });
}

Result<void> FlashSequence::SetFlashAddress(std::uint32_t address) {
    return channel_->SendNumbered(
        [address](CommandReport& report, std::uint8_t sequence) { EncodeSetFlashAddress(report, sequence, address); });
}

Result<void> FlashSequence::WriteParameterBlock(const ParameterBlock& block) {
    return channel_->SendNumbered(
        [&block](CommandReport& report, std::uint8_t sequence) { EncodeParameterBlock(report, sequence, block); });
}

Result<void> FlashSequence::WriteFirmwareData(std::span<const std::uint8_t> data) {
    return channel_->SendNumbered([data](CommandReport& report, std::uint8_t sequence) {
        const std::span<std::uint8_t, kPayloadSize> payload = EncodeFirmwareData(report, sequence);
        // Copies at most one payload, so a caller with more data must split it over several calls.
        std::copy_n(data.begin(), std::min(data.size(), payload.size()), payload.begin());
    });
}

Result<void> FlashSequence::WriteImageHeader(std::uint32_t imageSize) {
    return channel_->SendNumbered(
        [imageSize](CommandReport& report, std::uint8_t sequence) { EncodeImageHeader(report, sequence, imageSize); });
}

// Carries a number like the commands before it, unlike eftFlashBegin, which is sent before the
// numbering restarts.
Result<void> FlashSequence::SendFlashEnd() {
    return channel_->SendNumbered([](CommandReport& report, std::uint8_t sequence) {
        EncodeCommand(report, CommandCode::eftFlashEnd, sequence);
    });
}

}  // namespace kestrane
