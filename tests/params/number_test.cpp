/*
 * Fixes what ReadNumber returns for loosely written text. It skips leading ASCII whitespace,
 * accepts one sign, then takes decimal digits until something else appears, so "12abc" gives 12
 * and "0x10" stops at the x with 0. Text without a digit in that position reads as 0 and not as an
 * error.
 */
#include "params/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kestrane {
namespace {

struct NumberCase {
    std::string text;
    std::int32_t expected;
};

class ReadNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumberTest, ReadsAsTheEditsAreRead) {
    // Quotes around the text make blank and empty inputs visible in a failure.
    EXPECT_EQ(ReadNumber(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

// Values beyond 32 bits clamp to these ends instead of wrapping: "2147483648" still reads as kMax.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// The last text starts with a UTF-8 no-break space, which is not skipped, so it reads 0. Its
// literal is split because a 5 directly after \xA0 would join the hex escape.
INSTANTIATE_TEST_SUITE_P(Texts, ReadNumberTest,
                         ::testing::Values(NumberCase{"12abc", 12}, NumberCase{"+5", 5}, NumberCase{" 5", 5},
                                           NumberCase{"\t\n\v\f\r 7", 7}, NumberCase{"0x10", 0}, NumberCase{"007", 7},
                                           NumberCase{"-", 0}, NumberCase{"+", 0}, NumberCase{"", 0},
                                           NumberCase{"abc", 0}, NumberCase{"-127", -127}, NumberCase{"- 5", 0},
                                           NumberCase{"+-5", 0}, NumberCase{"5 6", 5}, NumberCase{"2147483647", kMax},
                                           NumberCase{"2147483648", kMax}, NumberCase{"-2147483648", kMin},
                                           NumberCase{"-2147483649", kMin},
                                           NumberCase{"99999999999999999999999999999999999999", kMax},
                                           NumberCase{"-99999999999999999999999999999999999999", kMin},
                                           NumberCase{"00000000000000000000000000000000000012", 12},
                                           NumberCase{"\xC2\xA0"
                                                      "5",
                                                      0}));

}  // namespace
}  // namespace kestrane
