#include "firmware/download.h"
#include "protocol/flash_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>

#include "firmware_fixture.h"

namespace kestrane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Command codes as they stand in byte 2 of a report. Error boxes print them in decimal, so kData
// 0x11 appears there as 17 and kHeader 0x13 as 19.
constexpr std::uint8_t kBegin = 0x15, kErase = 0x10, kData = 0x11, kAddress = 0x12, kHeader = 0x13, kEnd = 0x16;

// The payload starts at byte 5, behind the sequence number, the code and two length bytes. The
// report must hold at least 5 + length bytes, since the range is not checked.
std::vector<std::uint8_t> Payload(const Report& r, std::size_t length) {
    return {r.begin() + 5, r.begin() + 5 + static_cast<std::ptrdiff_t>(length)};
}

std::vector<int> Arguments(const std::vector<Report>& reports) {
    std::vector<int> arguments;
    for (const Report& r : reports) arguments.push_back(Argument(r));
    return arguments;
}

std::vector<int> ErasedBlocks(const std::vector<Report>& reports) {
    std::vector<int> blocks;
    for (const Report& r : reports) {
        if (Code(r) == kErase) blocks.push_back(r.at(5));
    }
    return blocks;
}

std::vector<Report> DataBlocks(const std::vector<Report>& reports) {
    std::vector<Report> blocks;
    std::copy_if(reports.begin(), reports.end(), std::back_inserter(blocks),
                 [](const Report& r) { return Code(r) == kData; });
    return blocks;
}

// The failures the outcome tells, to hold against the boxes shown: the same, in order.
std::vector<std::string> FailureTexts(const Outcome& outcome) {
    std::vector<std::string> texts;
    for (const Outcome::Problem& failure : outcome.Failures()) texts.push_back(failure.error.message);
    return texts;
}

// The rule of the flash sequence: after the opening F0, 1..15, 0, 1, ...
std::vector<int> ExpectedArguments(std::size_t numbered) {
    // The opening 0xF0 stands outside the count, so `numbered` is the number of reports after it.
    // With 17 of them the list ends 15, 0, 1, since 16 % 16 is 0.
    std::vector<int> arguments{0xF0};
    for (std::size_t i = 1; i <= numbered; ++i) arguments.push_back(static_cast<int>(i % 16));
    return arguments;
}

class DownloadFileTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    SimulatedUnits units{1};
};

TEST_F(DownloadFileTest, ThousandByteBitFileSendsTheWorkedExampleReports) {
    const auto bytes = Pattern(1000);
    const std::string path = folder.File("cam.bit");
    WriteBytes(path, bytes);

    EXPECT_TRUE(DownloadFirmwareFile(*units.session, path, kFirmwareSetLayout.bit.flashAddress, true).Ok());

    const auto reports = units.Sent();
    ASSERT_EQ(reports.size(), 8u);
    for (const Report& r : reports) ASSERT_EQ(r.size(), kCommandReportSize);
    EXPECT_THAT(Arguments(reports), ElementsAre(0xF0, 1, 2, 3, 4, 5, 6, 7));
    std::vector<int> codes;
    for (const Report& r : reports) codes.push_back(Code(r));
    EXPECT_THAT(codes, ElementsAre(kBegin, kErase, kErase, kAddress, kData, kData, kHeader, kEnd));

    EXPECT_THAT(Payload(reports[1], 2), ElementsAre(32, 1));
    EXPECT_THAT(Payload(reports[2], 2), ElementsAre(33, 1));
    EXPECT_EQ(reports[3][4], 4);
    EXPECT_THAT(Payload(reports[3], 4), ElementsAre(0x00, 0x20, 0x01, 0x00));

    for (std::size_t i : {4u, 5u}) {
        EXPECT_EQ(SubCode(reports[i]), 2);
        EXPECT_EQ(reports[i][4], 0);
    }
    EXPECT_EQ(Payload(reports[4], 512), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 512));
    std::vector<std::uint8_t> second(bytes.begin() + 512, bytes.end());
    second.resize(512, 0);  // 24 zero bytes after byte 999
    EXPECT_EQ(Payload(reports[5], 512), second);

    EXPECT_EQ(reports[6][4], 4);
    EXPECT_THAT(Payload(reports[6], 4), ElementsAre(0x00, 0x00, 0x03, 0xE8));
    // Every byte past the header's fields is zero: the report is cleared before each command.
    for (const Report& r : {reports[0], reports[3], reports[6], reports[7]}) {
        EXPECT_TRUE(std::all_of(r.begin() + 9, r.end(), [](std::uint8_t b) { return b == 0; }));
    }

    EXPECT_EQ(units.ui.log,
              "\n\rErasing blocks .....\n\r\n\rDownlaoding " + path + " .....\n\r\n\rEnd of firmware download \n\r");
    EXPECT_TRUE(units.ui.errors.empty());
    EXPECT_TRUE(units.world->HidUnit(0).Violations().empty());
    EXPECT_EQ(units.world->HidUnit(0).OpenHandleCount(), 0);
    EXPECT_EQ(units.world->HidUnit(0).ImageSize(), 1000u);
}

TEST_F(DownloadFileTest, ProgressRunsThroughBothPhasesAndEndsFull) {
    const std::string path = folder.File("cam.bit");
    WriteBytes(path, Pattern(1000));
    DownloadFirmwareFile(*units.session, path, kFirmwareSetLayout.bit.flashAddress, true);

    using Step = RecordingSink::ProgressStep;
    std::vector<std::pair<int, int>> steps;
    for (const Step& s : units.ui.progress) {
        steps.emplace_back(s.kind == Step::Range ? -s.b : s.a, s.kind == Step::Range ? s.a : 0);
    }
    // Ranges shown negated: 0..2, erase 1, 2, end 2; 0..3, data 1, 2, end 3.
    EXPECT_THAT(steps, ElementsAre(std::pair(-2, 0), std::pair(1, 0), std::pair(2, 0), std::pair(2, 0),
                                   std::pair(-3, 0), std::pair(1, 0), std::pair(2, 0), std::pair(3, 0)));
    EXPECT_EQ(units.ui.progressPosition, units.ui.progressMax);
    // One pause before each erase and each data block.
    EXPECT_EQ(units.pacer.Elapsed().count(), 4 * 5000);
}

struct GeometryCase {
    const char* name;
    std::size_t size;
    std::uint32_t address;
    bool header;
    std::vector<int> erasedBlocks;
    std::size_t dataBlocks;
};

class DownloadGeometryTest : public DownloadFileTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(DownloadGeometryTest, ErasesStreamsAndNumbersAsTheSizeSays) {
    const GeometryCase& c = GetParam();
    const auto bytes = Pattern(c.size, 3);
    const std::string path = folder.File(c.header ? "fw.bit" : "fw.img");
    WriteBytes(path, bytes);

    EXPECT_TRUE(DownloadFirmwareFile(*units.session, path, c.address, c.header).Ok());

    const auto reports = units.Sent();
    EXPECT_EQ(ErasedBlocks(reports), c.erasedBlocks);
    const auto data = DataBlocks(reports);
    ASSERT_EQ(data.size(), c.dataBlocks);
    std::vector<std::uint8_t> streamed;
    for (const Report& r : data) {
        const auto payload = Payload(r, 512);
        streamed.insert(streamed.end(), payload.begin(), payload.end());
    }
    auto padded = bytes;
    padded.resize(c.dataBlocks * 512, 0);
    EXPECT_EQ(streamed, padded);

    const std::size_t headers = c.header ? 1 : 0;
    const std::size_t numbered = c.erasedBlocks.size() + 1 + c.dataBlocks + headers + 1;
    EXPECT_EQ(Arguments(reports), ExpectedArguments(numbered));
    EXPECT_EQ(Code(reports.back()), kEnd);
    if (c.header) {
        const Report& header = reports[reports.size() - 2];
        ASSERT_EQ(Code(header), kHeader);
        const auto size = static_cast<std::uint32_t>(c.size);
        EXPECT_THAT(Payload(header, 4), ElementsAre(size >> 24, (size >> 16) & 0xFF, (size >> 8) & 0xFF, size & 0xFF));
    }
    EXPECT_EQ(units.world->HidUnit(0).FlashRange(c.address, c.size), bytes);
    EXPECT_TRUE(units.world->HidUnit(0).Violations().empty());
    EXPECT_EQ(units.ui.progressPosition, static_cast<int>(c.dataBlocks + 1));
    EXPECT_EQ(units.ui.progressMax, static_cast<int>(c.dataBlocks + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DownloadGeometryTest,
    ::testing::Values(GeometryCase{"EmptyBitFile", 0, kFirmwareSetLayout.bit.flashAddress, true, {32, 33}, 1},
                      GeometryCase{"Img1024", 1024, 0, false, {0, 1}, 3},
                      GeometryCase{"Img511", 511, 0, false, {0, 1}, 1},
                      GeometryCase{"Img512", 512, 0, false, {0, 1}, 2},
                      GeometryCase{"OneFlashBlockAtZero", 0x10000, 0, false, {0, 1, 2}, 129},
                      GeometryCase{"Bit10240", 10240, kFirmwareSetLayout.bit.flashAddress, true, {32, 33}, 21}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(DownloadFileTest, TenKilobyteBitFileWrapsTheSequenceNumberAfterFifteen) {
    const std::string path = folder.File("fw.bit");
    WriteBytes(path, Pattern(10240));
    DownloadFirmwareFile(*units.session, path, kFirmwareSetLayout.bit.flashAddress, true);
    EXPECT_THAT(Arguments(units.Sent()),
                ElementsAre(0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
}

// 1024 is exactly two blocks, so the third holds no byte of the file and is sent all the same.
TEST_F(DownloadFileTest, ThirdBlockOfA1024ByteImgIsAllZerosAndNoHeaderIsSent) {
    const std::string path = folder.File("fw.img");
    WriteBytes(path, Pattern(1024));
    DownloadFirmwareFile(*units.session, path, 0, false);
    const auto reports = units.Sent();
    const auto data = DataBlocks(reports);
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(Payload(data[2], 512), std::vector<std::uint8_t>(512, 0));
    EXPECT_TRUE(std::none_of(reports.begin(), reports.end(), [](const Report& r) { return Code(r) == kHeader; }));
}

// The window still sends an empty file, as the old tool did: the log says what that did to the unit.
TEST_F(DownloadFileTest, AnEmptyFileSentIsNamedInTheLogWithWhatWasErased) {
    const std::string path = folder.File("fw.img");
    WriteBytes(path, "");
    EXPECT_TRUE(DownloadFirmwareFile(*units.session, path, 0, false).Ok());
    EXPECT_EQ(units.ui.log, "\n\rErasing blocks .....\n\r\n\rDownlaoding " + path +
                                " .....\n\r\n\rEnd of firmware download \n\r\n\r" + path +
                                " is empty: flash blocks 0 to 1 were erased and one block of zeros was written \n\r");
}

// Were the path used as a printf format, %s and %n would read or write through arguments that are
// not there. The log must hold it letter by letter.
TEST_F(DownloadFileTest, APercentSignInThePathIsLoggedAsText) {
    const std::string path = folder.File("fw%s%n%d.img");
    WriteBytes(path, Pattern(10));
    DownloadFirmwareFile(*units.session, path, 0, false);
    EXPECT_THAT(units.ui.log, HasSubstr("\n\rDownlaoding " + path + " .....\n\r"));
}

TEST_F(DownloadFileTest, AMissingFileOrAFolderOpensTheChannelSendsNothingAndSaysNothing) {
    std::filesystem::create_directory(folder.File("folder.img"));
    for (const std::string& path : {folder.File("absent.img"), folder.File("folder.img"), std::string()}) {
        const Outcome skipped = DownloadFirmwareFile(*units.session, path, 0, false);
        EXPECT_EQ(skipped.Skipped().size(), 1u) << path;
        EXPECT_TRUE(skipped.Failures().empty()) << path;
    }
    EXPECT_TRUE(units.Sent().empty());
    EXPECT_TRUE(units.ui.log.empty());
    EXPECT_TRUE(units.ui.errors.empty());
    EXPECT_EQ(units.world->HidUnit(0).OpenHandleCount(), 0);
}

struct FailingBlockCase {
    const char* name;
    int failingWrite;  // counted over the unit's report writes
    std::string expectedBox;
};

class FailingDataBlockTest : public DownloadFileTest, public ::testing::WithParamInterface<FailingBlockCase> {};

// A 2000-byte .img: begin, erase 0, erase 1, address, then data blocks as writes 5 to 8.
TEST_P(FailingDataBlockTest, NamesTheBytesReadSoFarAndEndsTheFileWithoutFlashEnd) {
    SimulatedUnits failing(1, {sim::Fault{sim::FaultKind::WriteFail, GetParam().failingWrite, 0}});
    const std::string path = folder.File("fw.img");
    WriteBytes(path, Pattern(2000));

    EXPECT_EQ(FailureTexts(DownloadFirmwareFile(*failing.session, path, 0, false)), failing.ui.errors);

    ASSERT_EQ(failing.ui.errors.size(), 2u);
    EXPECT_THAT(failing.ui.errors[0], HasSubstr("Send command 17"));
    EXPECT_EQ(failing.ui.errors[1], GetParam().expectedBox);
    EXPECT_THAT(failing.ui.log, ::testing::Not(HasSubstr("End of firmware download")));
    const auto reports = failing.Sent();
    EXPECT_NE(Code(reports.back()), kEnd);
    EXPECT_EQ(failing.world->HidUnit(0).OpenHandleCount(), 0);
}

// A 2000-byte file goes out as 512, 512, 512 and 464 bytes. The box counts what was read, the
// failing block included: 512 for the first, 1024 for the second and 2000, not 2048, for the last.
INSTANTIATE_TEST_SUITE_P(Blocks, FailingDataBlockTest,
                         ::testing::Values(FailingBlockCase{"First", 5, "Write data 512 error"},
                                           FailingBlockCase{"Second", 6, "Write data 1024 error"},
                                           FailingBlockCase{"Last", 8, "Write data 2000 error"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(DownloadFileTest, FailingImageHeaderShowsTwoBoxesThenEndsAsUsual) {
    // A 1000-byte .bit: the header is the seventh report written.
    SimulatedUnits failing(1, {sim::Fault{sim::FaultKind::EchoFail, 7, 0}});
    const std::string path = folder.File("fw.bit");
    WriteBytes(path, Pattern(1000));

    EXPECT_EQ(FailureTexts(DownloadFirmwareFile(*failing.session, path, kFirmwareSetLayout.bit.flashAddress, true)),
              failing.ui.errors);

    ASSERT_EQ(failing.ui.errors.size(), 2u);
    EXPECT_THAT(failing.ui.errors[0], HasSubstr("Send command 19 echo back error"));
    EXPECT_EQ(failing.ui.errors[1], "Send command eftWriteImageHeader error");
    EXPECT_THAT(failing.ui.log, ::testing::EndsWith("\n\rEnd of firmware download \n\r"));
    const auto reports = failing.Sent();
    ASSERT_EQ(reports.size(), 8u);
    EXPECT_EQ(Code(reports.back()), kEnd);
    EXPECT_EQ(Argument(reports.back()), 7);
    EXPECT_EQ(failing.ui.progressPosition, failing.ui.progressMax);
    // The header error comes after its command's own box and before the end text.
    const auto& events = failing.ui.events;
    const auto header = std::find(events.begin(), events.end(), "error:Send command eftWriteImageHeader error");
    const auto end = std::find(events.begin(), events.end(), "log:\n\rEnd of firmware download \n\r");
    EXPECT_LT(header, end);
}

TEST_F(DownloadFileTest, FailingFlashBeginLogsNothingAndClosesTheChannel) {
    SimulatedUnits failing(1, {sim::Fault{sim::FaultKind::WriteFail, 1, 0}});
    const std::string path = folder.File("fw.img");
    WriteBytes(path, Pattern(100));
    EXPECT_EQ(FailureTexts(DownloadFirmwareFile(*failing.session, path, 0, false)), failing.ui.errors);
    EXPECT_TRUE(failing.ui.log.empty());
    EXPECT_TRUE(failing.Sent().empty());
    EXPECT_EQ(failing.world->HidUnit(0).OpenHandleCount(), 0);
}

// Serves `good` bytes, then fails as a disk would.
class FailingBuffer : public std::streambuf {
public:
    // The get area covers the whole vector, so the good bytes are read without a call to
    // underflow. Its pointers are taken from good_ after the move, not from the parameter.
    explicit FailingBuffer(std::vector<char> good) : good_(std::move(good)) {
        setg(good_.data(), good_.data(), good_.data() + good_.size());
    }

protected:
    // Called once the good bytes are used up. The stream's read functions catch the exception and
    // set badbit, so by default the reader sees a failed stream and no exception.
    int_type underflow() override { throw std::ios_base::failure("input/output error"); }

private:
    std::vector<char> good_;
};

// The file is read ahead in pieces of 64 KiB; a failure names the block it
// hit wherever it falls, in the first piece or a later one.
TEST_F(DownloadFileTest, ReadErrorMidFileNamesFileAndPositionAndSendsNoMore) {
    const struct {
        std::size_t goodBytes;
        std::size_t blocksSent;
        const char* error;
    } cases[] = {
        {1024 + 100, 2, "Read error in /media/usb/fw.img at byte 1024"},
        {65536 + 512 + 100, 129, "Read error in /media/usb/fw.img at byte 66048"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        SimulatedUnits fresh(1);
        const auto bytes = Pattern(c.goodBytes);
        FailingBuffer buffer(std::vector<char>(bytes.begin(), bytes.end()));
        std::istream file(&buffer);
        ASSERT_TRUE(fresh.session->channel.OpenCommandChannel());

        EXPECT_EQ(FailureTexts(DownloadFirmwareData(*fresh.session, file, 200000, "/media/usb/fw.img", 0, false)),
                  fresh.ui.errors);
        fresh.session->channel.CloseCommandChannel();

        ASSERT_EQ(fresh.ui.errors.size(), 1u);
        EXPECT_EQ(fresh.ui.errors[0], c.error);
        const auto reports = fresh.Sent();
        const auto data = DataBlocks(reports);
        ASSERT_EQ(data.size(), c.blocksSent);  // the block being read is not sent
        // The blocks that were sent carry the file's bytes in order.
        for (std::size_t block = 0; block < data.size(); ++block) {
            ASSERT_TRUE(std::equal(data[block].begin() + 5, data[block].begin() + 5 + 512,
                                   bytes.begin() + static_cast<std::ptrdiff_t>(block * 512)))
                << "block " << block;
        }
        EXPECT_NE(Code(reports.back()), kEnd);
        EXPECT_THAT(fresh.ui.log, ::testing::Not(HasSubstr("End of firmware download")));
    }
}

}  // namespace
}  // namespace kestrane::testing
