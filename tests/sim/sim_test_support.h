/*
 * Shared tools for the simulator tests: builders for raw command reports, a channel that sends a
 * report and reads its echo, and a fixture that owns a simulated world and its virtual clock. A
 * test calls Make, opens a TestChannel on a unit path and passes it reports from the builders. The
 * builders do no checking, so malformed reports can be made on purpose.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/pacer.h"
#include "protocol/command_codes.h"
#include "sim/sim_world.h"
#include "support/scratch_folder.h"
#include "support/simulated_hardware.h"
#include "support/test_files.h"

namespace kestrane::sim::testing {

using Report = std::vector<std::uint8_t>;

// A command report built by hand, the way the host frames it.
inline Report Command(std::uint8_t argument, CommandCode code, std::uint8_t subCode = 0, std::uint8_t payloadLength = 0,
                      std::initializer_list<std::uint8_t> payload = {}) {
    // Byte 0 is the report ID, bytes 1 to 4 the header, and the remaining 512 the data, which
    // gives 517. The payload must fit in those 512 bytes. payloadLength is written as given and
    // not taken from the payload, so a test can make the two disagree.
    Report report(517, 0);
    report[1] = argument;
    report[2] = static_cast<std::uint8_t>(code);
    report[3] = subCode;
    report[4] = payloadLength;
    std::size_t at = 5;
    for (std::uint8_t byte : payload) report[at++] = byte;
    return report;
}

inline Report Erase(std::uint8_t sequence, std::uint8_t block) {
    return Command(sequence, CommandCode::eftEraseBlock, 0, 2, {block, 1});
}
inline Report SetAddress(std::uint8_t sequence, std::uint32_t address) {
    // The address goes out with its highest byte first: 0x070000 becomes 00 07 00 00.
    return Command(sequence, CommandCode::eftSetFlashAddress, 0, 4,
                   {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                    static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
}
inline Report WriteBlock(std::uint8_t sequence, std::uint8_t fill) {
    Report report = Command(sequence, CommandCode::eftWriteData, kWriteFirmwareData, 0);
    // Fills all 512 data bytes, although the length byte in the header is 0 for a firmware block.
    std::fill(report.begin() + 5, report.end(), fill);
    return report;
}
inline Report Begin() { return Command(kUnnumbered, CommandCode::eftFlashBegin); }
inline Report End(std::uint8_t sequence) { return Command(sequence, CommandCode::eftFlashEnd); }

// The two handles the command channel keeps: one writes, one reads.
struct Exchange {
    int writeError = 0;
    HidReadResult read;
    std::array<std::uint8_t, 128> input{};
};

class TestChannel {
public:
    TestChannel(HidBackend& hid, const std::string& path) {
        auto out = hid.Open(path, HidAccess::Write);
        auto in = hid.Open(path, HidAccess::Read);
        // If both handles fail to open, the writer's code is kept. Send uses both handles, so it
        // needs openError to be 0.
        openError = out.Code() != 0 ? out.Code() : in.Code();
        if (out) writer = std::move(*out);
        if (in) reader = std::move(*in);
    }

    Exchange Send(const Report& report, std::chrono::milliseconds timeout = std::chrono::milliseconds(1000)) {
        Exchange exchange;
        exchange.writeError = writer->Write(report).Code();
        // After a failed write there is no echo to wait for; returning here keeps the clock still
        // and leaves the read result at its default.
        if (exchange.writeError != 0) return exchange;
        exchange.read = reader->Read(exchange.input, timeout);
        return exchange;
    }

    bool Sent(const Report& report) {
        Exchange exchange = Send(report);
        return exchange.writeError == 0 && exchange.read.status == HidReadResult::Status::Data;
    }

    int openError = 0;
    std::unique_ptr<HidStream> writer;
    std::unique_ptr<HidStream> reader;
};

class SimTest : public ::testing::Test {
protected:
    void Make(const kestrane::testing::SimulatedHardware& hardware) { world = hardware.Build(pacer); }

    void Make(int units, int bootDevices = 0, const std::vector<Fault>& faults = {}) {
        Make(kestrane::testing::SimulatedHardware().Units(units).BootDevices(bootDevices).Faults(faults));
    }

    // Declared before the world so that it is destroyed after it; the world waits on this clock.
    VirtualPacer pacer;
    std::unique_ptr<SimWorld> world;
};

using kestrane::testing::ReadBytes;
using kestrane::testing::ScratchFolder;
using kestrane::testing::WriteBytes;

}  // namespace kestrane::sim::testing
