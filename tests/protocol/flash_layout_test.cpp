/*
 * Fixes the flash addresses, the order of the two firmware files and the cycle of sequence numbers
 * as literal values, so that a changed constant fails here even if the code using it stays
 * consistent with itself.
 */
#include "protocol/flash_layout.h"

#include "protocol/command_codes.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrane {
namespace {

// The layout every unit in the field was built for; a change here strands them.
struct RegionCase {
    const char* name;
    std::uint32_t address;
    std::uint32_t firstBlock;
};

TEST(FlashLayout, RegionsLieWhereTheUnitsKeepThem) {
    for (const RegionCase& region : {
             RegionCase{".img", kFirmwareSetLayout.img.flashAddress, kFirmwareSetLayout.img.FirstBlock()},
             RegionCase{"parameter block", kParameterFlashAddress, kParameterFlashBlock},
             RegionCase{".bit", kFirmwareSetLayout.bit.flashAddress, kFirmwareSetLayout.bit.FirstBlock()},
         }) {
        SCOPED_TRACE(region.name);
        // The division rounds down, so a region may begin inside its first block: 0x200100 /
        // 0x10000 = 0x20, which is block 32, with the .bit starting 0x100 bytes into it.
        EXPECT_EQ(region.address / kFlashBlockSize, region.firstBlock);
    }
    EXPECT_EQ(kFlashBlockSize, 0x10000u);
    EXPECT_EQ(kFirmwareSetLayout.img.flashAddress, 0x000000u);
    EXPECT_EQ(kParameterFlashAddress, 0x070000u);
    EXPECT_EQ(kFirmwareSetLayout.bit.flashAddress, 0x200100u);
    EXPECT_EQ(kFirmwareSetLayout.bit.FirstBlock(), 32);
}

TEST(FlashLayout, OnlyTheBitCarriesAnImageHeaderAndOnlyTheImgStartsTheUnit) {
    EXPECT_EQ(kFirmwareSetLayout.img.extension, ".img");
    EXPECT_FALSE(kFirmwareSetLayout.img.imageHeader);
    EXPECT_TRUE(kFirmwareSetLayout.img.startsTheUnit);
    EXPECT_EQ(kFirmwareSetLayout.bit.extension, ".bit");
    EXPECT_TRUE(kFirmwareSetLayout.bit.imageHeader);
    EXPECT_FALSE(kFirmwareSetLayout.bit.startsTheUnit);
    // A download sends the file the unit starts from first.
    EXPECT_EQ(kFirmwareSetLayout.Files()[0].extension, ".img");
    EXPECT_EQ(kFirmwareSetLayout.Files()[1].extension, ".bit");
}

TEST(SequenceNumbers, RunFromOneThroughFifteenThenZero) {
    // Held as unsigned so that a failure prints numbers rather than characters.
    std::vector<unsigned> numbers;
    std::uint8_t sequence = kFirstSequenceNumber;
    // Seventeen steps take in the whole cycle of sixteen numbers and the return from 0 to 1.
    for (int i = 0; i < 17; ++i) {
        numbers.push_back(sequence);
        sequence = SequenceNumberAfter(sequence);
    }
    EXPECT_EQ(numbers, (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1}));
}

}  // namespace
}  // namespace kestrane
