#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "sim/sim_world.h"
#include "sim_test_support.h"

namespace kestrane::sim::testing {
namespace {

UsbSetup MemoryRequest(std::uint8_t type, std::uint8_t request, std::uint32_t address, std::uint16_t length) {
    return UsbSetup{type, request, static_cast<std::uint16_t>(address & 0xFFFF), static_cast<std::uint16_t>(address >> 16),
                    length};
}

// A USB gadget must decide to stall an OUT request before it takes the data
// stage, so WillStall has to agree with what the transfer then does, and
// asking must not count as a transfer.
class SimBootWillStallTest : public SimTest {};

TEST_F(SimBootWillStallTest, AgreesWithTheTransferForEverySetup) {
    const struct {
        const char* name;
        UsbSetup setup;
        bool stalls;
    } cases[] = {
        {"probe", MemoryRequest(0xC0, 0xA0, 0, 1), false},
        {"write into RAM", MemoryRequest(0x40, 0xA0, 0x40000000, 2048), false},
        {"read from RAM", MemoryRequest(0xC0, 0xA0, 0x4007F800, 2048), false},
        {"write across the end of RAM", MemoryRequest(0x40, 0xA0, 0x4007FFFF, 2), true},
        {"write below RAM", MemoryRequest(0x40, 0xA0, 0x3FFFFFFF, 1), true},
        {"read beyond RAM", MemoryRequest(0xC0, 0xA0, 0x40080000, 1), true},
        {"longer than 2048 bytes", MemoryRequest(0x40, 0xA0, 0x40000000, 2049), true},
        {"another request code", MemoryRequest(0x40, 0xA1, 0x40000000, 4), true},
        {"another request type", MemoryRequest(0x41, 0xA0, 0x40000000, 4), true},
        {"entry outside RAM", MemoryRequest(0x40, 0xA0, 0x10000000, 0), true},
    };
    Make(0, 1);
    SimBootDevice& device = world->BootDevice(0);
    for (const auto& c : cases) {
        EXPECT_EQ(device.WillStall(c.setup), c.stalls) << c.name;
        std::vector<std::uint8_t> data(c.setup.length, 0x5A);
        const UsbTransferResult result = device.Control(c.setup, data);
        EXPECT_EQ(result.ok, !c.stalls) << c.name;
    }
    EXPECT_FALSE(device.Started());
}

TEST_F(SimBootWillStallTest, SeesInjectedFaultsWithoutCountingATransfer) {
    Make(0, 1, {Fault{FaultKind::CtrlFail, 2, 0}});
    SimBootDevice& device = world->BootDevice(0);
    const UsbSetup write = MemoryRequest(0x40, 0xA0, 0x40000000, 4);
    std::vector<std::uint8_t> data{1, 2, 3, 4};

    EXPECT_FALSE(device.WillStall(write));
    EXPECT_TRUE(device.Control(write, data).ok);  // transfer 1
    EXPECT_TRUE(device.WillStall(write));
    EXPECT_TRUE(device.WillStall(write));          // asking twice is still transfer 2
    const UsbTransferResult stalled = device.Control(write, data);
    EXPECT_FALSE(stalled.ok);
    EXPECT_EQ(stalled.error, EPIPE);
    EXPECT_FALSE(device.WillStall(write));         // transfer 3 goes through
    EXPECT_EQ(device.ControlLog().size(), 2u);
}

TEST_F(SimBootWillStallTest, AStartedDeviceRefusesEverything) {
    Make(0, 1);
    SimBootDevice& device = world->BootDevice(0);
    std::vector<std::uint8_t> none;
    ASSERT_TRUE(device.Control(MemoryRequest(0x40, 0xA0, 0x40000000, 0), none).ok);
    EXPECT_TRUE(device.WillStall(MemoryRequest(0xC0, 0xA0, 0, 1)));
}

}  // namespace
}  // namespace kestrane::sim::testing
