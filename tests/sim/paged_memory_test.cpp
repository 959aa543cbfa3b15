/*
 * Checks a memory that is split into pages against the behaviour of one flat array of bytes. Each
 * test builds its own memory, writes a known pattern and reads it back through ReadBack, so the
 * results depend only on Write and Read. The cases cover memory never written, writes that start,
 * end or cross at page boundaries, and one write laid over another.
 */
#include "sim/paged_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestrane::sim {
namespace {

// Each byte is 3 more than the one before, modulo 256, so neighbours differ and a shift by one
// shows up: Bytes(4, 7) is 7, 10, 13, 16.
std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i * 3);
    return bytes;
}

std::vector<std::uint8_t> ReadBack(const PagedMemory& memory, std::uint32_t offset, std::size_t length) {
    // The 0xEE fill keeps bytes that Read failed to set from passing for zeros.
    std::vector<std::uint8_t> out(length, 0xEE);
    memory.Read(offset, out);
    return out;
}

TEST(PagedMemory, ReadsAsZerosUntilWritten) {
    const PagedMemory memory(16 * 1024);
    EXPECT_EQ(ReadBack(memory, 0, 16 * 1024), std::vector<std::uint8_t>(16 * 1024, 0));
}

// Each write is read back whole, and the bytes on either side of it stay zeros.
TEST(PagedMemory, WritesLandWhereverTheyFallAcrossPages) {
    constexpr std::uint32_t kPage = PagedMemory::kPageSize;
    const struct {
        const char* name;
        std::uint32_t offset;
        std::size_t length;
    } cases[] = {
        {"first byte", 0, 1},
        {"one whole page", kPage, kPage},
        {"across one boundary", kPage - 10, 20},
        {"a request's most, unaligned", 3 * kPage + 100, kPage},
        {"across two boundaries", kPage - 1, kPage + 2},
        {"last byte", 8 * kPage - 1, 1},
    };
    for (const auto& c : cases) {
        PagedMemory memory(8 * kPage);
        const std::vector<std::uint8_t> bytes = Bytes(c.length, 7);
        memory.Write(c.offset, bytes);
        EXPECT_EQ(ReadBack(memory, c.offset, c.length), bytes) << c.name;
        // Offset 0 has no byte before it, and the unsigned subtraction would wrap.
        if (c.offset > 0) {
            EXPECT_EQ(ReadBack(memory, c.offset - 1, 1), std::vector<std::uint8_t>{0}) << c.name;
        }
        if (c.offset + c.length < memory.Size()) {
            EXPECT_EQ(ReadBack(memory, static_cast<std::uint32_t>(c.offset + c.length), 1),
                      std::vector<std::uint8_t>{0})
                << c.name;
        }
    }
}

TEST(PagedMemory, ALaterWriteReplacesOnlyTheBytesItCovers) {
    PagedMemory memory(2 * PagedMemory::kPageSize);
    memory.Write(4090, Bytes(12, 1));
    memory.Write(4094, std::vector<std::uint8_t>{0xAA, 0xBB});
    std::vector<std::uint8_t> expected = Bytes(12, 1);
    // The second write starts at 4094, which is 4094 - 4090 = 4 bytes into the first.
    expected[4] = 0xAA;
    expected[5] = 0xBB;
    EXPECT_EQ(ReadBack(memory, 4090, 12), expected);
}

}  // namespace
}  // namespace kestrane::sim
