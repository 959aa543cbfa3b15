#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "firmware/download.h"
#include "protocol/flash_layout.h"
#include "firmware_fixture.h"
#include "params/parameter_write.h"

namespace kestrane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::uint8_t kBegin = 0x15, kErase = 0x10;
// Log texts are compared byte for byte, including the "\n\r" order and the spelling, so they
// change only together with the code that logs them.
const std::string kParametersWritten = "\n\rParameter write to device success ... ... \n\r";

// The complete log of one successful file. A file that fails midway lacks the closing "End of
// firmware download" part.
std::string FileTexts(const std::string& path) {
    return "\n\rErasing blocks .....\n\r\n\rDownlaoding " + path + " .....\n\r\n\rEnd of firmware download \n\r";
}

// A full run gives 3: the .img, the .bit and the parameter block. A skipped file lowers it by one.
int FlashSequences(const std::vector<Report>& reports) {
    return static_cast<int>(
        std::count_if(reports.begin(), reports.end(), [](const Report& r) { return Code(r) == kBegin; }));
}

std::vector<int> ErasedBlocks(const std::vector<Report>& reports) {
    std::vector<int> blocks;
    for (const Report& r : reports) {
        // Byte 5 of an erase report holds the block number. at() throws on a shorter report
        // instead of reading past its end.
        if (Code(r) == kErase) blocks.push_back(r.at(5));
    }
    return blocks;
}

class DownloadFirmwareTest : public ::testing::Test {
protected:
    // Only sets the paths and creates nothing, which is how a test gets a missing file.
    void ChooseFiles(const std::string& base) {
        units.panel.firmware.imgPath = folder.File(base + ".img");
        units.panel.firmware.bitPath = folder.File(base + ".bit");
    }
    // Refers to the panel's string, so it names the new file as soon as ChooseFiles is called
    // again.
    const std::string& Img() const { return units.panel.firmware.imgPath; }
    const std::string& Bit() const { return units.panel.firmware.bitPath; }
    std::vector<std::uint8_t> ParameterBlockInFlash() {
        return units.Flash(0, kParameterFlashAddress, kParameterBlockSize);
    }
    std::vector<std::uint8_t> SessionBlock() const {
        return {units.panel.parameterBlock.begin(), units.panel.parameterBlock.end()};
    }

    ScratchFolder folder;
    SimulatedUnits units{1};
};

TEST_F(DownloadFirmwareTest, WritesImgBitAndParametersByteForByteAndLogsInOrder) {
    ChooseFiles("cam");
    const auto img = Pattern(3000, 1);
    const auto bit = Pattern(70000, 2);
    WriteBytes(Img(), img);
    WriteBytes(Bit(), bit);

    EXPECT_TRUE(DownloadFirmware(*units.session, units.panel, units.controls).Ok());

    EXPECT_EQ(units.ui.log, FileTexts(Img()) + FileTexts(Bit()) + kParametersWritten);
    EXPECT_TRUE(units.ui.errors.empty());
    EXPECT_EQ(units.Flash(0, kFirmwareSetLayout.img.flashAddress, img.size()), img);
    EXPECT_EQ(units.Flash(0, kFirmwareSetLayout.bit.flashAddress, bit.size()), bit);
    EXPECT_EQ(ParameterBlockInFlash(), SessionBlock());
    EXPECT_EQ(units.world->HidUnit(0).ImageSize(), bit.size());
    EXPECT_TRUE(units.world->HidUnit(0).Violations().empty());
    EXPECT_EQ(units.world->HidUnit(0).OpenHandleCount(), 0);
    EXPECT_EQ(units.ui.progressPosition, units.ui.progressMax);
    EXPECT_EQ(FlashSequences(units.Sent()), 3);
}

TEST_F(DownloadFirmwareTest, SecondRunWithOtherFilesLeavesTheNewFiles) {
    ChooseFiles("old");
    WriteBytes(Img(), Pattern(5000, 10));
    WriteBytes(Bit(), Pattern(9000, 20));
    ASSERT_TRUE(DownloadFirmware(*units.session, units.panel, units.controls).Ok());

    ChooseFiles("new");
    const auto img = Pattern(4321, 30);
    const auto bit = Pattern(12345, 40);
    WriteBytes(Img(), img);
    WriteBytes(Bit(), bit);
    units.controls.deviceName1 = "Second";
    units.clock.Set(1'765'000'500);
    ASSERT_TRUE(DownloadFirmware(*units.session, units.panel, units.controls).Ok());

    EXPECT_EQ(units.Flash(0, kFirmwareSetLayout.img.flashAddress, img.size()), img);
    EXPECT_EQ(units.Flash(0, kFirmwareSetLayout.bit.flashAddress, bit.size()), bit);
    EXPECT_EQ(ParameterBlockInFlash(), SessionBlock());
    EXPECT_TRUE(units.world->HidUnit(0).Violations().empty());
}

TEST_F(DownloadFirmwareTest, MissingBitFileIsSkippedSilentlyAndParametersStillWritten) {
    ChooseFiles("cam");
    const auto img = Pattern(1500, 5);
    WriteBytes(Img(), img);

    const Outcome outcome = DownloadFirmware(*units.session, units.panel, units.controls);

    // Silent to the person, as it always was; the outcome names the file.
    EXPECT_FALSE(outcome.Ok());
    EXPECT_TRUE(outcome.Failures().empty());
    ASSERT_EQ(outcome.Skipped().size(), 1u);
    EXPECT_EQ(outcome.Skipped()[0].error, Fail(ENOENT, Bit() + ": No such file or directory"));
    EXPECT_THAT(outcome.Done(), ::testing::ElementsAre(Img() + " downloaded", "parameters written"));
    EXPECT_EQ(units.ui.log, FileTexts(Img()) + kParametersWritten);
    EXPECT_TRUE(units.ui.errors.empty());
    EXPECT_EQ(units.Flash(0, 0, img.size()), img);
    EXPECT_EQ(FlashSequences(units.Sent()), 2);
}

TEST_F(DownloadFirmwareTest, BothPathsEmptyShowOnlyTheBox) {
    EXPECT_FALSE(DownloadFirmware(*units.session, units.panel, units.controls).Ok());
    EXPECT_EQ(units.ui.errors, std::vector<std::string>{"No files has been selected to be downloaded "});
    EXPECT_TRUE(units.ui.log.empty());
    EXPECT_TRUE(units.Sent().empty());
}

TEST_F(DownloadFirmwareTest, FailedDataBlockInImgStillDownloadsBitAndWritesParameters) {
    // Writes 1 to 4 open the .img's sequence; write 6 is its second data block.
    SimulatedUnits failing(1, {sim::Fault{sim::FaultKind::WriteFail, 6, 0}});
    failing.panel.firmware.imgPath = folder.File("fw.img");
    failing.panel.firmware.bitPath = folder.File("fw.bit");
    const auto bit = Pattern(777, 9);
    WriteBytes(folder.File("fw.img"), Pattern(2000));
    WriteBytes(folder.File("fw.bit"), bit);

    EXPECT_FALSE(DownloadFirmware(*failing.session, failing.panel, failing.controls).Ok());

    ASSERT_EQ(failing.ui.errors.size(), 2u);
    EXPECT_EQ(failing.ui.errors[1], "Write data 1024 error");
    EXPECT_THAT(failing.ui.log, StartsWith("\n\rErasing blocks .....\n\r\n\rDownlaoding " + folder.File("fw.img") +
                                           " .....\n\r\n\rErasing blocks"));
    EXPECT_THAT(failing.ui.log, ::testing::EndsWith(FileTexts(folder.File("fw.bit")) + kParametersWritten));
    EXPECT_EQ(failing.Flash(0, kFirmwareSetLayout.bit.flashAddress, bit.size()), bit);
}

TEST_F(DownloadFirmwareTest, EraseOfALongImgStopsShortOfTheParameterBlock) {
    // A unit whose parameters were written before, and no parameter file now:
    // the .img download must not wipe them.
    ASSERT_TRUE(WriteParameters(*units.session, units.panel, units.controls).Ok());
    const auto parameters = ParameterBlockInFlash();
    units.world->HidUnit(0).ClearReceivedReports();
    units.panel.parametersLoaded = false;
    ChooseFiles("big");
    const auto img = Pattern(0x6FFFF, 7);
    WriteBytes(Img(), img);
    WriteBytes(Bit(), Pattern(100));

    EXPECT_FALSE(DownloadFirmware(*units.session, units.panel, units.controls).Ok());  // no parameter write

    const auto reports = units.Sent();
    EXPECT_EQ(ErasedBlocks(reports), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 32, 33}));
    EXPECT_EQ(units.Flash(0, 0, img.size()), img);
    EXPECT_EQ(ParameterBlockInFlash(), parameters);
    EXPECT_THAT(units.ui.log, ::testing::EndsWith("Parameters has not been loaded\r\n"));
    EXPECT_TRUE(units.world->HidUnit(0).Violations().empty());
}

struct RefusalCase {
    const char* name;
    std::uint64_t imgSize;
    std::uint64_t bitSize;
    const char* reason;
};

class RefusedFilesTest : public DownloadFirmwareTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedFilesTest, NothingIsSentAndTheBoxSaysWhy) {
    const RefusalCase& c = GetParam();
    ChooseFiles("fw");
    // Sparse files: only the size is ever looked at before the refusal.
    WriteBytes(Img(), "");
    WriteBytes(Bit(), "");
    std::filesystem::resize_file(Img(), c.imgSize);
    std::filesystem::resize_file(Bit(), c.bitSize);

    EXPECT_FALSE(DownloadFirmware(*units.session, units.panel, units.controls).Ok());

    ASSERT_EQ(units.ui.errors.size(), 1u);
    EXPECT_THAT(units.ui.errors[0], HasSubstr(c.reason));
    EXPECT_THAT(units.ui.errors[0], HasSubstr(c.imgSize != 1000 ? Img() : Bit()));
    EXPECT_TRUE(units.Sent().empty());
    EXPECT_TRUE(units.ui.log.empty());
}

// A .bit of 223 * 64 KiB needs 223 + 2 = 225 erase blocks from block 32 on, which would end at
// block 256. The 4 GiB .img also runs past the parameter block but is refused for its size, so
// that check comes first.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFilesTest,
    ::testing::Values(RefusalCase{"ImgReachingParameterBlock", 0x70000, 1000, "would overwrite the parameter block"},
                      RefusalCase{"BitPastFlashBlock255", 1000, 223u << 16, "the last block is 255"},
                      RefusalCase{"FourGiBImg", 1ull << 32, 1000, "smaller than 4 GiB"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(DownloadFirmwareTest, RefusedFileGivenDirectlyOpensButSendsNothing) {
    const std::string path = folder.File("huge.bit");
    WriteBytes(path, "");
    std::filesystem::resize_file(path, 224u << 16);
    const Outcome refused = DownloadFirmwareFile(*units.session, path, kFirmwareSetLayout.bit.flashAddress, true);
    ASSERT_EQ(refused.Failures().size(), 1u);
    EXPECT_EQ(refused.Failures()[0].error.message, units.ui.errors.at(0));
    ASSERT_EQ(units.ui.errors.size(), 1u);
    EXPECT_THAT(units.ui.errors[0], HasSubstr(path));
    EXPECT_TRUE(units.Sent().empty());
    EXPECT_EQ(units.world->HidUnit(0).OpenHandleCount(), 0);
}

// For a refused case the two block counts are not looked at and are left at 0.
struct PlanCase {
    const char* name;
    std::uint64_t size;
    std::uint32_t address;
    bool accepted;
    std::uint32_t eraseBlocks;
    std::uint32_t dataBlocks;
};

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, CountsAndLimits) {
    const PlanCase& c = GetParam();
    const Result<FirmwareFilePlan> result = PlanFirmwareFile("f", c.size, c.address);
    // Fatal, because the lines below read the plan or the failure, and only one of them exists.
    ASSERT_EQ(result.Ok(), c.accepted) << (result ? "" : result.Failure().message);
    if (!c.accepted) {
        EXPECT_FALSE(result.Failure().message.empty());
        return;
    }
    EXPECT_EQ(result->firstBlock, c.address >> 16);
    EXPECT_EQ(result->eraseBlocks, c.eraseBlocks);
    EXPECT_EQ(result->dataBlocks, c.dataBlocks);
    // The old progress bar's maximum was a signed 16-bit number.
    EXPECT_LE(result->dataBlocks + 1, 32767u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PlanTest,
    ::testing::Values(PlanCase{"Empty", 0, 0, true, 2, 1}, PlanCase{"ImgEndingInBlock5", 0x5FFFF, 0, true, 7, 0x300},
                      PlanCase{"ImgWhoseEraseWouldReachBlock7", 0x60000, 0, true, 7, 0x301},
                      PlanCase{"LargestImg", 0x6FFFF, 0, true, 7, 0x380},
                      PlanCase{"ImgWhoseZeroBlockWouldLandOnParameters", 0x70000, 0, false, 0, 0},
                      PlanCase{"FileInsideParameterBlock", 10, 0x070100, false, 0, 0},
                      PlanCase{"LargestBit", (223u << 16) - 1, kFirmwareSetLayout.bit.flashAddress, true, 224,
                               ((223u << 16) - 1) / 512 + 1},
                      PlanCase{"BitWrappingPastBlock255", 223u << 16, kFirmwareSetLayout.bit.flashAddress, false, 0, 0},
                      PlanCase{"LargestAboveParameters", (247u << 16) - 1, 0x80000, true, 248,
                               ((247u << 16) - 1) / 512 + 1},
                      PlanCase{"FourGiB", 1ull << 32, kFirmwareSetLayout.bit.flashAddress, false, 0, 0},
                      PlanCase{"LastBlockErasedButNotWritten", 10, 0x060000, true, 1, 1}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kestrane::testing
