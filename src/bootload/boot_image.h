#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

// Outcome of a boot image download. The numbers are fixed: technicians and
// scripts know them. 4, 7 and 9 belong to the same numbering and are never
// produced here.
enum class BootResult : int {
    Success = 0,               // every section written and verified, entry request sent
    ChunkNotPlaced = 1,        // a chunk was not written and verified within three attempts
    NotRam = 2,                // the memory type is not 1 (RAM)
    BadSignature = 3,          // the image does not begin with 0x43 0x59
    ChunkPastImageEnd = 5,     // a chunk would extend beyond the end of the image
    FileUnusable = 6,          // the file cannot be opened or read, or it is empty
    ChunkLongerThanImage = 8,  // a chunk is longer than the whole image
    RecordCutOff = 10,         // the image ends inside a record header or the end record
    ChecksumMismatch = 11,     // the image checksum does not match its data
    FileTooLarge = 12,         // the file is larger than any boot image can be
    AddressOverflow = 13,      // a section runs past the top of the 32-bit address space
    NoDeviceOpen = 14,         // no boot-mode device is open
};

inline int ResultNumber(BootResult result) { return static_cast<int>(result); }

// The result's meaning, for the person at the tool.
std::string_view BootResultText(BootResult result);

// The controller's RAMs that its boot loader writes and can start code in:
// the I-TCM (exception vectors) and SYSMEM (code and data).
inline constexpr std::uint32_t kItcmBase = 0x00000000;
inline constexpr std::uint32_t kItcmSize = 16u * 1024u;
inline constexpr std::uint32_t kSysmemBase = 0x40000000;
inline constexpr std::uint32_t kSysmemSize = 512u * 1024u;

inline bool IsInItcmOrSysmem(std::uint32_t address) {
    return address - kItcmBase < kItcmSize || (address >= kSysmemBase && address - kSysmemBase < kSysmemSize);
}

// Byte 3 of an image as the controller's tools write it: normal firmware
// with a checksum. The RAM download does not look at it.
inline constexpr std::uint8_t kImageTypeFirmware = 0xB0;
// A VID/PID record for I2C boot, not an image for RAM.
inline constexpr std::uint8_t kImageTypeVidPid = 0xB2;
inline constexpr std::size_t kBootChunkBytes = 2048;
// A boot image fills at most the controller's 512 KiB of RAM plus its record
// headers; anything far larger is not a boot image, and reading it whole
// would only cost memory.
inline constexpr std::uint64_t kMaxBootImageFileBytes = 16u * 1024 * 1024;

// Walks a boot image record by record, handing out its section data in the
// chunks a download sends. Every check of the image's layout lives here, so
// the download and the offline analysis cannot disagree.
class BootImageReader {
public:
    struct Step {
        enum class Kind {
            Section,  // a section record header: address = load address, length = data bytes
            Chunk,    // up to 2048 bytes of section data for address
            End,      // the end record: address = entry address, storedChecksum
            Failure,  // the image cannot be downloaded: failure
        };
        Kind kind = Kind::Failure;
        std::uint64_t offset = 0;  // in the image: the record (Section, End) or the data (Chunk)
        std::uint32_t address = 0;
        std::uint64_t length = 0;            // Section: bytes declared by its word count
        std::span<const std::uint8_t> data;  // Chunk
        std::uint32_t storedChecksum = 0;    // End
        BootResult failure = BootResult::Success;
    };

    explicit BootImageReader(std::span<const std::uint8_t> image) : image_(image) {}

    // After End or Failure, every further call returns that same step.
    Step Next();

    // Sum modulo 2^32 of the little-endian data words of the chunks handed
    // out so far.
    std::uint32_t ComputedChecksum() const { return checksum_; }

private:
    enum class State { Signature, RecordHeader, SectionData, Finished };

    Step ReadSignature();
    Step ReadRecordHeader();
    Step ReadChunk();
    Step Finish(Step step);
    Step Fail(BootResult failure);
    bool Holds(std::uint64_t position, std::uint64_t bytes) const;
    std::uint32_t Word(std::uint64_t position) const;

    std::span<const std::uint8_t> image_;
    State state_ = State::Signature;
    std::uint64_t position_ = 0;
    std::uint64_t sectionRemaining_ = 0;
    std::uint64_t nextAddress_ = 0;
    std::uint32_t checksum_ = 0;
    Step final_;
};

struct BootImageSection {
    std::uint64_t offset = 0;  // of the record header in the image
    std::uint32_t loadAddress = 0;
    std::uint64_t length = 0;  // bytes, as declared by the word count
};

struct ImageAnalysis {
    std::uint64_t imageLength = 0;
    bool signatureValid = false;
    std::optional<std::uint8_t> imageControl;  // byte 2, bImageCTL
    std::optional<std::uint8_t> imageType;     // byte 3, bImageType
    // What looks wrong for firmware to run from RAM, though a download would
    // go through: a type other than 0xB0, an entry outside both RAMs.
    std::vector<std::string> warnings;
    std::vector<BootImageSection> sections;  // in file order, as far as the image could be read
    std::optional<std::uint32_t> entryAddress;
    std::optional<std::uint32_t> storedChecksum;
    std::uint32_t computedChecksum = 0;  // over the section data that lies inside the image
    // What a download into RAM would give with every chunk placed.
    BootResult result = BootResult::Success;
    std::uint64_t failureOffset = 0;  // where the walk stopped when result is not Success
};

ImageAnalysis AnalyseBootImage(std::span<const std::uint8_t> image);

struct BootImageFile {
    std::vector<std::uint8_t> bytes;
    BootResult result = BootResult::Success;  // FileUnusable or FileTooLarge when not read
};

// Reads a whole boot image file; a relative path is resolved against the
// current directory.
BootImageFile ReadBootImageFile(const std::string& path);

}  // namespace kestrane
