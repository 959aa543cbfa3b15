#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "backends/linux/hidapi_backend.h"

namespace kestrane {
namespace {

TEST(HidStringToUtf8, ConvertsAndStaysWithinTheUnitsBuffer) {
    const struct {
        const char* name;
        std::wstring text;
        std::string expected;
    } cases[] = {
        {"plain", L"FX3 Capture", "FX3 Capture"},
        {"latin", L"Gr\u00fc\u00dfe",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"cjk", L"\u6355\u83b7", "\xE6\x8D\x95\xE8\x8E\xB7"},
        {"astral", L"\U0001F4F7", "\xF0\x9F\x93\xB7"},
        {"empty", L"", ""},
        {"exactly 64", std::wstring(64, L'x'), std::string(64, 'x')},
        {"cut at 64", std::wstring(70, L'y'), std::string(64, 'y')},
        // 63 units plus an astral character that needs two: it does not fit.
        {"pair at the edge", std::wstring(63, L'z').append(L"\U0001F4F7"), std::string(63, 'z')},
        // It is stored as U+FFFD, one unit, so it fits where a pair would not.
        {"no character's value at the edge", std::wstring(63, L'z').append(1, static_cast<wchar_t>(0x110000)),
         std::string(63, 'z') + "\xEF\xBF\xBD"},
        {"a surrogate value", L"a" + std::wstring(1, static_cast<wchar_t>(0xD800)) + L"b", "a\xEF\xBF\xBD" "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(HidStringToUtf8(c.text.c_str()), c.expected) << c.name;
    EXPECT_EQ(HidStringToUtf8(nullptr), "");
}

TEST(HidapiBackend, OpeningAPathThatDoesNotExistGivesItsErrno) {
    HidapiBackend backend;
    // If hidapi had not started, the open could fail for another reason than the path.
    ASSERT_EQ(backend.InitError(), 0);
    const auto opened = backend.Open("/dev/kestrane-no-such-hidraw", HidAccess::ReadWrite);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.Code(), ENOENT);
    EXPECT_EQ(opened.Failure().message, "cannot open /dev/kestrane-no-such-hidraw: No such file or directory");
}

TEST(HidapiBackend, EnumerationEndsNormallyWithoutDevices) {
    HidapiBackend backend;
    const HidEnumeration found = backend.Enumerate();
    EXPECT_EQ(found.osError, 0);
    for (const auto& device : found.devices) EXPECT_FALSE(device.path.empty());
}

}  // namespace
}  // namespace kestrane
