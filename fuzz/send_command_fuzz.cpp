// SendCommand against a unit that answers anything: the fuzz input scripts
// each open, each write's outcome and each read (data, time-out or failure,
// a claimed length that may exceed the buffer, the bytes). The channel must
// stay inside its buffers, report exactly what the script did with one box
// per failure, and Read Status must keep words only from an echo it read.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ports/event_sink.h"
#include "base/pacer.h"
#include "device/command_channel.h"
#include "device/session.h"
#include "fuzz_check.h"
#include "unit_commands/unit_commands.h"

namespace {

using kestrane::HidReadResult;

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    bool Done() const { return at_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// What the scripted unit did during one command, for checking the channel's verdict.
struct Expected {
    bool writeFailed = false;
    std::optional<HidReadResult::Status> readOutcome;  // the last read of the command
    std::vector<std::uint8_t> echo;                    // the input report handed over, when data
};

class ScriptedStream final : public kestrane::HidStream {
public:
    ScriptedStream(Script& script, Expected& expected) : script_(script), expected_(expected) {}
    kestrane::Result<void> Write(std::span<const std::uint8_t> report) override {
        FUZZ_CHECK(report.size() == kestrane::kCommandReportSize);
        expected_ = Expected{};
        expected_.writeFailed = (script_.Byte() & 7) == 7;
        if (expected_.writeFailed) return kestrane::SystemFailure(EIO, "report write");
        return {};
    }
    HidReadResult Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds) override {
        const std::uint8_t kind = script_.Byte() % 4;
        if (kind == 1) {
            expected_.readOutcome = HidReadResult::Status::TimedOut;
            return {HidReadResult::Status::TimedOut, 0, ETIMEDOUT};
        }
        if (kind == 2) {
            expected_.readOutcome = HidReadResult::Status::Failed;
            return {HidReadResult::Status::Failed, 0, EIO};
        }
        // A claimed length may be anything; only the buffer's room is written.
        const std::size_t claimed = script_.Byte();
        const std::size_t length = std::min(claimed, buffer.size());
        expected_.echo.assign(length, 0);
        for (std::size_t i = 0; i < length; ++i) buffer[i] = expected_.echo[i] = script_.Byte();
        expected_.readOutcome = HidReadResult::Status::Data;
        return {HidReadResult::Status::Data, claimed, 0};
    }

private:
    Script& script_;
    Expected& expected_;
};

class ScriptedHid final : public kestrane::HidBackend {
public:
    explicit ScriptedHid(Script& script) : script_(script) {}
    kestrane::HidEnumeration Enumerate() override { return {}; }
    kestrane::Result<std::unique_ptr<kestrane::HidStream>> Open(const std::string&, kestrane::HidAccess) override {
        if ((script_.Byte() & 0x1F) == 0x1F) return kestrane::SystemFailure(EACCES, "cannot open");
        return std::make_unique<ScriptedStream>(script_, expected);
    }
    kestrane::UnitLockAttempt LockUnit(const std::string&) override { return {}; }
    Expected expected;

private:
    Script& script_;
};

class CountingSink final : public kestrane::EventSink {
public:
    void Notify(kestrane::OperationEvent) override {}
    void Acknowledge(const kestrane::FailureBox&) override { ++errors; }
    int errors = 0;
};

std::uint32_t Word(const std::vector<std::uint8_t>& echo, std::size_t at) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t index = at + i;
        word |= std::uint32_t{index < echo.size() ? echo[index] : std::uint8_t{0}} << (8 * i);
    }
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Script script(data, size);
    ScriptedHid hid(script);
    CountingSink ui;
    kestrane::VirtualPacer pacer;
    kestrane::FixedClock clock(0);
    kestrane::Settings settings;
    settings.echoTimeout = std::chrono::milliseconds(300);  // three read slices
    kestrane::Session session(hid, ui, pacer, clock, settings);
    session.devices.Add("fuzz:unit");
    session.devices.Select(0);

    for (int round = 0; round < 64 && !script.Done(); ++round) {
        const int boxesBefore = ui.errors;
        hid.expected = {};
        const kestrane::StatusReading reading = kestrane::ReadStatus(session);
        const kestrane::Outcome outcome = reading.outcome;
        FUZZ_CHECK(!session.channel.IsOpen());
        const Expected& e = hid.expected;
        const bool opened = e.writeFailed || e.readOutcome.has_value();
        const bool answered = !e.writeFailed && e.readOutcome == HidReadResult::Status::Data;
        FUZZ_CHECK(outcome.Ok() == answered);
        FUZZ_CHECK(reading.words.has_value() == answered);
        FUZZ_CHECK(ui.errors == boxesBefore + (answered ? 0 : 1) || (!opened && ui.errors == boxesBefore + 1));
        if (answered) {
            // Echo byte k is input report byte k - 1: the host keeps a 0 in front.
            FUZZ_CHECK(session.channel.Echo()[0] == 0);
            FUZZ_CHECK(reading.words->word0 == Word(e.echo, 4));
            FUZZ_CHECK(reading.words->word1 == Word(e.echo, 8));
        }
    }
    return 0;
}
