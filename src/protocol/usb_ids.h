#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The USB identities the tool looks for.
namespace kestrane {

// A unit with firmware: its HID interface answers the command reports.
inline constexpr std::uint16_t kUnitVendorId = 0x04B4;
inline constexpr std::uint16_t kUnitProductIdA = 0x00F8;
inline constexpr std::uint16_t kUnitProductIdB = 0x00F9;

// A unit in boot mode: the FX3 boot loader, which takes a boot image.
inline constexpr std::uint16_t kBootLoaderVendorId = 0x04B4;
inline constexpr std::uint16_t kBootLoaderProductId = 0x00F3;

constexpr bool IsUnitProduct(std::uint16_t vendorId, std::uint16_t productId) {
    return vendorId == kUnitVendorId && (productId == kUnitProductIdA || productId == kUnitProductIdB);
}

// As lsusb shows it: "04b4:00f8".
inline std::string UsbIdText(std::uint16_t vendorId, std::uint16_t productId) {
    char text[10];
    std::snprintf(text, sizeof text, "%04x:%04x", static_cast<unsigned>(vendorId), static_cast<unsigned>(productId));
    return text;
}

constexpr bool IsBootLoader(std::uint16_t vendorId, std::uint16_t productId) {
    return vendorId == kBootLoaderVendorId && productId == kBootLoaderProductId;
}

}  // namespace kestrane
