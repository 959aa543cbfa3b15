#include "params/parameter_block.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string_view>

#include "base/byte_order.h"
#include "base/unicode.h"
#include "params/number.h"

namespace kestrane {
namespace {

// The block's numbers are little-endian.
template <typename Word>
void Put(ParameterBlock& block, std::size_t offset, Word value) {
    WriteLittleEndian(std::span(block).subspan(offset, sizeof(Word)), value);
}

template <typename Word>
Word Get(const ParameterBlock& block, std::size_t offset) {
    return ReadLittleEndian<Word>(std::span(block).subspan(offset, sizeof(Word)));
}

bool StoreDeviceName(ParameterBlock& block, std::size_t offset, std::string_view name) {
    const std::u16string units = Utf8ToUtf16(name);
    if (units.size() > kDeviceNameUnits) return false;
    std::fill_n(block.begin() + static_cast<std::ptrdiff_t>(offset), kDeviceNameFieldSize, 0);
    for (std::size_t i = 0; i < units.size(); ++i) Put<std::uint16_t>(block, offset + 2 * i, units[i]);
    return true;
}

struct NameCheck {
    const std::string ParameterSet::*text;
    std::size_t offset;
    const char* message;
};

// Which numbers a check refuses: those outside the range the control's
// label shows. The old tool checked only the upper end of the volumes,
// contrast and saturation, so -1 reached the unit as 0xFF or 0xFFFF; the
// lower end is checked too, with a line of its own where the upper end's
// line names only that end.
struct NumberCheck {
    const std::string ParameterSet::*text;
    std::int32_t lowest;
    std::int32_t highest;
    std::size_t offset;
    std::size_t width;
    const char* message;
    const char* belowMessage;  // null: `message` tells both ends
};

std::string ReadUtf16Field(const ParameterBlock& block, std::size_t offset, std::size_t units) {
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) {
        const auto unit = static_cast<char16_t>(Get<std::uint16_t>(block, offset + 2 * i));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return Utf16ToUtf8(text);
}

}  // namespace

std::vector<std::string> CheckAndStoreParameters(const ParameterSet& controls, ParameterBlock& block) {
    static const NameCheck names[] = {
        {&ParameterSet::deviceName1, block_offset::kDeviceName1, "Device #1 String longer than 32 charactors\r\n"},
        {&ParameterSet::deviceName2, block_offset::kDeviceName2, "Device #2 String longer than 32 charactors\r\n"},
        {&ParameterSet::deviceName3, block_offset::kDeviceName3, "Device #3 String longer than 32 charactors\r\n"},
        {&ParameterSet::deviceName4, block_offset::kDeviceName4, "Device #4 String longer than 32 charactors\r\n"},
    };
    static const NumberCheck numbers[] = {
        {&ParameterSet::audioVolume, 0, 7, block_offset::kAudioVolume, 1, "Audio volume can not bigger than 7 \r\n",
         "Audio volume can not smaller than 0 \r\n"},
        {&ParameterSet::phoneVolume, 1, 128, block_offset::kPhoneVolume, 1, "Phone volume can not bigger than 128 \r\n",
         "Phone volume can not smaller than 1 \r\n"},
        {&ParameterSet::micVolume, 0, 255, block_offset::kMicVolume, 1, "Mic volume can not bigger than 255 \r\n",
         "Mic volume can not smaller than 0 \r\n"},
        {&ParameterSet::brightness, -127, 127, block_offset::kBrightness, 2, "Brightness out of range \r\n", nullptr},
        {&ParameterSet::contrast, 0, 255, block_offset::kContrast, 2, "Contrast out of range \r\n", nullptr},
        {&ParameterSet::hue, -127, 127, block_offset::kHue, 2, "Hue out of range \r\n", nullptr},
        {&ParameterSet::saturation, 0, 255, block_offset::kSaturation, 2, "Satuation out of range \r\n", nullptr},
    };

    std::vector<std::string> failures;
    for (const NameCheck& check : names) {
        if (!StoreDeviceName(block, check.offset, controls.*check.text)) failures.emplace_back(check.message);
    }
    for (const NumberCheck& check : numbers) {
        const std::int32_t value = ReadNumber(controls.*check.text);
        if (value < check.lowest) {
            failures.emplace_back(check.belowMessage ? check.belowMessage : check.message);
        } else if (value > check.highest) {
            failures.emplace_back(check.message);
        } else if (check.width == 1) {
            block[check.offset] = static_cast<std::uint8_t>(value);
        } else {
            Put<std::uint16_t>(block, check.offset, static_cast<std::uint16_t>(value));
        }
    }
    return failures;
}

// An index of -1 becomes 0xFF through the cast.
void StoreColourSystem(ParameterBlock& block, int colourSystem) {
    block[block_offset::kColourSystem] = static_cast<std::uint8_t>(colourSystem);
}

void StampParameterBlock(ParameterBlock& block, std::int64_t secondsSinceEpoch) {
    char digits[kWriteStampUnits + 1] = {};
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(static_cast<std::uint32_t>(secondsSinceEpoch)));
    for (std::size_t i = 0; i < kWriteStampUnits; ++i) {
        Put<std::uint16_t>(block, block_offset::kWriteStamp + 2 * i, static_cast<std::uint8_t>(digits[i]));
    }
    Put<std::uint32_t>(block, block_offset::kMagic, kParameterBlockMagic);
}

ParameterBlockFields DecodeParameterBlock(const ParameterBlock& block) {
    ParameterBlockFields fields;
    fields.magic = Get<std::uint32_t>(block, block_offset::kMagic);
    fields.writeStamp = ReadUtf16Field(block, block_offset::kWriteStamp, kWriteStampUnits);
    const std::size_t nameOffsets[] = {block_offset::kDeviceName1, block_offset::kDeviceName2,
                                       block_offset::kDeviceName3, block_offset::kDeviceName4};
    for (std::size_t i = 0; i < fields.deviceNames.size(); ++i) {
        fields.deviceNames[i] = ReadUtf16Field(block, nameOffsets[i], kDeviceNameUnits);
    }
    fields.audioVolume = block[block_offset::kAudioVolume];
    fields.phoneVolume = block[block_offset::kPhoneVolume];
    fields.micVolume = block[block_offset::kMicVolume];
    fields.brightness = static_cast<std::int16_t>(Get<std::uint16_t>(block, block_offset::kBrightness));
    fields.contrast = Get<std::uint16_t>(block, block_offset::kContrast);
    fields.saturation = Get<std::uint16_t>(block, block_offset::kSaturation);
    fields.hue = static_cast<std::int16_t>(Get<std::uint16_t>(block, block_offset::kHue));
    fields.colourSystem = block[block_offset::kColourSystem];
    return fields;
}

ParameterCheckResult CheckParameters(const ParameterSet& controls, std::int64_t secondsSinceEpoch) {
    ParameterCheckResult result;
    result.messages = CheckAndStoreParameters(controls, result.block);
    StoreColourSystem(result.block, controls.colourSystem);
    // The stamp comes last and depends on the checks, so a block with a refused field never
    // carries the magic. In such a block the refused fields are still zero, as the block started.
    if (result.Passed()) StampParameterBlock(result.block, secondsSinceEpoch);
    return result;
}

}  // namespace kestrane
