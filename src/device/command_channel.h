#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unit_lock.h"
#include "protocol/command_report.h"
#include "ports/hid_backend.h"
#include "protocol/values.h"

namespace kestrane {

class DeviceList;
class EventSink;
class Pacer;

class CommandChannel;

// A flash sequence its channel opened: the commands that go into flash, each
// carrying the next sequence number. Used while its channel is open. The
// number is the channel's: a failed eftFlashBegin leaves it as it was.
class FlashSequence {
public:
    Result<void> EraseFlashBlock(std::uint8_t blockIndex);
    Result<void> SetFlashAddress(std::uint32_t address);
    Result<void> WriteParameterBlock(const ParameterBlock& block);
    // Up to one payload of file data; a shorter last block is sent padded with zeros.
    Result<void> WriteFirmwareData(std::span<const std::uint8_t> data);
    Result<void> WriteImageHeader(std::uint32_t imageSize);
    Result<void> SendFlashEnd();

private:
    friend class CommandChannel;
    explicit FlashSequence(CommandChannel& channel) : channel_(&channel) {}

    CommandChannel* channel_;
};

// Held: the unit is this channel's until ReleaseUnit. NotHeld: there was no
// unit to hold, or it cannot be opened to lock it (its open then says why).
// Another program holding it is a failure (the in-use box's text).
enum class UnitHold { Held, NotHeld };

// The two handles on the selected unit, the report buffers and the flash
// sequence number. Opened by each operation at its start and closed on every
// way out. Each opening first locks the unit against other programs (waiting
// up to `unitWait` for it) and the closing frees it, unless the operation
// holds the unit across several openings.
//
// Every command the unit takes is one call here, which frames its report,
// numbers it when it belongs to a flash sequence, sends it and reads the
// echo. A failure comes back as the value, in the words of the box the
// person is to see ("Send command 17 echo back error 110", with the OS's
// error code); the channel shows nothing itself, so the operation shows it
// and keeps it in its outcome, in the order it happened.
class CommandChannel {
public:
    CommandChannel(HidBackend& hid, EventSink& events, const DeviceList& devices, std::chrono::milliseconds echoTimeout,
                   Pacer& waitPacer, std::chrono::milliseconds unitWait = std::chrono::milliseconds{0});

    Result<void> OpenCommandChannel();
    void CloseCommandChannel();

    // Keeps the selected unit locked from now until the matching
    // ReleaseUnit, for an operation that opens the channel more than once and
    // must not let another program in between. Holds nest. ReleaseUnit only
    // after Held.
    Result<UnitHold> HoldSelectedUnit();
    void ReleaseUnit();
    bool IsOpen() const { return writer_ || reader_; }

    Result<void> WriteI2C(I2cWrite write);
    Result<void> ResetUnit();
    Result<StatusWords> ReadStatus();

    // Sends eftFlashBegin; answered, it sets the sequence number to its first
    // value and gives the sequence whose commands write flash.
    Result<FlashSequence> BeginFlashSequence();

    // The echo as read (a failed read leaves zeros).
    const EchoReport& Echo() const { return echo_; }

    // The OS error of the last failed open (EACCES tells a missing udev rule,
    // EBUSY a unit that another program holds).
    int LastOpenError() const { return lastOpenError_; }

private:
    friend class FlashSequence;

    // What writing the command report as it stands and reading one echo
    // report gave: a plain value, made into an Error only when it failed.
    struct Exchanged {
        bool failed = false;
        bool echo = false;  // the echo's read failed, not the report's write
        int error = 0;      // the OS's
    };
    Exchanged Exchange();
    // The exchange, its failure in the words of the box.
    Result<void> SendCommand();
    // Frames a command of the flash sequence with the next number and sends it.
    template <typename Encode>
    Result<void> SendNumbered(Encode encode) {
        encode(report_, NextSequenceNumber());
        return SendCommand();
    }
    std::uint8_t NextSequenceNumber();
    HidReadResult ReadEcho();
    Error FailureOf(const Exchanged& exchanged) const;
    Result<UnitHold> LockUnit(const std::string& path);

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
    int lastOpenError_ = 0;
    std::uint8_t sequence_ = 0;
};

// Holds the selected unit for a scope (see HoldSelectedUnit).
class HeldUnit {
public:
    explicit HeldUnit(CommandChannel& channel) : channel_(channel), hold_(channel.HoldSelectedUnit()) {}
    ~HeldUnit() {
        if (hold_ && *hold_ == UnitHold::Held) channel_.ReleaseUnit();
    }
    HeldUnit(const HeldUnit&) = delete;
    HeldUnit& operator=(const HeldUnit&) = delete;

    // Another program holds the unit (the in-use failure, to show); send nothing.
    const Result<UnitHold>& Hold() const { return hold_; }

private:
    CommandChannel& channel_;
    const Result<UnitHold> hold_;
};

}  // namespace kestrane
