#include "bootload/boot_image.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/byte_order.h"
#include "base/file_path.h"

namespace kestrane {

namespace {

constexpr std::uint8_t kSignature0 = 0x43;  // 'C'
constexpr std::uint8_t kSignature1 = 0x59;  // 'Y'
// Bytes 2 and 3 sit between the signature and the first record; the walk skips them and
// AnalyseBootImage reports them.
constexpr std::uint64_t kFirstRecordOffset = 4;
constexpr std::uint64_t kSectionHeaderBytes = 8;  // word count, load address
constexpr std::uint64_t kEndRecordBytes = 12;     // word count, entry address, checksum
// One past the last address, hence 64 bits: a section may end exactly here.
constexpr std::uint64_t kAddressSpaceEnd = std::uint64_t{1} << 32;

// The download sums each chunk between two exchanges with the device: on a
// little-endian host the words are plain loads, which the compiler adds
// several at a time.
std::uint32_t SumWords(std::span<const std::uint8_t> data) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
        if constexpr (std::endian::native == std::endian::little) {
            std::uint32_t word = 0;
            std::memcpy(&word, data.data() + i, sizeof word);
            sum += word;
        } else {
            sum += ReadLittleEndian<std::uint32_t>(data.subspan(i, 4));
        }
    }
    return sum;
}

}  // namespace

std::string_view BootResultText(BootResult result) {
    switch (result) {
        case BootResult::Success: return "every section was written and verified, and the entry request was sent";
        case BootResult::ChunkNotPlaced: return "a chunk was not written and verified within three attempts";
        case BootResult::NotRam: return "the memory type is not 1 (RAM)";
        case BootResult::BadSignature: return "the image does not begin with the signature bytes 0x43 0x59";
        case BootResult::ChunkPastImageEnd: return "a chunk of section data would extend beyond the end of the image";
        case BootResult::FileUnusable: return "the file cannot be opened or read, or it is empty";
        case BootResult::ChunkLongerThanImage: return "a chunk of section data is longer than the whole image";
        case BootResult::RecordCutOff: return "the image ends inside a record header or the end record";
        case BootResult::ChecksumMismatch: return "the image checksum does not match its data";
        // The size is spelled out here, so it must change together with kMaxBootImageFileBytes.
        case BootResult::FileTooLarge: return "the file is larger than 16 MiB, too large for a boot image";
        case BootResult::AddressOverflow: return "a section runs past the end of the 32-bit address space";
        case BootResult::NoDeviceOpen: return "no boot-mode device is open";
    }
    return "unknown result";
}

BootImageReader::Step BootImageReader::Next() {
    switch (state_) {
        case State::Signature: return ReadSignature();
        case State::RecordHeader: return ReadRecordHeader();
        case State::SectionData: return ReadChunk();
        case State::Finished: break;
    }
    return final_;
}

// Once an image or a section; Next runs every chunk.
BootImageReader::Step BootImageReader::ReadSignature() {
    if (image_.size() < 2 || image_[0] != kSignature0 || image_[1] != kSignature1) {
        return Fail(BootResult::BadSignature);
    }
    // An image of just 43 59 passes the check above and then fails in ReadRecordHeader as
    // RecordCutOff.
    position_ = kFirstRecordOffset;
    return ReadRecordHeader();
}

BootImageReader::Step BootImageReader::ReadRecordHeader() {
    // Four bytes are enough to tell the record kinds apart; the rest is checked once the kind is
    // known.
    if (!Holds(position_, 4)) return Fail(BootResult::RecordCutOff);
    const std::uint32_t wordCount = Word(position_);
    Step step;
    step.offset = position_;
    if (wordCount == 0) {
        if (!Holds(position_, kEndRecordBytes)) return Fail(BootResult::RecordCutOff);
        step.kind = Step::Kind::End;
        step.address = Word(position_ + 4);
        step.storedChecksum = Word(position_ + 8);
        return Finish(step);
    }
    if (!Holds(position_, kSectionHeaderBytes)) return Fail(BootResult::RecordCutOff);
    step.kind = Step::Kind::Section;
    step.address = Word(position_ + 4);
    // Widened before the multiplication: a count of 0x40000000 is 4 GiB, which would be 0 in 32
    // bits.
    step.length = std::uint64_t{wordCount} * 4;
    position_ += kSectionHeaderBytes;
    sectionRemaining_ = step.length;
    nextAddress_ = step.address;
    state_ = State::SectionData;
    return step;
}

BootImageReader::Step BootImageReader::ReadChunk() {
    // A section of 5000 bytes comes out as 2048, 2048 and 904.
    const std::uint64_t length = std::min<std::uint64_t>(kBootChunkBytes, sectionRemaining_);
    // Must come before the Holds() check, which would fail too: in a 100-byte image a full
    // 2048-byte chunk gives ChunkLongerThanImage, while in a 3000-byte one a full chunk at 2060
    // gives ChunkPastImageEnd.
    if (length > image_.size()) return Fail(BootResult::ChunkLongerThanImage);
    if (!Holds(position_, length)) return Fail(BootResult::ChunkPastImageEnd);
    // The sum is 64 bits wide: 8 bytes at 0xFFFFFFF8 end exactly at the limit and pass, 12 bytes
    // do not.
    if (nextAddress_ + length > kAddressSpaceEnd) return Fail(BootResult::AddressOverflow);

    Step step;
    step.kind = Step::Kind::Chunk;
    step.offset = position_;
    step.address = static_cast<std::uint32_t>(nextAddress_);
    step.length = length;
    step.data = image_.subspan(static_cast<std::size_t>(position_), static_cast<std::size_t>(length));
    checksum_ += SumWords(step.data);

    position_ += length;
    nextAddress_ += length;
    sectionRemaining_ -= length;
    if (sectionRemaining_ == 0) state_ = State::RecordHeader;
    return step;
}

BootImageReader::Step BootImageReader::Finish(Step step) {
    state_ = State::Finished;
    final_ = step;
    return final_;
}

BootImageReader::Step BootImageReader::Fail(BootResult failure) {
    Step step;
    step.kind = Step::Kind::Failure;
    // position_ has not moved past the piece that failed, so the offset points at its start.
    step.offset = position_;
    step.failure = failure;
    return Finish(step);
}

bool BootImageReader::Holds(std::uint64_t position, std::uint64_t bytes) const {
    // Subtracts rather than adds, so a large `bytes` cannot wrap; the first test keeps the
    // subtraction from going below zero.
    return position <= image_.size() && image_.size() - position >= bytes;
}

// No bounds check: callers have to ask Holds() first. Bytes 00 20 00 40 give 0x40002000.
std::uint32_t BootImageReader::Word(std::uint64_t position) const {
    const auto* p = image_.data() + position;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

namespace {

ImageAnalysis AnalyseLayout(std::span<const std::uint8_t> image) {
    ImageAnalysis analysis;
    analysis.imageLength = image.size();
    BootImageReader reader(image);
    for (;;) {
        const auto step = reader.Next();
        switch (step.kind) {
            case BootImageReader::Step::Kind::Section:
                analysis.signatureValid = true;
                analysis.sections.push_back({step.offset, step.address, step.length});
                continue;
            // The chunks must still be drawn, as that feeds the checksum and takes the reader to
            // the next record.
            case BootImageReader::Step::Kind::Chunk: continue;
            case BootImageReader::Step::Kind::End:
                analysis.signatureValid = true;
                analysis.entryAddress = step.address;
                analysis.storedChecksum = step.storedChecksum;
                analysis.computedChecksum = reader.ComputedChecksum();
                analysis.result = reader.ComputedChecksum() == step.storedChecksum ? BootResult::Success
                                                                                   : BootResult::ChecksumMismatch;
                if (analysis.result != BootResult::Success) analysis.failureOffset = step.offset;
                return analysis;
            case BootImageReader::Step::Kind::Failure:
                // Any other failure comes after the signature check has passed.
                analysis.signatureValid = step.failure != BootResult::BadSignature;
                analysis.computedChecksum = reader.ComputedChecksum();
                analysis.result = step.failure;
                analysis.failureOffset = step.offset;
                return analysis;
        }
    }
}

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

void AddWarnings(ImageAnalysis& analysis) {
    if (analysis.imageType && *analysis.imageType != kImageTypeFirmware) {
        std::string warning = "bImageType is " + Hex(*analysis.imageType, 2) + ", not " + Hex(kImageTypeFirmware, 2) +
                              " (normal firmware with checksum)";
        if (*analysis.imageType == kImageTypeVidPid)
            warning += ": 0xB2 is a VID/PID record for I2C boot, not a RAM image";
        analysis.warnings.push_back(warning);
    }
    // entryAddress is set only when the walk reached the end record, so an image that breaks off
    // earlier gets no warning about it.
    if (analysis.entryAddress && !IsInItcmOrSysmem(*analysis.entryAddress)) {
        analysis.warnings.push_back("the entry address " + Hex(*analysis.entryAddress, 8) +
                                    " lies outside the I-TCM (" + Hex(kItcmBase, 8) + ".." +
                                    Hex(kItcmBase + kItcmSize - 1, 8) + ") and SYSMEM (" + Hex(kSysmemBase, 8) + ".." +
                                    Hex(kSysmemBase + kSysmemSize - 1, 8) + "): the controller would hang there");
    }
}

}  // namespace

ImageAnalysis AnalyseBootImage(std::span<const std::uint8_t> image) {
    ImageAnalysis analysis = AnalyseLayout(image);
    // The reader accepts the signature in an image of 2 or 3 bytes, which has no byte 3 to read.
    if (analysis.signatureValid && image.size() >= 4) {
        analysis.imageControl = image[2];
        analysis.imageType = image[3];
    }
    AddWarnings(analysis);
    return analysis;
}

BootImageFile ReadBootImageFile(const std::string& path) {
    BootImageFile file;
    const std::filesystem::path filePath = FilePathFromUtf8(path);
    std::ifstream in(filePath, std::ios::binary);
    if (!in) {
        file.result = BootResult::FileUnusable;
        return file;
    }
    // Read in pieces up to one byte past the limit rather than trusting a
    // size from seeking: pipes and special files have none.
    std::error_code sizeError;
    const auto expected = std::filesystem::file_size(filePath, sizeError);
    // Only a hint to save reallocations, capped so that a huge file does not reserve its full
    // size.
    if (!sizeError) file.bytes.reserve(static_cast<std::size_t>(std::min(expected, kMaxBootImageFileBytes + 1)));
    std::vector<char> piece(64 * 1024);
    // A file of exactly 16 MiB takes one more read, which finds its end; anything longer pushes
    // the size over the limit.
    while (file.bytes.size() <= kMaxBootImageFileBytes) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        file.bytes.insert(file.bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
        // A short last read also sets the fail state, so its bytes are stored before this test.
        if (!in) break;
    }
    // Stopping without end of file is expected only when the limit was passed; otherwise the read
    // failed.
    if (in.bad() || (!in.eof() && file.bytes.size() <= kMaxBootImageFileBytes)) {
        file.bytes.clear();
        file.result = BootResult::FileUnusable;
    } else if (file.bytes.size() > kMaxBootImageFileBytes) {
        file.bytes.clear();
        file.result = BootResult::FileTooLarge;
    } else if (file.bytes.empty()) {
        file.result = BootResult::FileUnusable;
    }
    return file;
}

}  // namespace kestrane
