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

void CommandChannel::Refuse(std::string boxText, int code) {
    events_.Acknowledge(FailureBox{boxText, code});
    shownFailures_.push_back(Error{code, std::move(boxText)});
}

void CommandChannel::MoveShownFailuresInto(Outcome& outcome) {
    for (Error& failure : shownFailures_) outcome.AddFailure(std::move(failure), true);
    shownFailures_.clear();
}

UnitHold CommandChannel::LockUnit(const std::string& path) {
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
        Refuse(InUseMessage(path, attempt.holder), EBUSY);
        return UnitHold::InUse;
    }
    unitLock_ = std::move(attempt.lock);
    return unitLock_ ? UnitHold::Held : UnitHold::NotHeld;
}

UnitHold CommandChannel::HoldSelectedUnit() {
    if (holds_ > 0) {
        ++holds_;
        return UnitHold::Held;
    }
    const std::string* path = devices_.Count() > 0 ? devices_.SelectedPath() : nullptr;
    if (path == nullptr) return UnitHold::NotHeld;  // each opening reports it, as always
    const UnitHold hold = LockUnit(*path);
    if (hold == UnitHold::Held) holds_ = 1;
    return hold;
}

void CommandChannel::ReleaseUnit() {
    if (holds_ > 0 && --holds_ == 0) unitLock_.reset();
}

OpenResult CommandChannel::OpenCommandChannel() {
    lastOpenError_ = 0;
    if (devices_.Count() == 0) {
        Refuse("No device found", 0);
        return OpenResult::NoDevice;
    }
    const std::string* path = devices_.SelectedPath();
    if (path == nullptr) {
        Refuse("No device has been selected ", 0);
        return OpenResult::NoSelection;
    }
    if (holds_ == 0 && LockUnit(*path) == UnitHold::InUse) return OpenResult::InUse;
    Result<std::unique_ptr<HidStream>> writer = hid_.Open(*path, HidAccess::Write);
    if (!writer) {
        lastOpenError_ = writer.Code();
        Refuse("Device write open error", writer.Code());
        return OpenResult::WriteOpenFailed;
    }
    writer_ = std::move(*writer);
    Result<std::unique_ptr<HidStream>> reader = hid_.Open(*path, HidAccess::Read);
    if (!reader) {
        lastOpenError_ = reader.Code();
        Refuse("Device read open error", reader.Code());
        return OpenResult::ReadOpenFailed;
    }
    reader_ = std::move(*reader);
    return OpenResult::Open;
}

void CommandChannel::CloseCommandChannel() {
    writer_.reset();
    reader_.reset();
    if (holds_ == 0) unitLock_.reset();
}

SendResult CommandChannel::SendCommand() {
    echoFresh_ = false;
    const int writeError = writer_ ? writer_->Write(report_).Code() : EBADF;
    if (writeError != 0) return RefuseSend(SendResult::WriteFailed, writeError);
    const HidReadResult read = ReadEcho();
    if (read.status != HidReadResult::Status::Data) return RefuseSend(SendResult::EchoFailed, read.error);
    echoFresh_ = true;
    return SendResult::Sent;
}

SendResult CommandChannel::RefuseSend(SendResult failure, int error) {
    const int code = DecodeHeader(report_)->code;
    const bool echo = failure == SendResult::EchoFailed;
    Refuse(CommandError("Send command ", code, echo ? " echo back error " : " error ", error), error);
    return failure;
}

HidReadResult CommandChannel::ReadEcho() {
    if (!reader_) return {HidReadResult::Status::Failed, 0, EBADF};
    const std::span<std::uint8_t> input = EchoInputBytes(echo_);
    const HidReadResult read = reader_->Read(input, echoTimeout_);
    // Zeroed after the read rather than before: a whole report, the usual
    // case, then costs nothing, and a short one keeps no bytes of the last.
    const std::size_t got = read.status == HidReadResult::Status::Data ? std::min(read.length, input.size()) : 0;
    std::fill(input.begin() + static_cast<std::ptrdiff_t>(got), input.end(), 0);
    return read;
}

SendResult CommandChannel::SetFlashAddress(std::uint8_t argument, std::uint32_t address) {
    EncodeSetFlashAddress(report_, argument, address);
    return SendCommand();
}

SendResult CommandChannel::BeginFlashSequence() {
    EncodeCommand(report_, CommandCode::eftFlashBegin);
    const SendResult result = SendCommand();
    if (result == SendResult::Sent) sequence_ = kFirstSequenceNumber;
    return result;
}

SendResult CommandChannel::EraseFlashBlock(std::uint8_t argument, std::uint8_t blockIndex) {
    EncodeEraseBlock(report_, argument, EraseBlockRequest{blockIndex, kEraseBlockSelector});
    return SendCommand();
}

SendResult CommandChannel::SendFlashEnd(std::uint8_t argument) {
    EncodeCommand(report_, CommandCode::eftFlashEnd, argument);
    return SendCommand();
}

}  // namespace kestrane
