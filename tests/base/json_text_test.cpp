#include "base/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrane {
namespace {

// A member as the test writes it: its key decoded, its kind, and its value
// (a string decoded, a number as written, any other value's whole text).
struct Seen {
    std::string key;
    JsonKind kind;
    std::string value;

    bool operator==(const Seen&) const = default;
};

std::vector<Seen> Members(std::string_view text, bool& complete) {
    JsonObjectScanner scanner(text);
    JsonMember member;
    std::vector<Seen> seen;
    while (scanner.Next(member)) {
        std::string value =
            member.value.kind == JsonKind::String ? JsonStringText(member.value) : std::string(member.value.text);
        if (member.value.kind == JsonKind::Unsigned) {
            EXPECT_EQ(value, std::to_string(member.value.unsignedNumber));
        }
        if (member.value.kind == JsonKind::Signed && value != "-0") {
            EXPECT_EQ(value, std::to_string(member.value.signedNumber));
        }
        seen.push_back({JsonStringText(member.key), member.value.kind, value});
    }
    complete = scanner.Complete();
    return seen;
}

TEST(JsonObjectScanner, GivesEachMemberInOrderWithItsKindAndValue) {
    bool complete = false;
    const std::vector<Seen> seen = Members(
        "\xEF\xBB\xBF {\"s\":\"a\\u00e9\\ud83d\\ude00\\n\", \"u\":18446744073709551615,\"i\":-9223372036854775808,"
        "\"z\":-0,\"f\":1e3,\"big\":18446744073709551616,\"t\":true,\"n\":null,\"o\":{\"x\":[1,{}]},\"a\":[],"
        "\"\\u006b\":false,\"s\":\"again\"}\r\n",
        complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(seen, (std::vector<Seen>{{"s", JsonKind::String, "a\xC3\xA9\xF0\x9F\x98\x80\n"},
                                       {"u", JsonKind::Unsigned, "18446744073709551615"},
                                       {"i", JsonKind::Signed, "-9223372036854775808"},
                                       {"z", JsonKind::Signed, "-0"},
                                       {"f", JsonKind::Float, "1e3"},
                                       {"big", JsonKind::Float, "18446744073709551616"},
                                       {"t", JsonKind::Boolean, "true"},
                                       {"n", JsonKind::Null, "null"},
                                       {"o", JsonKind::Object, "{\"x\":[1,{}]}"},
                                       {"a", JsonKind::Array, "[]"},
                                       {"k", JsonKind::Boolean, "false"},
                                       {"s", JsonKind::String, "again"}}));
}

// Texts that are not one JSON object, each for one reason.
TEST(JsonObjectScanner, RefusesWhatIsNotOneObject) {
    for (const std::string& text : std::vector<std::string>{"",
                                                            " ",
                                                            "[]",
                                                            "\"a\"",
                                                            "{",
                                                            "{\"a\"}",
                                                            "{\"a\":}",
                                                            "{\"a\":1,}",
                                                            "{\"a\":1}x",
                                                            "{\"a\":1}{}",
                                                            "\f{}",
                                                            "{\"a\":01}",
                                                            "{\"a\":1.}",
                                                            "{\"a\":-}",
                                                            "{\"a\":1e400}",
                                                            "{\"a\":tru}",
                                                            "{\"a\":\"\\ud83d\"}",
                                                            "{\"a\":\"\\ude00\"}",
                                                            "{\"a\":\"\t\"}",
                                                            "{\"a\":\"\x80\"}",
                                                            "{\"a\":\"\xED\xA0\x80\"}",
                                                            "{\"a\":[1,]}",
                                                            "{\"a\":[}",
                                                            "{\"a\":{\"b\"}}",
                                                            "{\"a\":\"\\q\"}",
                                                            "{'a':1}",
                                                            "{\"a\":" + std::string(1000, '[')}) {
        bool complete = true;
        Members(text, complete);
        EXPECT_FALSE(complete) << text;
    }
}

TEST(JsonObjectScanner, AnEmptyObjectAndDeepNestingAreWhole) {
    bool complete = false;
    EXPECT_TRUE(Members(" {} ", complete).empty());
    EXPECT_TRUE(complete);
    const std::string nested = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(Members("{\"a\":" + nested + "}", complete).size(), 1u);
    EXPECT_TRUE(complete);
    // Read as the end of the text, as nlohmann reads it.
    EXPECT_EQ(Members(std::string("{}\0x", 4), complete).size(), 0u);
    EXPECT_TRUE(complete);
}

TEST(AppendJsonString, EscapesWhatJsonMustAndReplacesWhatIsNotUtf8) {
    struct Case {
        std::string text;
        std::string json;
    };
    for (const Case& c : std::vector<Case>{{"plain /text", "\"plain /text\""},
                                           {"\"\\", "\"\\\"\\\\\""},
                                           {"\b\f\n\r\t\x01\x1F\x7F", "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7F\""},
                                           {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
                                           {"a\x80"
                                            "b",
                                            "\"a\xEF\xBF\xBD"
                                            "b\""},
                                           {"\xE6\x8D", "\"\xEF\xBF\xBD\""},
                                           {"\xF0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                                           {std::string("\0", 1), "\"\\u0000\""}}) {
        std::string out = "x";
        AppendJsonString(out, c.text);
        EXPECT_EQ(out, "x" + c.json);
    }
}

}  // namespace
}  // namespace kestrane
