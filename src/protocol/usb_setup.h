#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// A control transfer's setup stage, and the boot loader's memory request it
// carries: the only code that knows their byte layout.
//
// Setup stage, 8 bytes: bmRequestType, bRequest, then wValue, wIndex and
// wLength, each little-endian. The FX3 boot loader's memory request is a
// vendor request whose 32-bit address is split over wValue (low half) and
// wIndex (high half); its data stage carries the memory's bytes.
namespace kestrane {

struct UsbSetup {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};

inline constexpr std::size_t kUsbSetupSize = 8;
using UsbSetupBytes = std::array<std::uint8_t, kUsbSetupSize>;

UsbSetupBytes EncodeUsbSetup(const UsbSetup& setup);
UsbSetup DecodeUsbSetup(std::span<const std::uint8_t, kUsbSetupSize> bytes);

// bmRequestType of a vendor request to the device, either way.
inline constexpr std::uint8_t kVendorToDevice = 0x40;
inline constexpr std::uint8_t kVendorFromDevice = 0xC0;
// Bit 7 of bmRequestType: the data stage goes to the host.
constexpr bool IsToHost(const UsbSetup& setup) { return (setup.requestType & 0x80) != 0; }

inline constexpr std::uint8_t kBootLoaderRequest = 0xA0;

UsbSetup MemoryRequestSetup(std::uint8_t requestType, std::uint8_t request, std::uint32_t address,
                            std::uint16_t length);
std::uint32_t MemoryRequestAddress(const UsbSetup& setup);

}  // namespace kestrane
