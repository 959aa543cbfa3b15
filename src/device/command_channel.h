#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "base/unit_lock.h"
#include "protocol/command_report.h"
#include "ports/hid_backend.h"

namespace kestrane {

class DeviceList;
class EventSink;
class Pacer;

// InUse: another program holds the unit; nothing was opened or sent.
enum class OpenResult { Open = 0, NoDevice = 1, NoSelection = 2, WriteOpenFailed = 3, ReadOpenFailed = 4, InUse = 5 };
// Held: the unit is this channel's until ReleaseUnit. NotHeld: there was no
// unit to hold, or it cannot be opened to lock it (its open then says why).
enum class UnitHold { Held, InUse, NotHeld };
enum class SendResult { Sent = 0, WriteFailed = 1, EchoFailed = 2 };

// The two handles on the selected unit, the report buffers and the flash
// sequence number. Opened by each operation at its start and closed on every
// way out. Each opening first locks the unit against other programs (waiting
// up to `unitWait` for it) and the closing frees it, unless the operation
// holds the unit across several openings.
class CommandChannel {
public:
    CommandChannel(HidBackend& hid, EventSink& events, const DeviceList& devices, std::chrono::milliseconds echoTimeout,
                   Pacer& waitPacer, std::chrono::milliseconds unitWait = std::chrono::milliseconds{0});

    OpenResult OpenCommandChannel();
    void CloseCommandChannel();

    // Keeps the selected unit locked from now until the matching
    // ReleaseUnit, for an operation that opens the channel more than once and
    // must not let another program in between. Holds nest. InUse shows the
    // in-use box. ReleaseUnit only after Held.
    UnitHold HoldSelectedUnit();
    void ReleaseUnit();
    bool IsOpen() const { return writer_ || reader_; }

    // The command report the next SendCommand writes, for one of the
    // protocol's encoders to fill.
    CommandReport& Outgoing() { return report_; }

    // Writes the command report as it stands and reads one echo report.
    SendResult SendCommand();
    // The last send read an echo (the echo report holds the unit's answer to it).
    bool EchoIsFresh() const { return echoFresh_; }

    SendResult SetFlashAddress(std::uint8_t argument, std::uint32_t address);

    // Flash sequence: eftFlashBegin sets the sequence number to 1 when answered.
    SendResult BeginFlashSequence();
    std::uint8_t NextSequenceNumber() {
        if (sequence_ >= kSequenceNumberCount) sequence_ = 0;
        return sequence_++;
    }
    SendResult EraseFlashBlock(std::uint8_t argument, std::uint8_t blockIndex);
    SendResult SendFlashEnd(std::uint8_t argument);

    const CommandReport& Report() const { return report_; }
    const EchoReport& Echo() const { return echo_; }
    std::uint8_t SequenceNumber() const { return sequence_; }

    // The OS error of the last failed open (EACCES tells a missing udev rule,
    // EBUSY a unit that another program holds).
    int LastOpenError() const { return lastOpenError_; }

    // Adds every failure the channel has shown in a box since the last call
    // (its text, with the OS's error code) to `outcome`, in the order shown.
    void MoveShownFailuresInto(Outcome& outcome);

private:
    HidReadResult ReadEcho();
    // Shows the failed send's box; returns `failure`.
    SendResult RefuseSend(SendResult failure, int error);
    UnitHold LockUnit(const std::string& path);
    // Shows the box and keeps it as a failure for MoveShownFailuresInto.
    void Refuse(std::string boxText, int code);

    HidBackend& hid_;
    EventSink& events_;
    const DeviceList& devices_;
    const std::chrono::milliseconds echoTimeout_;
    Pacer& waitPacer_;
    const std::chrono::milliseconds unitWait_;
    std::unique_ptr<UnitLock> unitLock_;
    int holds_ = 0;  // while above 0, closing the channel keeps the lock
    std::unique_ptr<HidStream> writer_;
    std::unique_ptr<HidStream> reader_;
    CommandReport report_{};
    EchoReport echo_{};
    bool echoFresh_ = false;
    int lastOpenError_ = 0;
    std::vector<Error> shownFailures_;
    std::uint8_t sequence_ = 0;
};

// Holds the selected unit for a scope (see HoldSelectedUnit).
class HeldUnit {
public:
    explicit HeldUnit(CommandChannel& channel) : channel_(channel), hold_(channel.HoldSelectedUnit()) {}
    ~HeldUnit() {
        if (hold_ == UnitHold::Held) channel_.ReleaseUnit();
    }
    HeldUnit(const HeldUnit&) = delete;
    HeldUnit& operator=(const HeldUnit&) = delete;

    // Another program holds the unit: the box was shown, send nothing.
    bool InUse() const { return hold_ == UnitHold::InUse; }

private:
    CommandChannel& channel_;
    const UnitHold hold_;
};

}  // namespace kestrane
