#include "sim/paged_memory.h"

#include <algorithm>

namespace kestrane::sim {

PagedMemory::PagedMemory(std::uint32_t size) : size_(size), pages_((size + kPageSize - 1) / kPageSize) {}

template <typename Each>
void PagedMemory::ForEachPiece(std::uint32_t offset, std::size_t length, Each each) {
    std::size_t done = 0;
    while (done < length) {
        const std::size_t at = offset + done;
        const std::size_t inPage = at % kPageSize;
        const std::size_t piece = std::min(length - done, kPageSize - inPage);
        each(at / kPageSize, inPage, done, piece);
        done += piece;
    }
}

void PagedMemory::Write(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    ForEachPiece(offset, bytes.size(), [&](std::size_t page, std::size_t inPage, std::size_t done, std::size_t piece) {
        if (!pages_[page]) pages_[page] = std::make_unique<Page>();
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(done), piece,
                    pages_[page]->begin() + static_cast<std::ptrdiff_t>(inPage));
    });
}

void PagedMemory::Read(std::uint32_t offset, std::span<std::uint8_t> out) const {
    ForEachPiece(offset, out.size(), [&](std::size_t page, std::size_t inPage, std::size_t done, std::size_t piece) {
        const auto into = out.begin() + static_cast<std::ptrdiff_t>(done);
        if (pages_[page]) {
            std::copy_n(pages_[page]->begin() + static_cast<std::ptrdiff_t>(inPage), piece, into);
        } else {
            std::fill_n(into, piece, std::uint8_t{0});
        }
    });
}

}  // namespace kestrane::sim
