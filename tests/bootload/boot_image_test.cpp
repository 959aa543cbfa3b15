/*
 * Checks how boot images are walked, judged and loaded from disk. BootImageReader hands out
 * sections, chunks and the end record one step at a time, and AnalyseBootImage gives a whole image
 * one result with the sections, entry and checksums it found. Most images are put together in
 * memory by the builder, some with a wrong checksum or a false word count. The file tests go
 * through a scratch folder and look only at reading and size, not at the layout.
 */
#include "bootload/boot_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "boot_image_builder.h"
#include "support/scratch_folder.h"

namespace kestrane {
namespace {

using testing::BuildBootImage;
using testing::BuildSectionClaim;
using testing::Pattern;
using testing::PutWord;
using testing::TestSection;
using Kind = BootImageReader::Step::Kind;

constexpr std::uint32_t kRam = 0x40000000;

TEST(BootImageReader, HandsOutSectionsAndChunksInFileOrder) {
    const std::vector<TestSection> sections{{kRam + 0x1000, Pattern(5000)}, {kRam, Pattern(8, 9)}};
    const auto image = BuildBootImage(sections, 0x40000100);
    BootImageReader reader(image);

    struct Expected {
        Kind kind;
        std::uint32_t address;
        std::uint64_t length;
        std::uint64_t offset;
    };
    // The signature takes 4 bytes and a section header 8, so the first data begins at 12. Its 5000
    // bytes leave in chunks of 2048, 2048 and 904. The second header is at 5012 and its data at
    // 5020, which puts the end record at 5028, written here as 12 + 5000 + 16.
    const std::vector<Expected> expected{
        {Kind::Section, kRam + 0x1000, 5000, 4},
        {Kind::Chunk, kRam + 0x1000, 2048, 12},
        {Kind::Chunk, kRam + 0x1000 + 2048, 2048, 12 + 2048},
        {Kind::Chunk, kRam + 0x1000 + 4096, 904, 12 + 4096},
        {Kind::Section, kRam, 8, 12 + 5000},
        {Kind::Chunk, kRam, 8, 12 + 5000 + 8},
        {Kind::End, 0x40000100, 0, 12 + 5000 + 16},
    };
    for (const auto& e : expected) {
        const auto step = reader.Next();
        // Stops at the first wrong kind, since every later step would be out of line with the
        // table.
        ASSERT_EQ(step.kind, e.kind);
        EXPECT_EQ(step.address, e.address);
        EXPECT_EQ(step.offset, e.offset);
        if (e.kind != Kind::End) {
            EXPECT_EQ(step.length, e.length);
        }
        if (e.kind == Kind::Chunk) {
            ASSERT_EQ(step.data.size(), e.length);
            // A chunk points into the image itself and is no copy, so the image must outlive the
            // reader and the steps it gave.
            EXPECT_EQ(step.data.data(), image.data() + e.offset);
        }
        if (e.kind == Kind::End) {
            EXPECT_EQ(step.storedChecksum, testing::DataChecksum(sections));
        }
    }
    EXPECT_EQ(reader.ComputedChecksum(), testing::DataChecksum(sections));
    // Finished readers stay finished.
    EXPECT_EQ(reader.Next().kind, Kind::End);
}

TEST(BootImageReader, ChecksumWrapsModulo32Bits) {
    const std::vector<TestSection> sections{{kRam, std::vector<std::uint8_t>(16, 0xFF)}};
    const auto image = BuildBootImage(sections, kRam);
    BootImageReader reader(image);
    // The sum is complete only once the End step is reached, so the image is walked to its end
    // before the sum is read.
    while (reader.Next().kind != Kind::End) {}
    EXPECT_EQ(reader.ComputedChecksum(), 0xFFFFFFFCu);  // 4 × 0xFFFFFFFF mod 2^32
}

struct LayoutCase {
    const char* name;
    std::vector<std::uint8_t> image;
    BootResult result;
};

std::vector<std::uint8_t> WithTail(std::vector<std::uint8_t> image, std::initializer_list<std::uint8_t> tail) {
    image.insert(image.end(), tail);
    return image;
}

TEST(AnalyseBootImage, GivesTheResultADownloadWould) {
    const std::vector<TestSection> one{{kRam, Pattern(64)}};
    auto badChecksum = BuildBootImage(one, kRam, testing::DataChecksum(one) + 1);
    // Signature, a word count of 0 that marks the end record, and the entry address: 12 bytes that
    // stop just where the checksum should begin.
    std::vector<std::uint8_t> cutEntry{0x43, 0x59, 0, 0};
    PutWord(cutEntry, 0);
    PutWord(cutEntry, kRam);
    // A chunk longer than the whole image is told apart from one that merely runs past its end.
    // 256 words are 1024 bytes, more than the 1000 there are. 1000 words are 4000 bytes: the first
    // chunk of 2048 ends at 2060, inside 3000, but the remaining 1952 would end at 4012. For
    // addresses, 0xFFFFFFF8 plus 8 ends exactly at 2^32 and is allowed, while plus 12 is an
    // overflow.
    const std::vector<LayoutCase> cases{
        {"empty", {}, BootResult::BadSignature},
        {"one byte", {0x43}, BootResult::BadSignature},
        {"wrong second signature byte",
         {0x43, 0x58, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         BootResult::BadSignature},
        {"signature only", {0x43, 0x59}, BootResult::RecordCutOff},
        {"word count cut", {0x43, 0x59, 0, 0, 0, 0}, BootResult::RecordCutOff},
        {"load address cut", {0x43, 0x59, 0, 0, 1, 0, 0, 0, 0, 0}, BootResult::RecordCutOff},
        {"checksum cut", cutEntry, BootResult::RecordCutOff},
        {"1000 bytes claiming 1024", BuildSectionClaim(256, kRam, 1000), BootResult::ChunkLongerThanImage},
        {"3000 bytes claiming 4000", BuildSectionClaim(1000, kRam, 3000), BootResult::ChunkPastImageEnd},
        {"largest word count, small image", BuildSectionClaim(0xFFFFFFFF, kRam, 1000),
         BootResult::ChunkLongerThanImage},
        {"largest word count, large image", BuildSectionClaim(0xFFFFFFFF, kRam, 5000), BootResult::ChunkPastImageEnd},
        {"section past the top of the address space", BuildBootImage({{0xFFFFFFF8, Pattern(12)}}, kRam),
         BootResult::AddressOverflow},
        {"section ending at the top of the address space", BuildBootImage({{0xFFFFFFF8, Pattern(8)}}, kRam),
         BootResult::Success},
        {"wrong checksum", badChecksum, BootResult::ChecksumMismatch},
        {"end record first", BuildBootImage({}, 0x40000080), BootResult::Success},
        {"bytes after the checksum ignored", WithTail(BuildBootImage(one, kRam), {1, 2, 3}), BootResult::Success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto copy = testing::ExactCopy(c.image, c.image.size());
        const auto analysis = AnalyseBootImage(copy);
        EXPECT_EQ(analysis.result, c.result) << BootResultText(analysis.result);
        // The length is reported for failed images too, even for an empty one.
        EXPECT_EQ(analysis.imageLength, c.image.size());
    }
}

TEST(AnalyseBootImage, ReportsSectionsEntryAndBothChecksums) {
    const std::vector<TestSection> sections{{kRam + 0x100, Pattern(5000)}, {0x10000000, Pattern(4, 3)}};
    // The stored checksum is made wrong so that both values can be told apart; the sections and
    // the entry must be reported in spite of the mismatch.
    const auto image = BuildBootImage(sections, 0x40000104, 0x12345678);
    const auto analysis = AnalyseBootImage(image);

    EXPECT_TRUE(analysis.signatureValid);
    ASSERT_EQ(analysis.sections.size(), 2u);
    EXPECT_EQ(analysis.sections[0].offset, 4u);
    EXPECT_EQ(analysis.sections[0].loadAddress, kRam + 0x100);
    EXPECT_EQ(analysis.sections[0].length, 5000u);
    EXPECT_EQ(analysis.sections[1].offset, 4u + 8 + 5000);
    EXPECT_EQ(analysis.sections[1].loadAddress, 0x10000000u);
    EXPECT_EQ(analysis.sections[1].length, 4u);
    EXPECT_EQ(analysis.entryAddress, 0x40000104u);
    EXPECT_EQ(analysis.storedChecksum, 0x12345678u);
    EXPECT_EQ(analysis.computedChecksum, testing::DataChecksum(sections));
    EXPECT_EQ(analysis.result, BootResult::ChecksumMismatch);
    // A checksum mismatch is placed at the start of the end record, 5024, not at the checksum
    // field eight bytes further on.
    EXPECT_EQ(analysis.failureOffset, 4u + 8 + 5000 + 8 + 4);
}

TEST(AnalyseBootImage, WordCountTimesFourIsKeptWhole) {
    // The claim is 0xFFFFFFFF words, or 0x3FFFFFFFC bytes, which needs 34 bits; kept in 32 it
    // would shrink to 0xFFFFFFFC. The third chunk would run from 4108 to 6156 in an image of 5000
    // bytes.
    const auto analysis = AnalyseBootImage(BuildSectionClaim(0xFFFFFFFF, kRam, 5000));
    ASSERT_EQ(analysis.sections.size(), 1u);
    EXPECT_EQ(analysis.sections[0].length, 0x3FFFFFFFCull);
    // The walk fails before any end record, so there is no entry address to give.
    EXPECT_FALSE(analysis.entryAddress.has_value());
    // Two whole chunks lie inside the image; the third would not.
    EXPECT_EQ(analysis.failureOffset, 12u + 2 * 2048);
}

TEST(AnalyseBootImage, EveryTruncationOfAValidImageFailsInsideTheImage) {
    // 2052 bytes make one full chunk and one of 4, so the cuts also fall inside a short last chunk
    // and between two sections.
    const std::vector<TestSection> sections{{kRam, Pattern(2052)}, {kRam + 0x4000, Pattern(12, 5)}};
    const auto image = BuildBootImage(sections, kRam);
    ASSERT_EQ(AnalyseBootImage(image).result, BootResult::Success);
    // ChecksumMismatch is not in the set: a cut image must fail by its layout, before any sums are
    // compared.
    const std::set<BootResult> layoutFailures{BootResult::BadSignature, BootResult::RecordCutOff,
                                              BootResult::ChunkPastImageEnd, BootResult::ChunkLongerThanImage};
    for (std::size_t length = 0; length < image.size(); ++length) {
        SCOPED_TRACE(length);
        const auto copy = testing::ExactCopy(image, length);
        const auto analysis = AnalyseBootImage(copy);
        EXPECT_TRUE(layoutFailures.count(analysis.result)) << BootResultText(analysis.result);
        // Holds even when only the checksum is cut and the entry address is there in full.
        EXPECT_FALSE(analysis.entryAddress.has_value());
        // For an image shorter than the signature the offset may lie past the cut, but not beyond
        // 4, where the first record would begin.
        EXPECT_LE(analysis.failureOffset, std::max<std::size_t>(length, 4));
    }
}

TEST(BootResultText, EveryResultHasItsOwnMeaning) {
    const std::vector<BootResult> all{BootResult::Success,
                                      BootResult::ChunkNotPlaced,
                                      BootResult::NotRam,
                                      BootResult::BadSignature,
                                      BootResult::ChunkPastImageEnd,
                                      BootResult::FileUnusable,
                                      BootResult::ChunkLongerThanImage,
                                      BootResult::RecordCutOff,
                                      BootResult::ChecksumMismatch,
                                      BootResult::FileTooLarge,
                                      BootResult::AddressOverflow,
                                      BootResult::NoDeviceOpen};
    // Equal texts fall together in the set, so its size shows a duplicate. The list above is
    // written by hand, and a new result is covered only once it is added there.
    std::set<std::string_view> texts;
    for (auto result : all) texts.insert(BootResultText(result));
    EXPECT_EQ(texts.size(), all.size());
    // These numbers are fixed apart from the texts, so renumbering the results fails here even
    // while every text stays distinct.
    EXPECT_EQ(ResultNumber(BootResult::ChunkLongerThanImage), 8);
    EXPECT_EQ(ResultNumber(BootResult::RecordCutOff), 10);
    EXPECT_EQ(ResultNumber(BootResult::ChecksumMismatch), 11);
}

class BootImageFileTest : public ::testing::Test {
protected:
    // Gives back the path as text, the form ReadBootImageFile takes.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        testing::WriteBytes(folder_ / name, bytes);
        return folder_.File(name);
    }

    testing::ScratchFolder folder_;
};

// Success means only that the file was read: the content is a plain pattern, not built as a boot
// image.
TEST_F(BootImageFileTest, ReadsTheWholeFile) {
    const auto bytes = Pattern(200'000);
    const auto file = ReadBootImageFile(Write("a.img", bytes));
    EXPECT_EQ(file.result, BootResult::Success);
    EXPECT_EQ(file.bytes, bytes);
}

TEST_F(BootImageFileTest, MissingEmptyAndUnreadableFilesAreUnusable) {
    EXPECT_EQ(ReadBootImageFile(folder_.File("missing.img")).result, BootResult::FileUnusable);
    EXPECT_EQ(ReadBootImageFile(Write("empty.img", {})).result, BootResult::FileUnusable);
    // The folder's own path stands for something that exists but cannot be read as a file.
    EXPECT_EQ(ReadBootImageFile(Utf8FromFilePath(folder_.Path())).result, BootResult::FileUnusable);
}

TEST_F(BootImageFileTest, RefusesFilesLargerThanTheLimit) {
    const auto path = Write("large.img", {0x43, 0x59});
    // Growing the file by resizing fills it with zeros, so no buffer of that size is needed in the
    // test. One byte over the limit is refused with no bytes handed back; exactly the limit,
    // below, is still accepted.
    std::filesystem::resize_file(path, kMaxBootImageFileBytes + 1);
    const auto file = ReadBootImageFile(path);
    EXPECT_EQ(file.result, BootResult::FileTooLarge);
    EXPECT_TRUE(file.bytes.empty());

    std::filesystem::resize_file(path, kMaxBootImageFileBytes);
    EXPECT_EQ(ReadBootImageFile(path).result, BootResult::Success);
}

}  // namespace
}  // namespace kestrane
