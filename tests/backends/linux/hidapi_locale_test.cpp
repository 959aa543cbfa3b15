#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "backends/linux/hidapi_backend.h"

namespace kestrane {
namespace {

// hidapi decodes the product and serial strings with mbstowcs; a program
// that never calls setlocale runs in "C", where "Größe" does not decode and
// the unit is listed with an empty product string.
TEST(WithUtf8Ctype, DecodesUtf8ForTheCallingThreadAndRestoresItsLocale) {
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C");
    const char* utf8 =
        "Gr\xC3\xB6\xC3\x9F"
        "e";
    wchar_t out[16] = {};
    const auto failed = static_cast<std::size_t>(-1);
    ASSERT_EQ(std::mbstowcs(out, utf8, 16), failed) << "the fault this guards against no longer shows here";

    std::size_t converted = 0;
    ASSERT_TRUE(WithUtf8Ctype([&] { converted = std::mbstowcs(out, utf8, 16); }));
    EXPECT_EQ(converted, 5u);
    EXPECT_EQ(std::wstring(out), L"Gr\u00F6\u00DFe");
    EXPECT_EQ(HidStringToUtf8(out), utf8);

    EXPECT_EQ(std::mbstowcs(out, utf8, 16), failed);
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    std::setlocale(LC_CTYPE, before.c_str());
}

}  // namespace
}  // namespace kestrane
