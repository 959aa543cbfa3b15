/*
 * Checks the eight setup bytes of boot loader memory requests in both directions, encoding to
 * literal bytes and decoding them back to address, length and direction.
 */
#include "protocol/usb_setup.h"

#include <gtest/gtest.h>

namespace kestrane {
namespace {

// The memory requests the boot loader takes, as USB carries them.
TEST(UsbSetup, AMemoryRequestSplitsItsAddressOverValueAndIndexLittleEndian) {
    // For 0x4001F000 the low half 0xF000 goes into the value as 00 F0 and the high half 0x4001
    // into the index as 01 40; the length 4096 ends the packet as 00 10.
    const struct {
        const char* name;
        std::uint8_t requestType;
        std::uint32_t address;
        std::uint16_t length;
        UsbSetupBytes wire;
    } cases[] = {
        {"probe", kVendorFromDevice, 0x00000000, 1, {0xC0, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},
        {"chunk into SYSMEM", kVendorToDevice, 0x4001F000, 4096, {0x40, 0xA0, 0x00, 0xF0, 0x01, 0x40, 0x00, 0x10}},
        {"version word", kVendorFromDevice, 0xFFFF0020, 4, {0xC0, 0xA0, 0x20, 0x00, 0xFF, 0xFF, 0x04, 0x00}},
        {"entry", kVendorToDevice, 0x40000000, 0, {0x40, 0xA0, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        const UsbSetup setup = MemoryRequestSetup(c.requestType, kBootLoaderRequest, c.address, c.length);
        EXPECT_EQ(EncodeUsbSetup(setup), c.wire) << c.name;
        const UsbSetup back = DecodeUsbSetup(c.wire);
        EXPECT_EQ(MemoryRequestAddress(back), c.address) << c.name;
        EXPECT_EQ(back.length, c.length) << c.name;
        EXPECT_EQ(back.requestType, c.requestType) << c.name;
        // Bit 7 of the request type gives the direction: set in 0xC0, clear in 0x40.
        EXPECT_EQ(IsToHost(back), c.requestType == kVendorFromDevice) << c.name;
    }
}

}  // namespace
}  // namespace kestrane
