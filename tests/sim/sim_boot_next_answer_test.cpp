/*
 * Checks the simulated boot device's forecast, NextAnswer, against what Control then does with the
 * same setup. The tests ask first and transfer second, and ErrorOf turns the forecast into the
 * error code the transfer must return. They cover requests decided by type, code, address and
 * length, then faults injected at given transfers, and last devices that a zero-length write has
 * started or hung. Make has to run before a test uses the world.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "sim/sim_errors.h"
#include "sim/sim_world.h"
#include "sim_test_support.h"

namespace kestrane::sim::testing {
namespace {

UsbSetup MemoryRequest(std::uint8_t type, std::uint8_t request, std::uint32_t address, std::uint16_t length) {
    return MemoryRequestSetup(type, request, address, length);
}

// Answer maps to 0, the code a successful Result carries, so one comparison serves both success
// and failure.
int ErrorOf(BootAnswer answer) {
    switch (answer) {
        case BootAnswer::Answer: return 0;
        case BootAnswer::Stall: return kErrorStall;
        case BootAnswer::Silence: return kErrorTimedOut;
        case BootAnswer::Gone: return ENODEV;
    }
    // Reached only by a value outside the four enumerators; -1 is none of the codes returned
    // above.
    return -1;
}

// A USB gadget must decide how to meet an OUT request before it takes the
// data stage, so NextAnswer has to agree with what the transfer then does,
// and asking must not count as a transfer.
class SimBootNextAnswerTest : public SimTest {};

// The address cases sit on the edges of the ranges. The SYSMEM read covers 0x4007F000 + 4096 =
// 0x40080000, ending exactly at the limit, while two bytes from 0x4007FFFF go one byte over it. In
// the same way two bytes from 0x3FFF pass the I-TCM's end at 0x4000.
TEST_F(SimBootNextAnswerTest, AgreesWithTheTransferForEverySetup) {
    const struct {
        const char* name;
        UsbSetup setup;
        BootAnswer answer;
    } cases[] = {
        {"probe", MemoryRequest(0xC0, 0xA0, 0, 1), BootAnswer::Answer},
        {"version word", MemoryRequest(0xC0, 0xA0, 0xFFFF0020, 4), BootAnswer::Answer},
        {"4096 bytes into the I-TCM", MemoryRequest(0x40, 0xA0, 0x00000000, 4096), BootAnswer::Answer},
        {"4096 bytes into SYSMEM", MemoryRequest(0x40, 0xA0, 0x40000000, 4096), BootAnswer::Answer},
        {"read from SYSMEM", MemoryRequest(0xC0, 0xA0, 0x4007F000, 4096), BootAnswer::Answer},
        {"write across the end of SYSMEM", MemoryRequest(0x40, 0xA0, 0x4007FFFF, 2), BootAnswer::Stall},
        {"write across the end of the I-TCM", MemoryRequest(0x40, 0xA0, 0x00003FFF, 2), BootAnswer::Stall},
        {"write below SYSMEM", MemoryRequest(0x40, 0xA0, 0x3FFFFFFF, 1), BootAnswer::Stall},
        {"read beyond SYSMEM", MemoryRequest(0xC0, 0xA0, 0x40080000, 1), BootAnswer::Stall},
        {"longer than 4096 bytes", MemoryRequest(0x40, 0xA0, 0x40000000, 4097), BootAnswer::Stall},
        {"write to the version word", MemoryRequest(0x40, 0xA0, 0xFFFF0020, 4), BootAnswer::Stall},
        {"another request code", MemoryRequest(0x40, 0xA1, 0x40000000, 4), BootAnswer::Stall},
        {"another request type", MemoryRequest(0x41, 0xA0, 0x40000000, 4), BootAnswer::Stall},
    };
    Make(0, 1);
    SimBootDevice& device = world->BootDevice(0);
    for (const auto& c : cases) {
        EXPECT_EQ(device.NextAnswer(c.setup), c.answer) << c.name;
        // One buffer serves both directions: it is the data sent for a write and the space filled
        // for a read, and its size matches the length in the setup.
        std::vector<std::uint8_t> data(c.setup.length, 0x5A);
        const Result<std::size_t> result = device.Control(c.setup, data);
        EXPECT_EQ(result.Ok(), c.answer == BootAnswer::Answer) << c.name;
        EXPECT_EQ(result.Code(), ErrorOf(c.answer)) << c.name;
    }
    // No case has length zero, the form of write that starts a device, so it must still be in its
    // boot stage.
    EXPECT_FALSE(device.Started());
}

TEST_F(SimBootNextAnswerTest, SeesInjectedFaultsWithoutCountingATransfer) {
    // A fault names its kind, the transfer it strikes, counted from 1, and the device's index.
    // Transfers 2, 3 and 5 are struck here; 1 and 4 go through, and 6 finds the device already
    // gone.
    Make(0, 1,
         {Fault{FaultKind::CtrlFail, 2, 0}, Fault{FaultKind::CtrlTimeout, 3, 0}, Fault{FaultKind::BootUnplug, 5, 0}});
    SimBootDevice& device = world->BootDevice(0);
    const UsbSetup write = MemoryRequest(0x40, 0xA0, 0x40000000, 4);
    std::vector<std::uint8_t> data{1, 2, 3, 4};
    const BootAnswer expected[] = {BootAnswer::Answer, BootAnswer::Stall, BootAnswer::Silence,
                                   BootAnswer::Answer, BootAnswer::Gone,  BootAnswer::Gone};
    for (std::size_t transfer = 0; transfer < std::size(expected); ++transfer) {
        SCOPED_TRACE(transfer + 1);
        EXPECT_EQ(device.NextAnswer(write), expected[transfer]);
        // If asking counted, this second question would already see the next transfer's fate.
        EXPECT_EQ(device.NextAnswer(write), expected[transfer]) << "asking twice does not count";
        const Result<std::size_t> result = device.Control(write, data, std::chrono::milliseconds(10'000));
        EXPECT_EQ(result.Code(), ErrorOf(expected[transfer]));
    }
    EXPECT_EQ(pacer.Elapsed(), std::chrono::microseconds(10'000'000)) << "only the unanswered one waited";
    EXPECT_TRUE(device.Unplugged());
    EXPECT_TRUE(world->Usb().EnumerateBootDevices()->empty());
    // Six transfers leave five entries: the one that met the unplug is logged, the one after it is
    // not.
    EXPECT_EQ(device.ControlLog().size(), 5u) << "nothing reaches a device that has gone";
}

TEST_F(SimBootNextAnswerTest, AStartedDeviceIsGoneAndAHungOneSilent) {
    Make(0, 2);
    std::vector<std::uint8_t> none;
    const UsbSetup probe = MemoryRequest(0xC0, 0xA0, 0, 1);
    SimBootDevice& started = world->BootDevice(0);
    // The zero-length write itself succeeds; its effect shows only in the next answer. At
    // 0x40000000 it starts the device, at 0x20000000 it hangs it.
    ASSERT_TRUE(started.Control(MemoryRequest(0x40, 0xA0, 0x40000000, 0), none));
    EXPECT_EQ(started.NextAnswer(probe), BootAnswer::Gone);
    SimBootDevice& hung = world->BootDevice(1);
    ASSERT_TRUE(hung.Control(MemoryRequest(0x40, 0xA0, 0x20000000, 0), none));
    EXPECT_EQ(hung.NextAnswer(probe), BootAnswer::Silence);
}

}  // namespace
}  // namespace kestrane::sim::testing
