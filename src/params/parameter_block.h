#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "params/parameter_set.h"
#include "protocol/values.h"

namespace kestrane {

// Layout of the 292-byte parameter block the unit keeps at flash 0x070000.
// All numbers little-endian. Note the picture settings' order: brightness,
// contrast, saturation, hue.
namespace block_offset {
inline constexpr std::size_t kMagic = 0x000;
inline constexpr std::size_t kWriteStamp = 0x004;   // 8 UTF-16LE code units
inline constexpr std::size_t kDeviceName1 = 0x014;  // 64 bytes each
inline constexpr std::size_t kDeviceName2 = 0x054;
inline constexpr std::size_t kDeviceName3 = 0x094;
inline constexpr std::size_t kDeviceName4 = 0x0D4;
inline constexpr std::size_t kAudioVolume = 0x114;
inline constexpr std::size_t kPhoneVolume = 0x115;
inline constexpr std::size_t kMicVolume = 0x116;
inline constexpr std::size_t kBrightness = 0x118;
inline constexpr std::size_t kContrast = 0x11A;
inline constexpr std::size_t kSaturation = 0x11C;
inline constexpr std::size_t kHue = 0x11E;
inline constexpr std::size_t kColourSystem = 0x123;
}  // namespace block_offset

inline constexpr std::uint32_t kParameterBlockMagic = 0xAEFE55AA;
inline constexpr std::size_t kDeviceNameUnits = 32;
inline constexpr std::size_t kDeviceNameFieldSize = 64;
inline constexpr std::size_t kWriteStampUnits = 8;

// Runs the eleven checks in their fixed order. Every check that passes stores
// its value into the block at once; a field whose check fails keeps what it
// held. Returns the log line of every failing check, in check order (empty
// when all passed). The colour system is not checked and not stored here.
std::vector<std::string> CheckAndStoreParameters(const ParameterSet& controls, ParameterBlock& block);

// The low 8 bits of the colour-system index: 0..3, or 0xFF for no selection.
void StoreColourSystem(ParameterBlock& block, int colourSystem);

// The write stamp (the low 32 bits of the seconds in lower-case hex, most
// significant digit first, no leading zeros, one digit per UTF-16LE code
// unit, unused units zero) and the magic.
void StampParameterBlock(ParameterBlock& block, std::int64_t secondsSinceEpoch);

// What params-check shows: the parameter checks run without a unit.
struct ParameterCheckResult {
    std::vector<std::string> messages;  // the failing checks' log lines, in order
    ParameterBlock block{};             // starts all zero; stamped only when every check passed
    bool Passed() const { return messages.empty(); }
};
ParameterCheckResult CheckParameters(const ParameterSet& controls, std::int64_t secondsSinceEpoch);

// A parameter block read back into its fields, as a unit would take them:
// names end at their first zero code unit, numbers as their field widths
// and signs give them. For showing what a unit was sent.
struct ParameterBlockFields {
    std::uint32_t magic = 0;
    std::string writeStamp;                  // the stamp's code units up to the first zero, as UTF-8
    std::array<std::string, 4> deviceNames;  // UTF-8
    std::uint8_t audioVolume = 0;
    std::uint8_t phoneVolume = 0;
    std::uint8_t micVolume = 0;
    std::int16_t brightness = 0;
    std::uint16_t contrast = 0;
    std::uint16_t saturation = 0;
    std::int16_t hue = 0;
    std::uint8_t colourSystem = 0;  // 0..3, 0xFF for no selection
    bool MagicValid() const { return magic == kParameterBlockMagic; }
};
ParameterBlockFields DecodeParameterBlock(const ParameterBlock& block);

}  // namespace kestrane
