// trace-show's table and JSON lines against the way they were written before
// (temporaries per column, an nlohmann::ordered_json document per row): the
// same bytes for any row, whatever its texts hold.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "trace/reference_trace_format.h"
#include "trace/reference_trace_reader.h"
#include "trace/trace_decoder.h"
#include "trace/trace_format.h"
#include "trace/trace_reader.h"

namespace kestrane {
namespace {

using reference::Visible;

// Pieces of text a row may carry: what the decoder writes, what JSON and a
// terminal must escape, and byte sequences that are not UTF-8.
constexpr std::array<std::string_view, 30> kPieces{"",
                                                   "a",
                                                   "eftWriteData",
                                                   "seq 5",
                                                   "0x00000003",
                                                   "\"",
                                                   "\\",
                                                   "/",
                                                   "\b",
                                                   "\f",
                                                   "\n",
                                                   "\r",
                                                   "\t",
                                                   "\x01",
                                                   "\x1F",
                                                   "\x7F",
                                                   "\xC2\x80",
                                                   "\xC2\x9F",
                                                   "\xC2\xA0",
                                                   "\xC3\xA9",
                                                   "\xF0\x9F\x98\x80",
                                                   "\x80",
                                                   "\xC0\xAF",
                                                   "\xE0\x80",
                                                   "\xED\xA0\x80",
                                                   "\xF0\x80",
                                                   "\xF4\x90\x80\x80",
                                                   "\xE6\x8D",
                                                   "\xFF",
                                                   "\xE6\x8D\x95"};

// Draws the same choices on each run and with each standard library: the engine's output is fixed
// by the standard, and a plain remainder is used, where std::uniform_int_distribution may give
// other numbers elsewhere. A mismatch can therefore be repeated.
class Chooser {
public:
    explicit Chooser(std::uint64_t seed) : random_(seed) {}
    // Gives 0 to count - 1; count must not be 0, as the remainder would divide by it.
    std::size_t Below(std::size_t count) { return static_cast<std::size_t>(random_() % count); }
    bool OneIn(std::size_t count) { return Below(count) == 0; }
    std::string Text() {
        std::string text;
        // Joins zero to four pieces. Joining matters for the broken sequences: "\xE6\x8D" followed
        // by "\x80" becomes a whole character, while followed by "a" it stays cut short.
        const std::size_t pieces = Below(5);
        for (std::size_t i = 0; i < pieces; ++i) text += kPieces[Below(kPieces.size())];
        return text;
    }
    // Often empty, since empty members are left out of a JSON row.
    std::string Optional() { return OneIn(2) ? "" : Text(); }

private:
    std::mt19937_64 random_;
};

TraceRow RandomRow(Chooser& choose) {
    constexpr std::array<std::string_view, 3> kFieldNames{"length", "head", "address"};
    TraceRow row;
    // One row in twenty has the largest number the type holds, to try a column at its widest.
    row.exchange = choose.OneIn(20) ? static_cast<std::size_t>(-1) : choose.Below(100000);
    if (!choose.OneIn(3)) {
        // Zero, the largest 64-bit value and a negative time are the edges for turning
        // microseconds into text. The reader refuses negative times, but a row can hold one.
        constexpr std::array<std::int64_t, 5> kTimes{0, 41, 1500, 9223372036854775807, -5};
        row.timeMicroseconds =
            choose.OneIn(2) ? kTimes[choose.Below(kTimes.size())] : static_cast<std::int64_t>(choose.Below(1u << 30));
    }
    row.device = choose.OneIn(2) ? "/dev/hidraw3" : choose.Text();
    row.kind = choose.Text();
    row.command = choose.Optional();
    row.argument = choose.Optional();
    row.subCode = choose.Optional();
    const std::size_t fields = choose.Below(5);
    // The braces in the call below fix the order of the draws from left to right, so a name is
    // drawn before its value whatever the compiler.
    for (std::size_t i = 0; i < fields; ++i) {
        // Names from a short list repeat now and then, as a decoder's bug could make them.
        row.fields.push_back(
            {choose.OneIn(3) ? choose.Text() : std::string(kFieldNames[choose.Below(3)]), choose.Text()});
    }
    row.error = choose.Optional();
    const std::size_t flags = choose.Below(3);
    for (std::size_t i = 0; i < flags; ++i) row.flags.push_back(choose.Text());
    return row;
}

TEST(TraceFormatAgainstTheDocumentWriter, RandomRowsAndProblemsWriteTheSameBytes) {
    // Changing the seed, or the order or number of draws in RandomRow, changes the rows that
    // follow.
    Chooser choose(1231);
    for (int i = 0; i < 3000; ++i) {
        std::vector<TraceRow> rows;
        std::vector<TraceProblem> problems;
        // Zero rows is among the choices, so tables without rows or without problems are compared
        // too.
        const std::size_t count = choose.Below(4);
        for (std::size_t n = 0; n < count; ++n) {
            rows.push_back(RandomRow(choose));
            // Visible makes a mismatch readable in the test's output. Comparing the row alone
            // first tells a fault in the JSON line from one in the table.
            ASSERT_EQ(Visible(FormatTraceRowJson(rows.back())), Visible(reference::FormatTraceRowJson(rows.back())));
        }
        for (std::size_t n = choose.Below(3); n > 0; --n) {
            problems.push_back({choose.Below(1000), choose.Text()});
            ASSERT_EQ(Visible(FormatTraceProblemJson(problems.back())),
                      Visible(reference::FormatTraceProblemJson(problems.back())));
        }
        ASSERT_EQ(Visible(FormatTraceTable(rows, problems)), Visible(reference::FormatTraceTable(rows, problems)));
    }
}

// Every single byte, and every pair of them, in each text of a row: rows for
// each first byte, their fields, flags and problems one for each second.
TEST(TraceFormatAgainstTheDocumentWriter, EveryByteAndPairOfBytesWritesTheSame) {
    for (int first = 0; first < 256; ++first) {
        // Splits the 256 second bytes into sixteen rows, so that a mismatch prints a short text:
        // group 3 covers 48 to 63, and group 0 has 17 entries, with the lone byte first.
        for (int group = 0; group < 16; ++group) {
            TraceRow row;
            row.exchange = 7;
            row.kind = "command";
            // Built with a length, so the zero byte is kept; built from a C string it would come
            // out empty.
            row.device = std::string(1, static_cast<char>(first));
            std::vector<TraceProblem> problems;
            // The byte alone comes with the first group.
            for (int second = group == 0 ? -1 : group * 16; second < group * 16 + 16; ++second) {
                std::string text(1, static_cast<char>(first));
                // A second of -1 stands for no second byte, and text then holds the first byte
                // alone.
                if (second >= 0) text += static_cast<char>(second);
                // The number in the name tells which second byte a mismatch belongs to, and the
                // text in it puts the bytes into a JSON key as well as a value.
                row.fields.push_back({"f" + std::to_string(second) + text, text});
                row.flags.push_back(text);
                problems.push_back({3, text});
                ASSERT_EQ(Visible(FormatTraceProblemJson(problems.back())),
                          Visible(reference::FormatTraceProblemJson(problems.back())));
            }
            ASSERT_EQ(Visible(FormatTraceRowJson(row)), Visible(reference::FormatTraceRowJson(row)));
            ASSERT_EQ(Visible(FormatTraceTable({row}, problems)),
                      Visible(reference::FormatTraceTable({row}, problems)));
        }
    }
}

// The rows a real trace decodes to, its bad lines among them.
TEST(TraceFormatAgainstTheDocumentWriter, DecodedTraceWritesTheSame) {
    // 1034 digits are the 517 bytes of a full report. The six leading ones are replaced by 00f015
    // below, so the length stays the same.
    const std::string report(1034, '0');
    const TraceContents contents = ParseTrace(
        "{\"op\":\"hid-open\",\"device\":\"/dev/hidraw3\",\"access\":\"write\",\"ok\":true,\"time_us\":41}\n"
        "{\"op\":\"hid-write\",\"device\":\"/dev/hidraw3\",\"data\":\"00f015" +
        report.substr(6) +
        "\"}\n"
        "{\"op\":\"hid-read\",\"device\":\"/dev/hidraw3\",\"error\":110,\"time_us\":5000}\n"
        "{\"op\":\"usb-control\",\"device\":\"0\",\"setup\":\"40a0000000400400\",\"data\":\"01020304\"}\n"
        "{\"op\":\"usb-control\",\"device\":\"0\",\"setup\":\"c0a0000000400400\",\"data\":\"01020305\"}\n"
        "not a line\n");
    const std::vector<TraceRow> rows = DecodeTrace(contents.records);
    // Six lines go in and the last is not JSON, leaving five rows and one problem. The last two
    // rows are a write and a read-back that differs in its fourth byte, so a comparison is among
    // the fields written.
    ASSERT_EQ(rows.size(), 5u);
    for (const TraceRow& row : rows) EXPECT_EQ(FormatTraceRowJson(row), reference::FormatTraceRowJson(row));
    EXPECT_EQ(FormatTraceTable(rows, contents.problems), reference::FormatTraceTable(rows, contents.problems));
    // The at() throws if no problem was reported, so the test fails there instead of reading past
    // the end of the list.
    EXPECT_EQ(FormatTraceProblemJson(contents.problems.at(0)),
              reference::FormatTraceProblemJson(contents.problems.at(0)));
}

}  // namespace
}  // namespace kestrane
