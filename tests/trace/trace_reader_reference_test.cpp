// The trace reader against the reading it replaced, which built an
// nlohmann::json document per line: for every line, the same records with the
// same contents, and the same problem for a line that is not a trace line.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "trace/reference_trace_reader.h"
#include "trace/trace_reader.h"

namespace kestrane {
namespace {

using reference::Describe;
using reference::Visible;

// The first line on which the two readings differ, with both readings; empty when they agree.
std::string Disagreement(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // Both results are compared as the text Describe gives them, so a difference that Describe
        // does not print would pass unnoticed. The unqualified ParseTrace is the reader under
        // test, and the one in the reference namespace is the yardstick.
        const std::string now = Describe(ParseTrace(line));
        const std::string before = Describe(reference::ParseTrace(line));
        // Visible is applied to the line because the cases hold NUL, control bytes and broken
        // UTF-8, which would garble a failure message. The search stops at the first mismatch, so
        // later ones show up only once this one is gone.
        if (now != before) return "line: " + Visible(line) + "\nreader:\n" + now + "reference:\n" + before;
    }
    return "";
}

// A line, and what the reference makes of it: "" for a record, else the problem it reports.
struct TrickyLine {
    // Becomes the gtest name of the case through the lambda at the end of the instantiation, so it
    // must be unique in the list and made of letters and digits.
    std::string name;
    // Raw bytes, not necessarily text. A case with a NUL in it has to be built from a std::string
    // of explicit length, since a plain literal would end at the NUL.
    std::string line;
    // Compared with the whole message, not a part of it, so rewording a message in the reader
    // means changing the rows that expect it.
    std::string problem;
};

// The fixture holds no state. It exists to tie the TrickyLine parameter type to the test body and
// to the list of cases instantiated below.
class TrickyLineTest : public ::testing::TestWithParam<TrickyLine> {};

// Checks two things for each case: that both readings agree, and that the result is the one
// written in the row. The second check catches a case where both readings went wrong in the same
// way, which the comparison alone would pass.
TEST_P(TrickyLineTest, ReadsAsTheDocumentReaderDid) {
    const TrickyLine& tricky = GetParam();
    EXPECT_EQ(Disagreement({tricky.line}), "");
    const TraceContents contents = ParseTrace(tricky.line);
    if (tricky.problem.empty()) {
        // Exactly one record is wanted, so a line that is silently skipped fails here although
        // both readings may agree on skipping it.
        EXPECT_EQ(contents.records.size(), 1u) << Describe(contents);
    } else {
        // ASSERT rather than EXPECT, because the next statement indexes problems[0], which is
        // undefined when the list is empty.
        ASSERT_EQ(contents.problems.size(), 1u) << Describe(contents);
        EXPECT_EQ(contents.problems[0].message, tricky.problem);
    }
}

// The two members that make a complete hid-close record, without braces, so that a case can place
// text before, between or after them.
const std::string kClose = R"("op":"hid-close","device":"a")";
const std::string kNotObject = "not a JSON object";

// The argument is pasted directly after the last member, so it has to bring its own comma:
// Object(",x:1") gives a second member, while Object(",") gives a trailing comma and Object("")
// the plain valid line.
std::string Object(const std::string& members) { return "{" + kClose + members + "}"; }

// Rows with two faults pin the order of checks: op, device, time_us, error, ok, then the fields of
// that op. Whole numbers have two limits: 9223372036854775808 still fits 64 unsigned bits and is
// "out of range", but 18446744073709551616 fits no 64-bit integer, is taken as a floating-point
// number and so is "not a whole number". Members the op does not use may have any type, yet must
// still be valid JSON, so an unused 1e400 rejects the line. The rows nested 20000 deep would
// strain a reader that recurses once per level.
INSTANTIATE_TEST_SUITE_P(
    Lines, TrickyLineTest,
    ::testing::Values(
        TrickyLine{"Plain", Object(""), ""},
        TrickyLine{"BlanksOfJson", " \t\r{ \"op\" :\t\"hid-close\" ,\r\"device\": \"a\" } \t\r", ""},
        TrickyLine{"FormFeedIsNoBlank", "\f" + Object(""), kNotObject},
        TrickyLine{"VerticalTabIsNoBlank", Object("") + "\v", kNotObject},
        TrickyLine{"NoBreakSpaceIsNoBlank", "\xC2\xA0" + Object(""), kNotObject},
        TrickyLine{"ByteOrderMark", "\xEF\xBB\xBF" + Object(""), ""},
        TrickyLine{"ByteOrderMarkAfterABlank", " \xEF\xBB\xBF" + Object(""), kNotObject},
        TrickyLine{"ByteOrderMarkCutShort", "\xEF\xBB" + Object(""), kNotObject},
        TrickyLine{"TextAfterTheObject", Object("") + "x", kNotObject},
        TrickyLine{"NulEndsTheTextAfterTheObject", Object("") + " " + std::string(1, '\0') + "x", ""},
        TrickyLine{"NulBeforeTheObject", std::string(1, '\0') + Object(""), kNotObject},
        TrickyLine{"NulInsideTheObject", "{" + kClose + std::string(1, '\0') + "}", kNotObject},
        TrickyLine{"SecondObject", Object("") + Object(""), kNotObject},
        TrickyLine{"Array", "[" + Object("") + "]", kNotObject}, TrickyLine{"String", "\"op\"", kNotObject},
        TrickyLine{"Number", "5", kNotObject}, TrickyLine{"Null", "null", kNotObject},
        TrickyLine{"EmptyObject", "{}", "no \"op\""}, TrickyLine{"TrailingComma", Object(","), kNotObject},
        TrickyLine{"MissingColon", Object(R"(,"x" 1)"), kNotObject},
        TrickyLine{"KeyNotAString", Object(",x:1"), kNotObject},
        TrickyLine{"SingleQuotes", Object(",'x':1"), kNotObject}, TrickyLine{"Comment", Object("/* */"), kNotObject},
        TrickyLine{"LastDuplicateWins", R"({"op":"hid-frob","device":"a","op":"hid-close"})", ""},
        TrickyLine{"LastDuplicateWinsBadly", R"({"op":"hid-close","device":"a","device":5})",
                   "\"device\" is not a string"},
        TrickyLine{"EscapedKey", R"({"\u006fp":"hid-close","d\u0065vice":"a"})", ""},
        TrickyLine{"EscapedValue", R"({"op":"hid-\u0063lose","device":"\"a\\\/\b\f\n\r\t"})", ""},
        TrickyLine{"EscapedNul", R"({"op":"hid-close","device":"a\u0000b"})", ""},
        TrickyLine{"SurrogatePair", R"({"op":"hid-close","device":"\ud83d\ude00\uD83D\uDE00"})", ""},
        TrickyLine{"LoneHighSurrogate", R"({"op":"hid-close","device":"\ud83d"})", kNotObject},
        TrickyLine{"HighSurrogateThenLetter", R"({"op":"hid-close","device":"\ud83dx"})", kNotObject},
        TrickyLine{"HighSurrogateThenNoLow", R"({"op":"hid-close","device":"\ud83d\u0041"})", kNotObject},
        TrickyLine{"TwoHighSurrogates", R"({"op":"hid-close","device":"\ud83d\ud83d"})", kNotObject},
        TrickyLine{"LoneLowSurrogate", R"({"op":"hid-close","device":"\ude00"})", kNotObject},
        TrickyLine{"ShortUnicodeEscape", R"({"op":"hid-close","device":"\u12"})", kNotObject},
        TrickyLine{"BadUnicodeEscape", R"({"op":"hid-close","device":"\u12g4"})", kNotObject},
        TrickyLine{"UnknownEscape", R"({"op":"hid-close","device":"\x41"})", kNotObject},
        TrickyLine{"EscapeAtTheEnd", R"({"op":"hid-close","device":"\)", kNotObject},
        TrickyLine{"RawTab", Object(",\"x\":\"\t\""), kNotObject},
        TrickyLine{"RawNul", Object(std::string(",\"x\":\"\0\"", 8)), kNotObject},
        TrickyLine{"RawUnitSeparator", Object(",\"x\":\"\x1F\""), kNotObject},
        TrickyLine{"RawDelete",
                   R"({"op":"hid-close","device":")"
                   "\x7F"
                   R"("})",
                   ""},
        TrickyLine{"Utf8",
                   R"({"op":"hid-close","device":")"
                   "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
                   R"("})",
                   ""},
        TrickyLine{"StrayContinuationByte", Object(",\"x\":\"\x80\""), kNotObject},
        TrickyLine{"OverlongSlash", Object(",\"x\":\"\xC0\xAF\""), kNotObject},
        TrickyLine{"EncodedSurrogate", Object(",\"x\":\"\xED\xA0\x80\""), kNotObject},
        TrickyLine{"AboveTheLastCharacter", Object(",\"x\":\"\xF4\x90\x80\x80\""), kNotObject},
        TrickyLine{"CharacterCutShort", Object(",\"x\":\"\xE6\x8D\""), kNotObject},
        TrickyLine{"InvalidUtf8InAKey", Object(",\"\xFF\":1"), kNotObject},
        TrickyLine{"Literals", Object(R"(,"x":[true,false,null])"), ""},
        TrickyLine{"LiteralCutShort", Object(R"(,"x":tru)"), kNotObject},
        TrickyLine{"LiteralRunOn", Object(R"(,"x":truex)"), kNotObject},
        TrickyLine{"CapitalLiteral", Object(R"(,"x":True)"), kNotObject},
        TrickyLine{"Nested", Object(R"(,"x":{"y":[1,{"z":[]},"]}"],"w":{}})"), ""},
        TrickyLine{"DeeplyNested", Object(",\"x\":" + std::string(20000, '[') + std::string(20000, ']')), ""},
        TrickyLine{"DeeplyNestedUnclosed", Object(",\"x\":" + std::string(20000, '[')), kNotObject},
        TrickyLine{"NestedTrailingComma", Object(R"(,"x":[1,])"), kNotObject},
        TrickyLine{"NestedWrongCloser", Object(R"(,"x":[1})"), kNotObject},
        TrickyLine{"NestedKeyWithoutValue", Object(R"(,"x":{"y"})"), kNotObject},
        TrickyLine{"NestedOverflow", Object(R"(,"x":[1e400])"), kNotObject},
        TrickyLine{"UnusedOverflow", Object(R"(,"x":-1e400)"), kNotObject},
        TrickyLine{"UnusedUnderflow", Object(R"(,"x":1e-400)"), ""},
        TrickyLine{"UnusedHugeWhole", Object(",\"x\":1" + std::string(400, '0')), kNotObject},
        TrickyLine{"UnusedLargeWhole", Object(",\"x\":1" + std::string(300, '0')), ""},
        TrickyLine{"LargestDouble", Object(R"(,"x":1.7976931348623157e308)"), ""},
        TrickyLine{"JustAboveTheLargestDouble", Object(R"(,"x":1.7976931348623158e308)"), ""},
        TrickyLine{"PastTheLargestDouble", Object(R"(,"x":1.7976931348623159e308)"), kNotObject},
        TrickyLine{"LeadingZero", Object(R"(,"time_us":01)"), kNotObject},
        TrickyLine{"LeadingPlus", Object(R"(,"time_us":+1)"), kNotObject},
        TrickyLine{"BareMinus", Object(R"(,"time_us":-)"), kNotObject},
        TrickyLine{"PointWithoutDigits", Object(R"(,"time_us":1.)"), kNotObject},
        TrickyLine{"PointFirst", Object(R"(,"time_us":.5)"), kNotObject},
        TrickyLine{"ExponentWithoutDigits", Object(R"(,"time_us":1e+)"), kNotObject},
        TrickyLine{"HexNumber", Object(R"(,"time_us":0x10)"), kNotObject},
        TrickyLine{"NotANumber", Object(R"(,"time_us":NaN)"), kNotObject},
        TrickyLine{"Fraction", Object(R"(,"time_us":1.0)"), "\"time_us\" is not a whole number"},
        TrickyLine{"Exponent", Object(R"(,"time_us":1e3)"), "\"time_us\" is not a whole number"},
        TrickyLine{"CapitalExponent", Object(R"(,"time_us":1E+3)"), "\"time_us\" is not a whole number"},
        TrickyLine{"MinusZero", Object(R"(,"time_us":-0)"), ""}, TrickyLine{"Zero", Object(R"(,"time_us":0)"), ""},
        TrickyLine{"LargestTime", Object(R"(,"time_us":9223372036854775807)"), ""},
        TrickyLine{"TimePastSigned", Object(R"(,"time_us":9223372036854775808)"), "\"time_us\" is out of range"},
        TrickyLine{"TimeLargestUnsigned", Object(R"(,"time_us":18446744073709551615)"), "\"time_us\" is out of range"},
        TrickyLine{"TimePastUnsigned", Object(R"(,"time_us":18446744073709551616)"),
                   "\"time_us\" is not a whole number"},
        TrickyLine{"TimeLowestSigned", Object(R"(,"time_us":-9223372036854775808)"), "\"time_us\" is out of range"},
        TrickyLine{"TimeBelowSigned", Object(R"(,"time_us":-9223372036854775809)"),
                   "\"time_us\" is not a whole number"},
        TrickyLine{"TimeAString", Object(R"(,"time_us":"5")"), "\"time_us\" is not a whole number"},
        TrickyLine{"TimeNull", Object(R"(,"time_us":null)"), "\"time_us\" is not a whole number"},
        TrickyLine{"ErrorLowest", R"({"op":"hid-read","device":"a","error":-2147483648})", ""},
        TrickyLine{"ErrorBelowLowest", R"({"op":"hid-read","device":"a","error":-2147483649})",
                   "\"error\" is out of range"},
        TrickyLine{"ErrorHighest", R"({"op":"hid-read","device":"a","error":2147483647})", ""},
        TrickyLine{"ErrorAboveHighest", R"({"op":"hid-read","device":"a","error":2147483648})",
                   "\"error\" is out of range"},
        TrickyLine{"ErrorWithOkFalse", R"({"op":"hid-read","device":"a","error":5,"ok":false})", ""},
        TrickyLine{"OkNotABool", Object(R"(,"ok":1)"), "\"ok\" is not true or false"},
        TrickyLine{"OpNotAString", R"({"op":5,"device":"a"})", "\"op\" is not a string"},
        TrickyLine{"OpBeforeDevice", R"({"op":"hid-frob"})", "unknown \"op\" \"hid-frob\""},
        TrickyLine{"DeviceBeforeTime", R"({"op":"hid-close","time_us":-1})", "no \"device\""},
        TrickyLine{"TimeBeforeError", Object(R"(,"time_us":-1,"error":"x")"), "\"time_us\" is out of range"},
        TrickyLine{"ErrorBeforeOk", Object(R"(,"error":"x","ok":5)"), "\"error\" is not a whole number"},
        TrickyLine{"OkBeforeData", R"({"op":"hid-write","device":"a","ok":5})", "\"ok\" is not true or false"},
        TrickyLine{"AccessBeforeVid", R"({"op":"hid-open","device":"a","access":"all","vid":5})",
                   "unknown \"access\" \"all\""},
        TrickyLine{"NoAccess", R"({"op":"hid-open","device":"a"})", "no \"access\""},
        TrickyLine{"VidBeforePid", R"({"op":"hid-open","device":"a","access":"read","vid":"04b","pid":5})",
                   "\"vid\" has an odd number of hex digits (3)"},
        TrickyLine{"PidNotFourDigits", R"({"op":"hid-open","device":"a","access":"read","vid":"04B4","pid":"00f800"})",
                   "\"pid\" is not four hex digits"},
        TrickyLine{"PidEscaped", R"({"op":"hid-open","device":"a","access":"read","pid":"\u0030\u0030f8"})", ""},
        TrickyLine{"ProductNotAString", R"({"op":"hid-open","device":"a","access":"read","product":[]})",
                   "\"product\" is not a string"},
        TrickyLine{"SerialNotAString", R"({"op":"hid-open","device":"a","access":"read","serial":{}})",
                   "\"serial\" is not a string"},
        TrickyLine{"WriteWithoutData", R"({"op":"hid-write","device":"a"})", "no \"data\""},
        TrickyLine{"WriteDataEscaped", R"({"op":"hid-write","device":"a","data":"0\u0030ff"})", ""},
        TrickyLine{"WriteDataUnicode",
                   R"({"op":"hid-write","device":"a","data":"0)"
                   "\xC3\xA9"
                   R"(0"})",
                   "\"data\" holds a character that is not a hex digit at position 1"},
        TrickyLine{"WriteDataUpperCase", R"({"op":"hid-write","device":"a","data":"0A0b"})", ""},
        TrickyLine{"FailedReadWithoutData", R"({"op":"hid-read","device":"a","error":110})", ""},
        TrickyLine{"FailedReadWithBadData", R"({"op":"hid-read","device":"a","error":110,"data":5})", ""},
        TrickyLine{"ReadWithoutData", R"({"op":"hid-read","device":"a"})", "no \"data\""},
        TrickyLine{"ControlWithoutSetup", R"({"op":"usb-control","device":"0"})", "no \"setup\""},
        TrickyLine{"ControlWithoutData", R"({"op":"usb-control","device":"0","setup":"c0a0000000000100"})", ""},
        TrickyLine{"ControlSetupBeforeData", R"({"op":"usb-control","device":"0","setup":"c0a0","data":"x"})",
                   "\"setup\" holds 2 bytes, not 8"},
        TrickyLine{"ControlBadData", R"({"op":"usb-control","device":"0","setup":"c0a0000000000100","data":"0"})",
                   "\"data\" has an odd number of hex digits (1)"},
        TrickyLine{"ControlDataNotAString",
                   R"({"op":"usb-control","device":"0","setup":"c0a0000000000100","data":null})",
                   "\"data\" is not a string"},
        TrickyLine{"OpenPort", R"({"op":"usb-open","device":"0","port":"1-2.4"})", ""},
        TrickyLine{"OpenPortNotAString", R"({"op":"usb-open","device":"0","port":1})", "\"port\" is not a string"},
        TrickyLine{"OkWithError", R"({"op":"usb-open","device":"0","ok":true,"error":5})",
                   "\"ok\" is true but an \"error\" is given"},
        TrickyLine{"FieldsOfOtherOpsIgnored", Object(R"(,"data":5,"setup":[],"access":1,"port":2,"vid":3)"), ""}),
    [](const auto& test) { return test.param.name; });

// Deterministic choices: the same lines on every run and every system.
class Chooser {
public:
    // The output sequence of mt19937_64 for a given seed is fixed by the C++ standard, unlike that
    // of the default engine.
    explicit Chooser(std::uint64_t seed) : random_(seed) {}
    // Gives 0 to count - 1. The count must not be zero, as the remainder would then be undefined.
    // A plain remainder is used since the standard distributions may map the same engine output to
    // different values in different libraries; its slight bias does not matter for counts this
    // small.
    std::size_t Below(std::size_t count) { return static_cast<std::size_t>(random_() % count); }
    // True for one of count equally likely draws. It uses up one draw whether it answers true or
    // false, so adding or removing a call shifts everything generated after it.
    bool OneIn(std::size_t count) { return Below(count) == 0; }
    // The array's size comes from its type, so the index stays in range when a table grows. The
    // result refers into the table and is not a copy.
    template <typename T, std::size_t N>
    const T& Pick(const std::array<T, N>& items) {
        return items[Below(N)];
    }
    // Returns two digits per byte, and an empty string for zero bytes.
    std::string Hex(std::size_t bytes) {
        static constexpr std::string_view kDigits = "0123456789abcdefABCDEF";
        std::string text;
        // The first 16 characters are the digits with lower-case letters. One time in twenty the
        // draw covers all 22, which is how capital letters get in, so most strings are lower case
        // but mixed case is still met.
        for (std::size_t i = 0; i < 2 * bytes; ++i) text += kDigits[Below(OneIn(20) ? kDigits.size() : 16)];
        return text;
    }

private:
    // The only state of a Chooser. The generators take the Chooser by reference so that they all
    // advance this one engine; a copy would repeat the same choices.
    std::mt19937_64 random_;
};

// The size is written out in these tables: an entry too many fails to compile, but an entry too
// few leaves an empty view at the end that Pick would draw. Key reads the first character of a
// name, so an empty name must not get in here.
constexpr std::array<std::string_view, 13> kKeys{"op",  "device",  "time_us", "error", "ok",    "access", "vid",
                                                 "pid", "product", "serial",  "data",  "setup", "port"};
// "hid-frob" is there to reach the unknown \"op\" problem; the names the reader knows lead on to
// the checks of each op's own fields.
constexpr std::array<std::string_view, 9> kOps{"hid-open",    "hid-write", "hid-read", "hid-close", "usb-open",
                                               "usb-control", "usb-close", "hid-frob", ""};
// "all" is the one value here that the reader is expected to refuse; without it the unknown
// \"access\" outcome would hardly ever be reached.
constexpr std::array<std::string_view, 4> kAccess{"read", "write", "readwrite", "all"};
constexpr std::array<std::string_view, 34> kStringPieces{"a",
                                                         "0",
                                                         "f",
                                                         "g",
                                                         " ",
                                                         "/dev/hidraw3",
                                                         "\\\"",
                                                         "\\\\",
                                                         "\\/",
                                                         "\\b",
                                                         "\\f",
                                                         "\\n",
                                                         "\\r",
                                                         "\\t",
                                                         "\\u0041",
                                                         "\\u00e9",
                                                         "\\u0000",
                                                         "\\ud83d\\ude00",
                                                         "\\ud83d",
                                                         "\\ude00",
                                                         "\\ud83d\\u0041",
                                                         "\\u12g4",
                                                         "\\x",
                                                         "\xC3\xA9",
                                                         "\xF0\x9F\x98\x80",
                                                         "\x80",
                                                         "\xC0\xAF",
                                                         "\xED\xA0\x80",
                                                         "\xF4\x90\x80\x80",
                                                         "\xE6\x8D",
                                                         "\x01",
                                                         "\x7F",
                                                         "\t",
                                                         "\xEF\xBB\xBF"};
// Covers the JSON number grammar, right and wrong, and both sides of the limits of 32-bit, 64-bit
// and double values. Entries such as "5 5" and "1," start with a good number and spoil the object
// around it instead.
constexpr std::array<std::string_view, 40> kNumbers{"0",
                                                    "-0",
                                                    "1",
                                                    "-1",
                                                    "110",
                                                    "01",
                                                    "1.0",
                                                    "1e3",
                                                    "1E+3",
                                                    "1e-3",
                                                    "-",
                                                    "1.",
                                                    ".5",
                                                    "+1",
                                                    "9223372036854775807",
                                                    "9223372036854775808",
                                                    "-9223372036854775808",
                                                    "-9223372036854775809",
                                                    "18446744073709551615",
                                                    "18446744073709551616",
                                                    "2147483647",
                                                    "2147483648",
                                                    "-2147483648",
                                                    "-2147483649",
                                                    "1e400",
                                                    "-1e400",
                                                    "1e-400",
                                                    "0x10",
                                                    "1.7976931348623157e308",
                                                    "1.7976931348623159e308",
                                                    "NaN",
                                                    "-Infinity",
                                                    "1e",
                                                    "-01",
                                                    "0.0e0",
                                                    "123456789012345678901234567890",
                                                    "5 5",
                                                    "1_000",
                                                    "1,",
                                                    "00"};
// Literals and nested values, whole and broken. They stand in for a member's value, and
// GeneratedLine also uses them as text after the closing brace.
constexpr std::array<std::string_view, 22> kOthers{"true",
                                                   "false",
                                                   "null",
                                                   "tru",
                                                   "nul",
                                                   "True",
                                                   "{}",
                                                   "[]",
                                                   "[1,2]",
                                                   R"({"a":[{"b":null}]})",
                                                   "[[[[]]]]",
                                                   "[1,]",
                                                   R"({"a"})",
                                                   R"({"a":})",
                                                   "[}",
                                                   "{,}",
                                                   R"({"a":1 "b":2})",
                                                   R"(["\u0041",-0])",
                                                   "[1e400]",
                                                   "{\"\x80\":1}",
                                                   "[\"\t\"]",
                                                   R"({"a":{"b":{"c":[]}}})"};
// The empty entry is repeated so that three picks in eight add nothing. The form feed is not a
// blank in JSON and makes the line invalid. A line of two members takes six picks, so about 45
// percent of such lines, (7/8) to the sixth power, are free of form feeds.
constexpr std::array<std::string_view, 8> kBlanks{"", "", "", " ", "\t", "\r", "  \r\t", "\f"};

std::string StringValue(Chooser& choose) {
    std::string text = "\"";
    // Zero to four pieces, so the empty string is among the values.
    const std::size_t pieces = choose.Below(5);
    for (std::size_t i = 0; i < pieces; ++i) text += choose.Pick(kStringPieces);
    // Dropping the last byte of a piece such as \n leaves a lone backslash, which then escapes the
    // closing quote added below, so the string runs on into the rest of the line.
    if (choose.OneIn(40)) text.pop_back();  // a string cut short, or its opening quote lost
    return text + "\"";
}

// A value that suits the member, most of the time.
std::string ValueFor(std::string_view key, Chooser& choose) {
    constexpr std::array<std::string_view, 4> kGoodNumbers{"0", "-0", "110", "1500"};
    // One time in six the key is ignored and the value is drawn from strings, numbers or other
    // values alike. This is what reaches the problems about a wrong type, such as a number for
    // "device".
    if (choose.OneIn(6)) {
        switch (choose.Below(3)) {
            case 0: return StringValue(choose);
            case 1: return std::string(choose.Pick(kNumbers));
            default: return std::string(choose.Pick(kOthers));
        }
    }
    // Builds a quoted hex string of the given number of bytes, now and then spoilt by the two
    // steps below.
    const auto hex = [&](std::size_t bytes) {
        std::string text = choose.Hex(bytes);
        // One more digit makes the count odd: four digits become five.
        if (choose.OneIn(10)) text += "0";
        if (choose.OneIn(10) && !text.empty()) text[choose.Below(text.size())] = "g \u00e9"[choose.Below(3)];
        return "\"" + text + "\"";
    };
    if (key == "op") return "\"" + std::string(choose.Pick(kOps)) + "\"";
    if (key == "access") return "\"" + std::string(choose.Pick(kAccess)) + "\"";
    if (key == "time_us" || key == "error") {
        // Two times in three the number comes from the short list of harmless ones, so that checks
        // made after this member are reached often enough.
        return std::string(choose.OneIn(3) ? choose.Pick(kNumbers) : choose.Pick(kGoodNumbers));
    }
    if (key == "ok") return choose.OneIn(2) ? "true" : "false";
    // Two bytes are the four digits wanted. One time in four the length is 0 to 3 bytes, so 0, 2,
    // 4 or 6 digits, to reach the \"not four hex digits\" problem.
    if (key == "vid" || key == "pid") return hex(choose.OneIn(4) ? choose.Below(4) : 2);
    // Eight bytes is the length the reader asks for; otherwise 0 to 9 bytes are drawn, which can
    // also come out as eight.
    if (key == "setup") return hex(choose.OneIn(4) ? choose.Below(10) : 8);
    if (key == "data") return hex(choose.Below(40));
    // Reached for device, product, serial, port and the made-up name "x".
    return StringValue(choose);
}

// A member's name, now and then spelt with an escape: the same name, or a
// name of one character the reader does not know.
std::string Key(std::string_view key, Chooser& choose) {
    if (choose.OneIn(20)) return "\"\\u00" + std::string(1, "6789"[choose.Below(4)]) + "f\"";
    if (choose.OneIn(30)) {
        const std::vector<std::uint8_t> first{static_cast<std::uint8_t>(key[0])};
        return "\"\\u00" + HexBytes(first) + std::string(key.substr(1)) + "\"";
    }
    return "\"" + std::string(key) + "\"";
}

// Each draw is a statement of its own: the operands of one expression are
// evaluated in an order compilers choose, and the lines must be the same
// whichever compiler built the test.
std::string Member(Chooser& choose) {
    // "x" is a member no op uses: its value must be passed over but still checked as JSON. The
    // explicit string_view gives both branches of the conditional the same type.
    const std::string_view key = choose.OneIn(8) ? std::string_view("x") : choose.Pick(kKeys);
    const std::string name = Key(key, choose);
    const std::string_view before = choose.Pick(kBlanks);
    const std::string_view after = choose.Pick(kBlanks);
    const std::string value = ValueFor(key, choose);
    return name + std::string(before) + ":" + std::string(after) + value;
}

// A line of the trace's shape: the members it needs in most lines, others and
// repeated ones besides, with values right and wrong, and now and then a
// fault in the object around them.
std::string GeneratedLine(Chooser& choose) {
    // Members are collected first and joined later, so that faults in the commas and blanks
    // between them can be chosen apart from the members themselves.
    std::vector<std::string> members;
    // Left out one time in ten, so that the problem of a missing \"op\" is reached; the next line
    // does the same for \"device\".
    if (!choose.OneIn(10)) members.push_back("\"op\":\"" + std::string(choose.Pick(kOps)) + "\"");
    if (!choose.OneIn(10)) members.push_back("\"device\":\"sim:unit-00\"");
    // Zero to five more members. They can repeat "op" or "device" with another value, which tests
    // that the last duplicate wins.
    const std::size_t extra = choose.Below(6);
    for (std::size_t i = 0; i < extra; ++i) {
        members.insert(members.begin() + static_cast<std::ptrdiff_t>(choose.Below(members.size() + 1)), Member(choose));
    }
    // Placed before the blanks, since a byte order mark is accepted only as the very first bytes
    // of the text.
    std::string line = choose.OneIn(50) ? "\xEF\xBB\xBF" : "";
    line += std::string(choose.Pick(kBlanks)) + "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) {
            line += choose.Pick(kBlanks);
            // The comma is left out only one time in a hundred: a line can have several of these
            // places, and each omission makes the whole line invalid.
            if (!choose.OneIn(100)) line += ",";
        }
        line += choose.Pick(kBlanks);
        line += members[i];
    }
    // With no members at all this gives "{,}"; otherwise it is a trailing comma.
    if (choose.OneIn(50)) line += ",";
    line += choose.Pick(kBlanks);
    if (!choose.OneIn(100)) line += "}";
    line += choose.Pick(kBlanks);
    // Text after the closing brace, which has to be refused even when it is a valid JSON value by
    // itself.
    if (choose.OneIn(50)) line += choose.Pick(kOthers);
    return line;
}

// A few bytes of a line changed, added, removed or cut off.
std::string Mutated(std::string line, Chooser& choose) {
    // The length is given because the last byte is a NUL, which a view made from the bare literal
    // would drop. There is no line feed among the bytes, nor in the generator's tables, so a
    // mutated line is still a single line.
    static constexpr std::string_view kBytes{"\"\\{}[],:-.eE0a9 \t\x80\xFF\xC3\x01u\x00", 23};
    const std::size_t edits = 1 + choose.Below(3);
    // An edit can empty the line, and Below must not be called with zero, so the loop ends early
    // in that case.
    for (std::size_t i = 0; i < edits && !line.empty(); ++i) {
        const std::size_t at = choose.Below(line.size());
        switch (choose.Below(4)) {
            case 0: line[at] = kBytes[choose.Below(kBytes.size())]; break;
            case 1:
                // Inserts before an existing byte, so nothing is ever added after the last one.
                line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), kBytes[choose.Below(kBytes.size())]);
                break;
            // erase stops at the end of the string, so a count that reaches past it is harmless.
            case 2: line.erase(at, 1 + choose.Below(3)); break;
            // Keeps the bytes before the chosen place. Place 0 gives an empty line. GeneratedLine
            // writes an opening brace each time, so only edits like this one can lead to the
            // "blank" outcome.
            default: line.resize(at); break;
        }
    }
    return line;
}

// The kinds of outcome the generated lines must reach for the comparison to
// mean something: records, and each kind of problem.
std::string OutcomeKind(const TraceContents& contents) {
    if (contents.problems.empty()) return contents.records.empty() ? "blank" : "record";
    const std::string& message = contents.problems[0].message;
    for (std::string_view kind : {"not a JSON object", "not a string", "not a whole number", "out of range",
                                  "not true or false", "no \"", "unknown \"op\"", "unknown \"access\"", "odd number",
                                  "not a hex digit", "not four hex digits", "not 8", "\"ok\" is true"}) {
        if (message.find(kind) != std::string::npos) return std::string(kind);
    }
    // A message that matches no entry becomes a kind of its own. It is not in the expected set, so
    // the test below fails and shows it; a new message in the reader therefore needs an entry both
    // in the list above and in everyKind.
    return message;
}

TEST(TraceReaderAgainstTheDocumentReader, GeneratedAndMutatedLinesReadTheSame) {
    // Must hold the entries of the list in OutcomeKind as well as "blank" and "record". If the two
    // drift apart, the sets can never be equal, and the loop runs to its upper limit before the
    // test fails.
    const std::set<std::string> everyKind{"blank", "record", "not a JSON object", "not a string",
                                          "not a whole number", "out of range", "not true or false", "no \"",
                                          "unknown \"op\"", "unknown \"access\"", "odd number", "not a hex digit",
                                          "not four hex digits", "not 8", "\"ok\" is true"};
    Chooser choose(20261231);
    std::set<std::string> kinds;
    // Past the first 40,000 lines, only until every kind was reached.
    for (int i = 0; i < 400000 && (i < 40000 || kinds != everyKind); ++i) {
        std::string line = GeneratedLine(choose);
        // Half of the lines stay as generated, since edits mostly end in "not a JSON object" and
        // would crowd out the later checks.
        if (choose.OneIn(2)) line = Mutated(line, choose);
        const std::string difference = Disagreement({line});
        // ASSERT ends the test at the first difference, as one fault in the reader could otherwise
        // report thousands of lines.
        ASSERT_EQ(difference, "") << "generated line " << i;
        // Sorting the new reader's result is enough, because the step before has shown that the
        // reference gives the same one.
        kinds.insert(OutcomeKind(ParseTrace(line)));
    }
    // Guards the generator rather than the reader: if a change to the tables or odds means some
    // problem is no longer produced, agreement on the remaining lines would prove less than it
    // seems to.
    EXPECT_EQ(kinds, everyKind);
}

// Real lines as --trace writes them, each cut short at every length and with
// each of its bytes changed in turn.
TEST(TraceReaderAgainstTheDocumentReader, EveryCutAndEveryChangedByteOfRealLinesReadsTheSame) {
    // The first literal needs the delimiter "line" because its product name ends in a parenthesis
    // followed by a quote, which would close a plain raw string there.
    const std::array<std::string, 4> lines{
        R"line({"op":"hid-open","device":"sim:unit-00","access":"write","ok":true,"vid":"04b4","pid":"00f8","product":"FX3 Capture Unit (simulated)","serial":"SIM00","time_us":41})line",
        R"({"op":"hid-read","device":"sim:unit-00","data":"00f0000000010000","time_us":131})",
        R"({"op":"usb-control","device":"0","setup":"c0a0000000000100","data":"00","ok":true,"time_us":84})",
        R"({"op":"hid-read","device":"/dev/hidraw3","error":110,"ok":false,"time_us":-0})"};
    // Fifteen bytes with the closing NUL counted, hence the explicit length. Most have a meaning
    // in JSON; \x80 is invalid UTF-8 when it follows an ASCII character.
    static constexpr std::string_view kBytes{"\"\\{}[],:-.e0 \x80\x00", 15};
    std::vector<std::string> variants;
    for (const std::string& line : lines) {
        // Runs up to and including the full length, so the empty text and the unchanged line are
        // both among the variants.
        for (std::size_t cut = 0; cut <= line.size(); ++cut) variants.push_back(line.substr(0, cut));
        for (std::size_t at = 0; at < line.size(); ++at) {
            // A line of n bytes gives n + 1 cuts and 15n changed copies. The last line has 77
            // bytes and so adds 78 + 1155 = 1233 variants. A few copies equal the original, where
            // the byte was already the one put in.
            for (const char byte : kBytes) {
                std::string changed = line;
                changed[at] = byte;
                variants.push_back(changed);
            }
        }
    }
    // One check for the whole list; the message shows the first variant that differs.
    EXPECT_EQ(Disagreement(variants), "");
}

// Whole texts: line numbers, blank and over-long lines, a last line without a line break.
TEST(TraceReaderAgainstTheDocumentReader, TextsOfManyLinesReadTheSame) {
    Chooser choose(7);
    std::vector<std::string> texts;
    for (int i = 0; i < 200; ++i) {
        std::string text;
        // Zero to eleven lines, so a text can also be empty.
        const std::size_t count = choose.Below(12);
        for (std::size_t n = 0; n < count; ++n) {
            // One line in eight holds no more than a pick of blanks, so the numbering of the lines
            // after it is tested too.
            text += choose.OneIn(8) ? std::string(choose.Pick(kBlanks)) : GeneratedLine(choose);
            // A carriage return counts as a blank in JSON, so a line that ends in one has to read
            // like the same line without it.
            text += choose.OneIn(10) ? "\r\n" : "\n";
        }
        // A final line with no line break after it must be read like the others.
        if (choose.OneIn(4)) text += GeneratedLine(choose);
        texts.push_back(text);
    }
    // The two sides of the length limit: a line of blanks exactly at the limit, then a line one
    // byte longer. The second consists of opening braces, so a reader that parses it in spite of
    // its length meets nesting as deep as the line is long.
    texts.push_back(std::string(kMaxTraceLineLength, ' ') + "\n" + std::string(kMaxTraceLineLength + 1, '{') + "\n");
    // Each entry here is a text of several lines, unlike in the other tests, so the comparison
    // also covers what Describe shows of records and problems from more than one line.
    EXPECT_EQ(Disagreement(texts), "");
}

}  // namespace
}  // namespace kestrane
