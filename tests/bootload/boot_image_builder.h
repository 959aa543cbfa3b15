#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace kestrane::testing {

struct TestSection {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;  // whole words unless a test means otherwise
};

inline void PutWord(std::vector<std::uint8_t>& out, std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
}

inline std::uint32_t DataChecksum(const std::vector<TestSection>& sections) {
    std::uint32_t sum = 0;
    for (const auto& section : sections) {
        for (std::size_t i = 0; i + 4 <= section.data.size(); i += 4) {
            sum += std::uint32_t{section.data[i]} | std::uint32_t{section.data[i + 1]} << 8 |
                   std::uint32_t{section.data[i + 2]} << 16 | std::uint32_t{section.data[i + 3]} << 24;
        }
    }
    return sum;
}

// A boot image: signature, the section records, the end record. The
// checksum is the correct one unless given.
inline std::vector<std::uint8_t> BuildBootImage(const std::vector<TestSection>& sections, std::uint32_t entry,
                                                std::optional<std::uint32_t> checksum = {}) {
    std::vector<std::uint8_t> image{0x43, 0x59, 0x1C, 0xB0};
    for (const auto& section : sections) {
        PutWord(image, static_cast<std::uint32_t>(section.data.size() / 4));
        PutWord(image, section.address);
        image.insert(image.end(), section.data.begin(), section.data.end());
    }
    PutWord(image, 0);
    PutWord(image, entry);
    PutWord(image, checksum.value_or(DataChecksum(sections)));
    return image;
}

// Laid out as firmware for the controller is: a small vector section in the
// I-TCM, code and data sections in SYSMEM (one over a chunk long), the entry
// in SYSMEM.
inline std::vector<TestSection> FirmwareShapedSections() {
    return {{0x00000100, Pattern(256, 3)}, {0x40000000, Pattern(5000, 5)}, {0x40040000, Pattern(512, 7)}};
}
inline constexpr std::uint32_t kFirmwareShapedEntry = 0x40000000;
inline std::vector<std::uint8_t> FirmwareShapedImage() {
    return BuildBootImage(FirmwareShapedSections(), kFirmwareShapedEntry);
}

// A firmware image of exactly `size` bytes (a multiple of 4, at least 24)
// that image-check accepts: one SYSMEM section of patterned data, so images
// of different seeds differ in content.
inline std::vector<std::uint8_t> FirmwareImageOfSize(std::size_t size, std::uint8_t seed = 0) {
    constexpr std::size_t kFraming = 24;  // signature, section header, end record, checksum
    return BuildBootImage({{0x40000000, Pattern(size - kFraming, seed)}}, 0x40000000);
}

inline std::string FirmwareImageText(std::size_t size, std::uint8_t seed = 0) {
    const std::vector<std::uint8_t> bytes = FirmwareImageOfSize(size, seed);
    return std::string(bytes.begin(), bytes.end());
}

// Only a section header claiming wordCount words, followed by `present`
// bytes of data; no end record.
inline std::vector<std::uint8_t> BuildSectionClaim(std::uint32_t wordCount, std::uint32_t address,
                                                   std::size_t totalLength) {
    std::vector<std::uint8_t> image{0x43, 0x59, 0x00, 0x00};
    PutWord(image, wordCount);
    PutWord(image, address);
    const auto data = Pattern(totalLength > image.size() ? totalLength - image.size() : 0);
    image.insert(image.end(), data.begin(), data.end());
    image.resize(totalLength);
    return image;
}

// A heap block of exactly these bytes (a growing vector keeps spare room past
// its end), so the address sanitizer sees any read past the image.
inline std::vector<std::uint8_t> ExactCopy(const std::vector<std::uint8_t>& image, std::size_t length) {
    std::vector<std::uint8_t> copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
    copy.shrink_to_fit();
    return copy;
}

}  // namespace kestrane::testing
