/*
 * Writes and reads 16- and 32-bit words in both byte orders through one six-byte buffer. The steps
 * build on each other, as later checks read bytes that earlier writes left.
 */
#include "base/byte_order.h"

#include <gtest/gtest.h>

#include <array>

namespace kestrane {
namespace {

TEST(ByteOrder, WordsGoOutAndComeBackInEitherOrder) {
    std::array<std::uint8_t, 6> bytes{};
    WriteBigEndian<std::uint32_t>(bytes, 0x01020304);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 0, 0}));
    EXPECT_EQ(ReadBigEndian<std::uint32_t>(bytes), 0x01020304u);
    EXPECT_EQ(ReadLittleEndian<std::uint32_t>(bytes), 0x04030201u);
    // Starting at the third byte leaves 1 and 2 in place, which shows that a write touches only
    // its own width.
    WriteLittleEndian<std::uint32_t>(std::span(bytes).subspan(2), 0xA1B2C3D4);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{1, 2, 0xD4, 0xC3, 0xB2, 0xA1}));
    EXPECT_EQ(ReadLittleEndian<std::uint32_t>(std::span(bytes).subspan(2)), 0xA1B2C3D4u);
    WriteLittleEndian<std::uint16_t>(bytes, 0xBEEF);
    EXPECT_EQ(bytes[0], 0xEF);
    EXPECT_EQ(bytes[1], 0xBE);
    EXPECT_EQ(ReadLittleEndian<std::uint16_t>(bytes), 0xBEEF);
    EXPECT_EQ(ReadBigEndian<std::uint16_t>(bytes), 0xEFBE);
    // Compiles only while the read can run in a constant expression.
    static_assert(ReadBigEndian<std::uint16_t>(std::array<std::uint8_t, 2>{0x12, 0x34}) == 0x1234);
}

}  // namespace
}  // namespace kestrane
