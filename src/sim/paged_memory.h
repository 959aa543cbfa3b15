#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kestrane::sim {

// A RAM of the simulated controller, kept in 4 KiB pages that are made at
// their first write: a page never written reads as zeros and costs nothing,
// so a boot image of a few bytes, or a world of many devices, does not pay
// for the whole memory.
class PagedMemory {
public:
    static constexpr std::uint32_t kPageSize = 4096;

    explicit PagedMemory(std::uint32_t size);

    std::uint32_t Size() const { return size_; }
    // [offset, offset + bytes) lies within the memory; callers check.
    void Write(std::uint32_t offset, std::span<const std::uint8_t> bytes);
    void Read(std::uint32_t offset, std::span<std::uint8_t> out) const;

private:
    using Page = std::array<std::uint8_t, kPageSize>;
    // Calls `each` for every piece of [offset, offset + length) that lies in one page.
    template <typename Each>
    static void ForEachPiece(std::uint32_t offset, std::size_t length, Each each);

    std::uint32_t size_;
    std::vector<std::unique_ptr<Page>> pages_;  // null: never written
};

}  // namespace kestrane::sim
