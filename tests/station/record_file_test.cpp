/*
 * Checks how results of programmed units are kept in a file of JSON lines, together with the
 * digest and time helpers used around it. A UnitRecord becomes one line, RecordWriter appends it,
 * and ReadRecordFile returns the readable records along with the numbers of the lines it skipped.
 * Most writer tests turn on one rule: a line cut short costs only itself, and the next record
 * starts on a fresh line. SampleRecord and AppendBytes supply the records and the damaged files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "cli/cli_runner.h"
#include "station/record_file.h"
#include "station/sha256.h"
#include "station/utc_time.h"

namespace kestrane::station {
namespace {

using ::testing::HasSubstr;
using testing::ReadBytes;
using testing::ScratchFolder;

// Fills the fields that go with the outcome: Failed gets the failing step and its error, Unplugged
// and Interrupted get the step reached, Verified gets neither. The step list is the same for each
// outcome, so even a Verified sample carries a failed reset; these records are for storing and
// reading, not for judging a run.
UnitRecord SampleRecord(std::string serial, UnitOutcome outcome) {
    UnitRecord record;
    record.run = "2026-12-16T05:00:00.000Z";
    record.start = "2026-12-16T05:00:01.250Z";
    record.end = "2026-12-16T05:00:31.500Z";
    record.host = "line-3";
    record.slot = "1-2.3";
    record.serial = std::move(serial);
    record.product = "FX3 Capture Unit";
    record.img = FileRecord{"demo.img", 1024, std::string(64, 'a')};
    record.bit = FileRecord{"demo.bit", 4096, std::string(64, 'b')};
    record.parametersName = "demo.ini";
    record.parametersSha256 = std::string(64, 'c');
    record.parametersFileSha256 = std::string(64, 'd');
    record.steps = {{"download", StepResult::Ok, 30000, ""}, {"reset", StepResult::Failed, 12, "Send command error"}};
    record.outcome = outcome;
    if (outcome == UnitOutcome::Failed) {
        record.failedStep = "reset";
        record.error = "Send command error";
    } else if (outcome != UnitOutcome::Verified) {
        record.reached = "download";
    }
    return record;
}

void AppendBytes(const std::filesystem::path& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // bytes can be read as soon as the function returns.
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST(Sha256, KnownDigestsOfBytesAndFiles) {
    const std::string abc = "abc";
    EXPECT_EQ(Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size())),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    ScratchFolder folder;
    // Larger than one read piece, so the pieces are chained.
    std::string big(200'000, 'x');
    AppendBytes(folder / "big.bin", big);
    const FileDigestResult file = DigestFile((folder / "big.bin").string());
    ASSERT_TRUE(file.digest) << file.error;
    EXPECT_EQ(file.digest->size, big.size());
    // The file digest, built piece by piece, must equal the digest of the same bytes taken in one
    // call.
    EXPECT_EQ(file.digest->sha256, Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size())));
    EXPECT_THAT(DigestFile((folder / "missing.img").string()).error, HasSubstr("missing.img"));
}

TEST(UtcTime, FormatsAndReadsIso8601) {
    EXPECT_EQ(FormatUtc(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(FormatUtc(1'797'397'262'345), "2026-12-16T05:01:02.345Z");
    EXPECT_EQ(ParseUtc("2026-12-16T05:01:02.345Z"), 1'797'397'262'345);
    // Without a fraction the milliseconds are 0. A fraction that is given needs its three digits,
    // which is why "02.3Z" is among the refused texts below.
    EXPECT_EQ(ParseUtc("2026-12-16T05:01:02Z"), 1'797'397'262'000);
    for (const char* bad : {"", "2026-12-16 05:01:02Z", "2026-13-01T00:00:00Z", "2026-12-16T05:01:02.3Z", "x"}) {
        EXPECT_FALSE(ParseUtc(bad)) << bad;
    }
}

TEST(UnitRecordLine, EveryOutcomeRoundTripsThroughOneLine) {
    for (UnitOutcome outcome :
         {UnitOutcome::Verified, UnitOutcome::Failed, UnitOutcome::Unplugged, UnitOutcome::Interrupted}) {
        // The quote and the newline in the serial have to be escaped; a raw newline would split
        // the record over two lines of the file.
        UnitRecord record = SampleRecord("SN\"1\n", outcome);
        record.bootImage = FileRecord{"cyfxuvc.img", 512, std::string(64, 'd')};
        const std::string line = ToJsonLine(record);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const ParsedRecord parsed = ParseRecordLine(line);
        ASSERT_TRUE(parsed.record) << parsed.error;
        // Comparing the rewritten text covers each field that is written at all: one lost or
        // altered in reading would change the second line.
        EXPECT_EQ(ToJsonLine(*parsed.record), line);
    }
}

TEST(UnitRecordLine, NamesWhatIsWrongWithALineThatIsNoRecord) {
    EXPECT_THAT(ParseRecordLine("{\"start\":\"2026-12-16T05:00:01.250Z\",\"sl").error, HasSubstr("cut short"));
    EXPECT_THAT(ParseRecordLine("[1,2]").error, HasSubstr("not a JSON object"));
    EXPECT_THAT(ParseRecordLine("{\"start\":\"x\"}").error, HasSubstr("not a unit record"));
}

class RecordWriterTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    // Uses folder, so it has to be declared after it; members are initialised in the order of
    // their declaration.
    std::string path = (folder / "records.jsonl").string();
};

// A, a line cut short, then C and D, each on a line of its own.
void ExpectCAndDAfterTheCutSecondLine(const std::string& path) {
    const RecordFileContents after = ReadRecordFile(path);
    ASSERT_EQ(after.records.size(), 3u);
    EXPECT_EQ(after.records[1].serial, "C");
    EXPECT_EQ(after.records[2].serial, "D");
    ASSERT_EQ(after.skipped.size(), 1u);
    EXPECT_EQ(after.skipped[0].lineNumber, 2);
}

TEST_F(RecordWriterTest, AppendsOneLinePerUnitAndKeepsWhatWasThere) {
    {
        auto opened = RecordWriter::Open(path);
        ASSERT_TRUE(opened.writer) << opened.error;
        EXPECT_EQ(opened.writer->Append(SampleRecord("A", UnitOutcome::Verified)), "");
    }
    {
        auto opened = RecordWriter::Open(path);
        ASSERT_TRUE(opened.writer) << opened.error;
        // The earlier writer ended its line properly, so nothing is reported as cut.
        EXPECT_FALSE(opened.writer->FoundCutLine());
        EXPECT_EQ(opened.writer->Append(SampleRecord("B", UnitOutcome::Failed)), "");
    }
    const RecordFileContents contents = ReadRecordFile(path);
    ASSERT_EQ(contents.records.size(), 2u);
    EXPECT_EQ(contents.records[0].serial, "A");
    EXPECT_EQ(contents.records[1].serial, "B");
    EXPECT_TRUE(contents.skipped.empty());
}

TEST_F(RecordWriterTest, ALineCutShortByACrashIsSkippedAndTheNextRunStartsAFreshLine) {
    const std::string whole = ToJsonLine(SampleRecord("A", UnitOutcome::Verified)) + "\n";
    // Shorter than the full line and without a newline, as if the process had stopped in the
    // middle of writing.
    const std::string cut = ToJsonLine(SampleRecord("B", UnitOutcome::Verified)).substr(0, 77);
    AppendBytes(path, whole + cut);

    RecordFileContents before = ReadRecordFile(path);
    ASSERT_EQ(before.records.size(), 1u);
    ASSERT_EQ(before.skipped.size(), 1u);
    EXPECT_EQ(before.skipped[0].lineNumber, 2);

    auto opened = RecordWriter::Open(path);
    ASSERT_TRUE(opened.writer) << opened.error;
    EXPECT_TRUE(opened.writer->FoundCutLine());
    // The file ends without a newline here. If C followed directly, it would be glued to the
    // remains of B and lost with them.
    EXPECT_EQ(opened.writer->Append(SampleRecord("C", UnitOutcome::Unplugged)), "");
    EXPECT_EQ(opened.writer->Append(SampleRecord("D", UnitOutcome::Verified)), "");

    // Nothing that was written is rewritten: the old bytes stay as they were.
    EXPECT_EQ(ReadBytes(path).substr(0, whole.size() + cut.size()), whole + cut);
    ExpectCAndDAfterTheCutSecondLine(path);
}

TEST_F(RecordWriterTest, AStationSharingTheFileStartsAFreshLineAfterALineAnotherOneCut) {
    auto first = RecordWriter::Open(path);
    // Both writers are open before the damage happens, so a check made only at opening would miss
    // it; the end of the file has to be looked at when appending.
    auto second = RecordWriter::Open(path);
    ASSERT_TRUE(first.writer && second.writer);
    EXPECT_EQ(first.writer->Append(SampleRecord("A", UnitOutcome::Verified)), "");
    // The other station dies in the middle of its line.
    AppendBytes(path, ToJsonLine(SampleRecord("B", UnitOutcome::Verified)).substr(0, 77));
    EXPECT_EQ(second.writer->Append(SampleRecord("C", UnitOutcome::Verified)), "");
    // C ended its line, so D must follow without an empty line in between, which would shift the
    // line numbers or show up as skipped.
    EXPECT_EQ(first.writer->Append(SampleRecord("D", UnitOutcome::Verified)), "");
    ExpectCAndDAfterTheCutSecondLine(path);
}

TEST(UnitRecordLine, TwoBoardsOfOneSerialSayWhereTheOtherWasAndOlderLinesReadWithout) {
    UnitRecord record = SampleRecord("SN1", UnitOutcome::Verified);
    record.sameSerialAt = {"1-4", "2-1"};
    const std::string line = ToJsonLine(record);
    EXPECT_THAT(line, HasSubstr(R"("same_serial_at":["1-4","2-1"])"));
    EXPECT_EQ(ParseRecordLine(line).record->sameSerialAt, record.sameSerialAt);
    const std::string older = ToJsonLine(SampleRecord("SN1", UnitOutcome::Verified));
    // The key is left out when the list is empty, so a line without it has to read back as an
    // empty list and not as an error.
    EXPECT_THAT(older, ::testing::Not(HasSubstr("same_serial_at")));
    EXPECT_TRUE(ParseRecordLine(older).record->sameSerialAt.empty());
}

TEST_F(RecordWriterTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
    // Opening a FIFO for writing normally waits until somebody reads from it, so a writer that
    // opened it plainly would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_THAT(RecordWriter::Open(path).error, HasSubstr("not a regular file"));
    EXPECT_THAT(RecordWriter::Open(folder.Path().string()).error, HasSubstr(folder.Path().string()));
    EXPECT_THAT(RecordWriter::Open((folder / "no-such-folder" / "r.jsonl").string()).error,
                HasSubstr("cannot open the record file"));
    // For reading, a missing file is an error, whereas RecordWriter::Open creates it, provided its
    // folder exists.
    EXPECT_THAT(ReadRecordFile((folder / "missing.jsonl").string()).error, HasSubstr("no such file"));
}

}  // namespace
}  // namespace kestrane::station
