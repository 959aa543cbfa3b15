/*
 * Tests the path from trace text to decoded rows and to the table and JSON shown for them. Small
 * builders write the JSON lines, Decode joins them, reads them with ParseTrace and passes the
 * records to DecodeTrace. Three parameterised suites carry the bulk: one checks the meaning given
 * to the last row, one the flags on each row of a sequence, one the problem reported for a bad
 * line. Since the decoder judges a row by those before it, the order of lines within a case is
 * part of the case. The remaining tests cover error names, times, unreadable files and the
 * escaping of output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/text.h"
#include "params/parameter_block.h"
#include "sim/sim_errors.h"
#include "trace/error_names.h"
#include "trace/trace_decoder.h"
#include "trace/trace_format.h"
#include "trace/trace_reader.h"

namespace kestrane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// kOpen and the ShortReport case spell this path out in their own text, so a change here must be
// made there too, or their lines would name another device.
constexpr const char* kUnit = "/dev/hidraw3";

// Pads with zeros to 517 bytes, the length whose absence the ShortReport case sees flagged. In the
// cases below, byte 1 carries the sequence number or 0xF0, byte 2 the command, and the payload
// starts at byte 5.
std::vector<std::uint8_t> Report(std::initializer_list<std::uint8_t> head) {
    std::vector<std::uint8_t> report(head);
    report.resize(517, 0);
    return report;
}

// Takes the report at the length it has. The line has no "ok" and no "error", which the reader
// takes as success.
std::string Write(const std::vector<std::uint8_t>& report) {
    return R"({"op":"hid-write","device":")" + std::string(kUnit) + R"(","data":")" + HexBytes(report) + R"("})";
}

// A braced list picks this overload over the vector one, so Write({0, 1, 0x10}) is padded to full
// length first.
std::string Write(std::initializer_list<std::uint8_t> head) { return Write(Report(head)); }

// The echo a unit gives: the report's bytes 1..128 after the report-ID byte.
std::string Echo(std::initializer_list<std::uint8_t> head = {}) {
    std::vector<std::uint8_t> echo(head);
    // 129 is the report-ID byte and the 128 bytes echoed after it; without a head the echo is all
    // zeros.
    echo.resize(129, 0);
    return R"({"op":"hid-read","device":")" + std::string(kUnit) + R"(","data":")" + HexBytes(echo) + R"("})";
}

// Leaves "data" out, which the reader accepts on a hid-read because "error" is there.
std::string FailedEcho(int error) {
    return R"({"op":"hid-read","device":")" + std::string(kUnit) + R"(","error":)" + std::to_string(error) + "}";
}

// The setup is the eight bytes of a USB setup packet, whose 16-bit values stand low byte first. In
// 40a0100000400000, 1000 is 0x0010 and 0040 is 0x4000, together the address 0x40000010, and the
// last 0000 is the length. A failed transfer must carry its error along with ok false, since the
// reader refuses an error beside ok true.
std::string Control(const std::string& setup, const std::string& data, bool ok = true) {
    return R"({"op":"usb-control","device":"0","setup":")" + setup + R"(","data":")" + data + R"(","ok":)" +
           (ok ? "true" : R"(false,"error":32)") + "}";
}

std::vector<TraceRow> Decode(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    const TraceContents contents = ParseTrace(text);
    // A line the reader refuses would vanish from the rows and shift those after it, so it fails
    // the test here. The text after << is built only when the check fails, so front() is not
    // called on an empty list.
    EXPECT_THAT(contents.problems, IsEmpty()) << contents.problems.front().message;
    return DecodeTrace(contents.records);
}

// Gives the first field of that name. A missing one yields a text that says so, which keeps it
// apart from a field with an empty value and names it in the failure message.
std::string Field(const TraceRow& row, const std::string& name) {
    for (const TraceField& field : row.fields) {
        if (field.name == name) return field.value;
    }
    return "(no field " + name + ")";
}

// One exchange, its decoded name and one field that carries its meaning.
struct DecodeCase {
    // Becomes the end of the test's name, so it must be unique in the suite and hold only letters
    // and digits.
    std::string name;
    std::vector<std::string> lines;  // the last one is checked
    std::string kind;
    std::string command;
    std::string argument;
    // Left empty when the row's kind, command and argument are all there is to check; value is
    // then not looked at.
    std::string field;
    std::string value;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, NamesWhatTheBytesMean) {
    const std::vector<TraceRow> rows = Decode(GetParam().lines);
    ASSERT_FALSE(rows.empty());
    // The lines before the last only set the scene, such as the write that a read-back is compared
    // with.
    const TraceRow& row = rows.back();
    EXPECT_EQ(row.kind, GetParam().kind);
    EXPECT_EQ(row.command, GetParam().command);
    EXPECT_EQ(row.argument, GetParam().argument);
    if (!GetParam().field.empty()) {
        EXPECT_EQ(Field(row, GetParam().field), GetParam().value);
    }
}

// Puts a block made by CheckParameters behind the head of a data block with sequence number 3, so
// the decoder is tested against the bytes the encoder writes and not against a copy typed in here.
std::vector<std::uint8_t> ParameterReport() {
    // The numbers all differ, so two fields swapped between encoder and decoder would show: the
    // saturation case expects 90 and would get its neighbour's 7.
    ParameterSet controls{"Desk cam", "", "", "", "5", "100", "30", "-20", "128", "7", "90", 2};
    const ParameterCheckResult checked = CheckParameters(controls, 0x5b318200);
    std::vector<std::uint8_t> report = Report({0, 3, 0x11, 1, 0x24});
    // Byte 5 is where the payload starts. The copy does not grow the report, so the block must fit
    // in the 512 bytes left after the head.
    std::copy(checked.block.begin(), checked.block.end(), report.begin() + 5);
    return report;
}

const std::string kOpen = R"({"op":"hid-open","device":"/dev/hidraw3","access":"write","ok":true,)"
                          R"("vid":"04b4","pid":"00f8","product":"FX3 Capture","serial":"A17"})";
// Starts a flash sequence. It carries 0xF0 in place of a number, and the command after it is
// expected to be number 1.
const std::string kBegin = Write({0, 0xF0, 0x15, 0, 0});

// The values can be traced by hand. Command payloads are read high byte first: 00 20 01 00 is
// 0x200100, 03 E8 is 1000, and block 7 of an erase is 7 times 0x10000, so 0x070000. Status words
// in an echo are the other way round: the bytes 3, 0, 0, 0 after the first word make 0x00000003.
// The head of a data block shows 16 bytes, hence "dead" and 28 zeros, then dots. ReadBackCompared
// counts from 0: 04 against 05 is byte 3.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, DecodeTest,
    ::testing::Values(
        DecodeCase{"OpenWithListEntry", {kOpen}, "open", "", "", "serial", "\"A17\""},
        DecodeCase{"FlashBegin", {kBegin}, "command", "eftFlashBegin", "0xF0", "", ""},
        DecodeCase{"EraseBlock",
                   {kBegin, Write({0, 1, 0x10, 0, 2, 7, 1})},
                   "command",
                   "eftEraseBlock",
                   "seq 1",
                   "address",
                   "0x070000"},
        DecodeCase{"FlashAddress",
                   {Write({0, 2, 0x12, 0, 4, 0x00, 0x20, 0x01, 0x00})},
                   "command",
                   "eftSetFlashAddress",
                   "seq 2",
                   "address",
                   "0x200100"},
        DecodeCase{"ImageHeader",
                   {Write({0, 6, 0x13, 0, 4, 0, 0, 0x03, 0xE8})},
                   "command",
                   "eftWriteImageHeader",
                   "seq 6",
                   "file size",
                   "1000 bytes"},
        DecodeCase{"I2c",
                   {Write({0, 0xF0, 0x19, 0, 3, 80, 16, 200})},
                   "command",
                   "eftWriteI2C",
                   "0xF0",
                   "value",
                   "0xC8 (200)"},
        DecodeCase{"DataBlock",
                   {Write({0, 4, 0x11, 2, 0, 0xde, 0xad})},
                   "command",
                   "eftWriteData",
                   "seq 4",
                   "head",
                   "dead" + std::string(28, '0') + "..."},
        DecodeCase{"ParameterName",
                   {Write(ParameterReport())},
                   "command",
                   "eftWriteData",
                   "seq 3",
                   "device #1",
                   "\"Desk cam\""},
        DecodeCase{
            "ParameterBrightness", {Write(ParameterReport())}, "command", "eftWriteData", "seq 3", "brightness", "-20"},
        DecodeCase{"ParameterSaturationBeforeHue",
                   {Write(ParameterReport())},
                   "command",
                   "eftWriteData",
                   "seq 3",
                   "saturation",
                   "90"},
        DecodeCase{"ParameterColourSystem",
                   {Write(ParameterReport())},
                   "command",
                   "eftWriteData",
                   "seq 3",
                   "colour system",
                   "2 BT_709_LIMITED"},
        DecodeCase{
            "ParameterStamp", {Write(ParameterReport())}, "command", "eftWriteData", "seq 3", "stamp", "\"5b318200\""},
        DecodeCase{"StatusWords",
                   {Write({0, 0xF0, 0, 0, 0}), Echo({0, 0xF0, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0})},
                   "echo",
                   "eftReadStatus",
                   "",
                   "word 1",
                   "0x00000003, flash sequence open, protocol violation seen"},
        DecodeCase{"EchoTimeOut",
                   {Write({0, 0xF0, 0xFF, 0, 0}), FailedEcho(sim::kErrorTimedOut)},
                   "echo",
                   "eftReset",
                   "",
                   "",
                   ""},
        DecodeCase{"UnknownCommand", {Write({0, 0xF0, 0x42, 0, 0})}, "command", "unknown command 0x42", "0xF0", "", ""},
        DecodeCase{"Probe", {Control("c0a0000000000100", "00")}, "probe", "", "", "answer", "0x00"},
        DecodeCase{
            "MemoryWrite", {Control("40a0000000400800", "0102030405060708")}, "write", "", "", "address", "0x40000000"},
        DecodeCase{"MemoryRead", {Control("c0a0000800400400", "0a0b0c0d")}, "read", "", "", "length", "4"},
        DecodeCase{"Entry", {Control("40a0100000400000", "")}, "entry", "", "", "address", "0x40000010"},
        DecodeCase{"ReadBackCompared",
                   {Control("40a0000000400400", "01020304"), Control("c0a0000000400400", "01020305")},
                   "read",
                   "",
                   "",
                   "read-back",
                   "differs from the write at byte 3"}),
    [](const auto& test) { return test.param.name; });

// A trace holds the recording system's numbers (Linux's, as the simulator
// gives them, or Windows' codes), named the same whatever system shows it.
TEST(DecodeTest, ErrorsAreNamedByTheRecordedNumberNotTheHostsErrno) {
    // Row 0 is the reset command, so the failures start at row 1. The numbers mix two systems on
    // purpose: 110, 19 and 32 are Linux's, 258 is a Windows code. A lookup through the host's
    // errno would fail elsewhere, as on macOS, where ETIMEDOUT is 60.
    const std::vector<TraceRow> rows =
        Decode({Write({0, 0xF0, 0xFF, 0, 0}), FailedEcho(sim::kErrorTimedOut), FailedEcho(sim::kErrorNoDevice),
                Control("40a0000000400400", "01020304", false), FailedEcho(258)});
    EXPECT_EQ(rows[1].error, "ETIMEDOUT (110)");
    EXPECT_EQ(rows[2].error, "ENODEV (19)");
    EXPECT_EQ(rows[3].error, "EPIPE (32)");
    EXPECT_EQ(rows[4].error, "WAIT_TIMEOUT (258)");
    // A number without a known name is still shown, so the reader of the table can look it up.
    EXPECT_EQ(ErrnoName(99999), "error 99999");
}

// Gives one list per row, in the order of the lines; a row with nothing wrong gives an empty list.
std::vector<std::vector<std::string>> Flags(const std::vector<std::string>& lines) {
    std::vector<std::vector<std::string>> flags;
    for (const TraceRow& row : Decode(lines)) flags.push_back(row.flags);
    return flags;
}

// A sequence of exchanges and the protocol breaks expected on each row.
struct FlagCase {
    std::string name;
    // Messages count exchanges from 1 over all these lines, opens and echoes included: after kOpen
    // and kBegin, a failed echo is exchange 3. A line put in front shifts the numbers expected.
    std::vector<std::string> lines;
    // Compared as a whole, so a flag too many fails the case as surely as a missing one, and rows
    // without flags need their empty list.
    std::vector<std::vector<std::string>> flags;
};

class FlagTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagTest, FlagsWhatBreaksTheProtocol) { EXPECT_EQ(Flags(GetParam().lines), GetParam().flags); }

// In the first case the numbers run 1, 2, 15, 0, 1. Only 15 is flagged, since 3 was due; the
// decoder then goes on from the number it saw, so 0 and 1 are in turn. Command 0x16 ends the flash
// sequence, which is why the data block after it is flagged. A second open clears a failed echo.
// For the usb cases, a chunk whose read-back differs counts as failed until it is written and read
// back alike; an entry request before that is flagged with the chunk's address and the exchange
// that failed.
INSTANTIATE_TEST_SUITE_P(
    Sequences, FlagTest,
    ::testing::Values(FlagCase{"NumbersFollowTheLastOneAndWrapFrom15To0",
                               {kBegin, Echo(), Write({0, 1, 0x10, 0, 2, 0, 1}), Write({0, 2, 0x12, 0, 4}),
                                Write({0, 15, 0x11, 2, 0}), Write({0, 0, 0x11, 2, 0}), Write({0, 1, 0x16, 0, 0})},
                               {{}, {}, {}, {}, {"sequence number 15 out of turn, expected 3"}, {}, {}}},
                      FlagCase{"NumberOutOfTurn",
                               {kBegin, Write({0, 1, 0x10, 0, 2, 7, 1}), Write({0, 3, 0x12, 0, 4, 0, 7, 0, 0})},
                               {{}, {}, {"sequence number 3 out of turn, expected 2"}}},
                      FlagCase{"DataBlockOutsideASequence",
                               {kBegin, Write({0, 1, 0x16, 0, 0}), Write({0, 2, 0x11, 2, 0})},
                               {{}, {}, {"data block outside a flash sequence"}}},
                      FlagCase{"WriteAfterAFailedEcho",
                               {kOpen, kBegin, FailedEcho(sim::kErrorTimedOut), Write({0, 1, 0x10, 0, 2, 0, 1})},
                               {{},
                                {},
                                {},
                                {"write after the failed echo of exchange 3: a late echo would be taken for this "
                                 "command's"}}},
                      FlagCase{"ANewChannelStartsAfresh",
                               {kOpen, kBegin, FailedEcho(sim::kErrorTimedOut), kOpen, kBegin},
                               {{}, {}, {}, {}, {}}},
                      FlagCase{"UnnumberedWithASequenceNumber",
                               {Write({0, 3, 0xFF, 0, 0})},
                               {{"argument byte 0x03, where 0xF0 belongs"}}},
                      FlagCase{"WrongPayloadLength",
                               {kBegin, Write({0, 1, 0x10, 0, 3, 0, 1})},
                               {{}, {"payload length byte 0x03, where 0x02 belongs"}}},
                      FlagCase{"ShortReport",
                               {R"({"op":"hid-write","device":"/dev/hidraw3","data":"00f01500"})"},
                               {{"report of 4 bytes, where 517 belong"}}},
                      FlagCase{"RetriedChunkThenEntry",
                               {Control("40a0000000400400", "01020304"), Control("c0a0000000400400", "ff020304"),
                                Control("40a0000000400400", "01020304"), Control("c0a0000000400400", "01020304"),
                                Control("40a0000000400000", "")},
                               {{}, {}, {}, {}, {}}},
                      FlagCase{"EntryAfterAFailedChunk",
                               {Control("40a0000000400400", "01020304"), Control("c0a0000000400400", "ff020304"),
                                Control("40a0000000400000", "")},
                               {{}, {}, {"entry request after the failed chunk at 0x40000000 (exchange 2)"}}},
                      FlagCase{"EntryAfterAStalledWrite",
                               {Control("40a0000000400400", "01020304", false), Control("40a0000000400000", "")},
                               {{}, {"entry request after the failed chunk at 0x40000000 (exchange 1)"}}}),
    [](const auto& test) { return test.param.name; });

TEST(TraceReader, OldLinesWithoutTimeReadAndNewOnesKeepIt) {
    const TraceContents contents = ParseTrace(
        "{\"op\":\"hid-close\",\"device\":\"a\"}\n"
        "{\"op\":\"hid-close\",\"device\":\"a\",\"time_us\":1500}\n");
    // Must stop the test when it fails, because the lines below index both records.
    ASSERT_EQ(contents.records.size(), 2u);
    // Tests that no time is held, which is not the same as a time of 0.
    EXPECT_FALSE(contents.records[0].timeMicroseconds);
    EXPECT_EQ(contents.records[1].timeMicroseconds, 1500);
    const std::string table = FormatTraceTable(DecodeTrace(contents.records), {});
    // 1500 microseconds, shown as seconds with six decimals.
    EXPECT_THAT(table, HasSubstr("0.001500"));
}

// Lines that are not trace lines are reported with their number; the rest is read.
struct BadLineCase {
    std::string name;
    std::string line;
    // Part of the message is enough, so the rest of its wording may change.
    std::string problem;
};

class BadLineTest : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(BadLineTest, IsReportedAndSkipped) {
    const std::string good = R"({"op":"hid-close","device":"a"})";
    const TraceContents contents = ParseTrace(good + "\n" + GetParam().line + "\n\n" + good);
    ASSERT_EQ(contents.problems.size(), 1u);
    EXPECT_EQ(contents.problems[0].line, 2u);
    EXPECT_THAT(contents.problems[0].message, HasSubstr(GetParam().problem));
    ASSERT_EQ(contents.records.size(), 2u);
    EXPECT_EQ(contents.records[1].line, 4u);
}

// Each line has a single fault, so the order of the reader's checks does not decide the result.
// ErrorOutOfRange fits in 64 bits but not in an int. TooLong is one character over the limit and
// made of spaces, so it also shows that length is checked before blank lines are skipped.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadLineTest,
    ::testing::Values(
        BadLineCase{"NotJson", R"({"op":"hid-write",)", "not a JSON object"},
        BadLineCase{"NotAnObject", "[1,2]", "not a JSON object"},
        BadLineCase{"UnknownOp", R"({"op":"hid-frob","device":"a"})", "unknown \"op\""},
        BadLineCase{"NoDevice", R"({"op":"hid-close"})", "no \"device\""},
        BadLineCase{"OddHex", R"({"op":"hid-write","device":"a","data":"0f0"})", "odd number of hex digits"},
        BadLineCase{"NotHex", R"({"op":"hid-write","device":"a","data":"0g"})", "not a hex digit"},
        BadLineCase{"ShortSetup", R"({"op":"usb-control","device":"0","setup":"40a0","data":"","ok":true})", "not 8"},
        BadLineCase{"ErrorNotANumber", R"({"op":"hid-read","device":"a","error":"110"})", "not a whole number"},
        BadLineCase{"ErrorOutOfRange", R"({"op":"hid-read","device":"a","error":99999999999})", "out of range"},
        BadLineCase{"NegativeTime", R"({"op":"hid-close","device":"a","time_us":-5})", "out of range"},
        BadLineCase{"OkWithError", R"({"op":"usb-open","device":"0","ok":true,"error":5})", "\"ok\" is true"},
        BadLineCase{"TooLong", std::string(kMaxTraceLineLength + 1, ' '), "longer than"}),
    [](const auto& test) { return test.param.name; });

// Neither case has a line to blame, so the reason comes back in error; without it the caller could
// not tell the result from that of an empty file.
TEST(TraceReader, AFolderOrAMissingFileIsAnErrorNotAnEmptyTrace) {
    EXPECT_THAT(ReadTraceFile("/").error, HasSubstr("folder"));
    EXPECT_THAT(ReadTraceFile("/nonexistent/trace.jsonl").error, HasSubstr("cannot read"));
}

TEST(TraceShowFormat, ControlCharactersFromTheFileReachNoTerminal) {
    const std::vector<TraceRow> rows =
        Decode({R"({"op":"hid-open","device":"a\u001b[2J","access":"write","ok":true,"product":"x\ny\u007f"})"});
    // A problem's message can quote text from the file, as the one for an unknown op does, so it
    // needs the same escaping as a row.
    const std::string table = FormatTraceTable(rows, {TraceProblem{2, "unknown \"op\" \"\x1b]0;\""}});
    EXPECT_THAT(table, HasSubstr("a\\x1b[2J"));
    EXPECT_THAT(table, HasSubstr("\"x\\x0ay\\x7f\""));
    EXPECT_THAT(table, Not(HasSubstr("\x1b")));
    // The newline inside the product must have become \x0a: a raw one would make a fourth and let
    // a file forge a line of the table.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3);
}

TEST(TraceShowFormat, JsonRowCarriesTheSameFieldsAsTheTable) {
    const std::vector<TraceRow> rows = Decode({kBegin, Write({0, 1, 0x10, 0, 2, 7, 1})});
    // Row 1 is the erase; row 0 is the begin command in front of it, without which the erase would
    // not stand in a sequence.
    const std::string json = FormatTraceRowJson(rows[1]);
    EXPECT_THAT(json, HasSubstr(R"("command":"eftEraseBlock")"));
    EXPECT_THAT(json, HasSubstr(R"("argument":"seq 1")"));
    EXPECT_THAT(json, HasSubstr(R"("block":"7")"));
    // An empty list of flags is written out, so a program reading the row finds the member there.
    EXPECT_THAT(json, HasSubstr(R"("flags":[])"));
    const std::string table = FormatTraceTable(rows, {TraceProblem{3, "not a JSON object"}});
    EXPECT_THAT(table, HasSubstr("eftEraseBlock"));
    // The table shows a bad line together with the rows, so a gap in the trace is not hidden.
    EXPECT_THAT(table, HasSubstr("(not read: not a JSON object)"));
}

}  // namespace
}  // namespace kestrane
