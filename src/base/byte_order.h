/*
 * Builds and splits numbers by shifting one byte at a time, so the buffer needs no alignment; the
 * span must hold at least sizeof(Word) bytes.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Multi-byte numbers at a given byte order, whatever order the host has.
namespace kestrane {

template <typename Word>
constexpr Word ReadBigEndian(std::span<const std::uint8_t> bytes) {
    // Bytes 0x12, 0x34 give 0x12, then 0x1200 | 0x34 = 0x1234.
    Word value = 0;
    for (std::size_t i = 0; i < sizeof(Word); ++i) value = static_cast<Word>((value << 8) | bytes[i]);
    return value;
}

template <typename Word>
constexpr Word ReadLittleEndian(std::span<const std::uint8_t> bytes) {
    Word value = 0;
    // The test comes before the decrement, so the unsigned index still reaches 0 and the loop ends
    // there.
    for (std::size_t i = sizeof(Word); i-- > 0;) value = static_cast<Word>((value << 8) | bytes[i]);
    return value;
}

template <typename Word>
constexpr void WriteBigEndian(std::span<std::uint8_t> out, Word value) {
    for (std::size_t i = sizeof(Word); i-- > 0;) {
        out[i] = static_cast<std::uint8_t>(value);
        value = static_cast<Word>(value >> 8);
    }
}

template <typename Word>
constexpr void WriteLittleEndian(std::span<std::uint8_t> out, Word value) {
    for (std::size_t i = 0; i < sizeof(Word); ++i) {
        out[i] = static_cast<std::uint8_t>(value);
        value = static_cast<Word>(value >> 8);
    }
}

}  // namespace kestrane
