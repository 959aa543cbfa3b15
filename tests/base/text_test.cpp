/*
 * Checks that text from outside cannot steer a terminal: each row of a table is passed through
 * TerminalText and compared with the escaped form.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrane {
namespace {

struct TerminalCase {
    const char* name;
    std::string text;
    std::string shown;
};

TEST(TerminalText, WritesEveryControlAndNonUtf8ByteAsAnEscape) {
    // Validity is judged by character but escapes are written by byte. C2 9B is U+009B, a control,
    // so it becomes \xc2\x9b, while C2 A0 is U+00A0, just past the controls, and stays. Some
    // literals are split so that a following digit is not read into the hex escape.
    const TerminalCase cases[] = {
        {"plain ASCII and UTF-8 stay", "Cam\xC3\xA9ra \xF0\x9F\x98\x80 #1", "Cam\xC3\xA9ra \xF0\x9F\x98\x80 #1"},
        {"C0 controls and DEL", "a\x1b[2Jb\x07\r\n\x7f", "a\\x1b[2Jb\\x07\\x0d\\x0a\\x7f"},
        {"C1 controls as UTF-8 (CSI, NEL)", "x\xC2\x9B" "31my\xC2\x85z", "x\\xc2\\x9b31my\\xc2\\x85z"},
        {"the first character past C1 stays", "\xC2\xA0|\xC2\xA9", "\xC2\xA0|\xC2\xA9"},
        {"a raw 8-bit C1 byte", "a\x9b" "0m", "a\\x9b0m"},
        {"a cut sequence and a lone continuation", "\xE2\x82|\x80", "\\xe2\\x82|\\x80"},
        {"overlong forms and surrogates", "\xC0\x80\xE0\x80\xAF\xED\xA0\x80", "\\xc0\\x80\\xe0\\x80\\xaf\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a sequence cut by the end of the text", "ok\xF0\x9F\x98", "ok\\xf0\\x9f\\x98"},
        {"a tab is escaped by default", "a\tb", "a\\x09b"},
    };
    for (const TerminalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TerminalText(c.text), c.shown);
    }
    // Tabs::Keep spares the tab alone; the escape character after it is still written out.
    EXPECT_EQ(TerminalText("path\tproduct\x1b", Tabs::Keep), "path\tproduct\\x1b");
}

}  // namespace
}  // namespace kestrane
