// The log box's text for its raw text, as every window shows it.
#include <gtest/gtest.h>

#include "presenter/log_display.h"

namespace kestrane {
namespace {

TEST(LogDisplayText, KeepsCarriageReturnLineFeedAndDropsLoneOnes) {
    struct Case {
        const char* raw;
        const char* shown;
    };
    const Case cases[] = {
        {"", ""},
        {"abcdef", "abcdef"},
        {"\n\rDevice #1 has been selected \n\r", "Device #1 has been selected "},
        {"A << 1 >> Connected\r\nB << 2 >> Connected\r\n", "A << 1 >> Connected\r\nB << 2 >> Connected\r\n"},
        // Two "\n\r" texts in a row meet in a CR LF pair.
        {"\n\rErasing blocks .....\n\r\n\rEnd of erasing .....\n\r", "Erasing blocks .....\r\nEnd of erasing ....."},
        {"a\rb\nc", "abc"},
        {"\r\r\n\n", "\r\n"},
        {"\xC3\xA9\r\n", "\xC3\xA9\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(LogDisplayText(c.raw), c.shown) << c.raw;
}

}  // namespace
}  // namespace kestrane
