#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Where a unit keeps its firmware set and its parameters in flash, as the
// host assumes it. Everything that downloads, checks, plans or simulates a
// set reads it from here, so the tool and its simulated units cannot come to
// disagree about the flash.
namespace kestrane {

inline constexpr std::uint32_t kFlashBlockSize = 0x10000;

// The parameter block has its flash block to itself: Write Parameters
// erases exactly that one.
inline constexpr std::uint8_t kParameterFlashBlock = 7;
inline constexpr std::uint32_t kParameterFlashAddress = std::uint32_t{kParameterFlashBlock} * kFlashBlockSize;

inline constexpr std::uint32_t kImageFlashAddress = 0x000000;
// 256 bytes into its block: the image header comes first.
inline constexpr std::uint32_t kBitFlashAddress = 0x200100;

// One file of a firmware set: where it goes and what goes with it.
struct SetFileLayout {
    std::string_view extension;
    std::uint32_t flashAddress = 0;
    // Followed by eftWriteImageHeader with the file's size.
    bool imageHeader = false;
    // The FX3 image the unit starts from: one that is no such image leaves
    // the unit unable to start.
    bool startsTheUnit = false;

    constexpr std::uint8_t FirstBlock() const { return static_cast<std::uint8_t>(flashAddress / kFlashBlockSize); }
};

struct FirmwareSetLayout {
    SetFileLayout img;
    SetFileLayout bit;

    // In the order a download sends them.
    constexpr std::array<SetFileLayout, 2> Files() const { return {img, bit}; }
};

inline constexpr FirmwareSetLayout kFirmwareSetLayout{
    {".img", kImageFlashAddress, false, true},
    {".bit", kBitFlashAddress, true, false},
};

}  // namespace kestrane
