#include "firmware/download.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <optional>
#include <streambuf>
#include <utility>
#include <vector>

#include "firmware/firmware_file.h"
#include "protocol/flash_layout.h"
#include "params/parameter_write.h"

namespace kestrane {
namespace {

void ShowProgress(EventSink& events, int position) { events.Notify(ProgressPosition{position}); }

// No call at all for no pause, the usual setting on a fast line.
void PauseBeforeBlock(Session& session) {
    if (session.settings.blockPause.count() > 0) session.pacer.Pause(session.settings.blockPause);
}

bool EraseFileBlocks(Session& session, FlashSequence& sequence, const FirmwareFilePlan& plan, Outcome& outcome) {
    for (std::uint32_t k = 0; k < plan.eraseBlocks; ++k) {
        ShowProgress(session.events, static_cast<int>(k + 1));
        PauseBeforeBlock(session);
        const auto block = static_cast<std::uint8_t>(plan.firstBlock + k);
        if (!Succeeded(session, outcome, sequence.EraseFlashBlock(block))) return false;
    }
    return true;
}

// Reads a file for its data blocks in pieces of many blocks: one exchange
// then copies its 512 bytes from memory instead of going through the stream
// for each block.
class BlockSource {
public:
    explicit BlockSource(std::istream& file) : file_(file) {}

    // The file's next block of bytes (fewer at its end), or nothing when
    // the file could not be read.
    std::optional<std::span<const std::uint8_t>> Next() {
        if (at_ == held_ && !failed_ && !ended_) Refill();
        const std::size_t got = std::min(kPayloadSize, held_ - at_);
        const std::span<const std::uint8_t> block(piece_.data() + at_, got);
        at_ += got;
        if (got < kPayloadSize && failed_) return std::nullopt;
        return block;
    }

private:
    static constexpr std::size_t kPieceBytes = 64 * 1024;

    // Block by block, so that a read that fails midway still leaves the
    // blocks before it, whose count a failed read of the whole piece loses.
    void Refill() {
        piece_.resize(kPieceBytes);
        held_ = 0;
        at_ = 0;
        while (held_ < piece_.size()) {
            file_.read(reinterpret_cast<char*>(piece_.data() + held_), static_cast<std::streamsize>(kPayloadSize));
            failed_ = file_.bad();
            // What a failed read delivered is not known: its block is not sent.
            if (failed_) return;
            held_ += static_cast<std::size_t>(file_.gcount());
            ended_ = !file_;
            if (ended_) return;
        }
    }

    std::istream& file_;
    std::vector<std::uint8_t> piece_;
    std::size_t held_ = 0;
    std::size_t at_ = 0;
    bool failed_ = false;
    bool ended_ = false;
};

// Failures of the block loop. Both return false.
bool ShowReadFailure(Session& session, Outcome& outcome, const std::string& path, std::uint64_t byte) {
    ShowFailure(session, outcome, Error{EIO, "Read error in " + path + " at byte " + std::to_string(byte)});
    return false;
}

// The send's own box, then the download's, which says what was being sent.
bool ShowSendFailure(Session& session, Outcome& outcome, const Error& sendFailure, std::string what) {
    ShowFailure(session, outcome, sendFailure);
    ShowFailure(session, outcome, Fail(std::move(what)));
    return false;
}

// Streams the file in 512-byte blocks; never more than the plan's count even
// if the file grows meanwhile. Holds one piece of the file in memory, whatever its size.
bool WriteFileBlocks(Session& session, FlashSequence& sequence, std::istream& file, const std::string& path,
                     const FirmwareFilePlan& plan, Outcome& outcome) {
    BlockSource source(file);
    std::uint64_t consumed = 0;
    for (std::uint32_t j = 1; j <= plan.dataBlocks; ++j) {
        ShowProgress(session.events, static_cast<int>(j));
        PauseBeforeBlock(session);
        const std::optional<std::span<const std::uint8_t>> block = source.Next();
        if (!block) return ShowReadFailure(session, outcome, path, consumed);
        consumed += block->size();
        const Result<void> sent = sequence.WriteFirmwareData(*block);
        if (!sent)
            return ShowSendFailure(session, outcome, sent.Failure(),
                                   "Write data " + std::to_string(consumed) + " error");
        if (block->size() != kPayloadSize) break;
    }
    return true;
}

std::string EmptyFileSentText(const std::string& path, const FirmwareFilePlan& plan) {
    const std::uint32_t lastBlock = plan.firstBlock + plan.eraseBlocks - 1;
    return "\n\r" + path + " is empty: flash blocks " + std::to_string(plan.firstBlock) + " to " +
           std::to_string(lastBlock) + " were erased and one block of zeros was written \n\r";
}

}  // namespace

Outcome DownloadFirmwareData(Session& session, std::istream& file, std::uint64_t size, const std::string& path,
                             std::uint32_t flashAddress, bool sendImageHeader) {
    Outcome outcome;
    const Result<FirmwareFilePlan> planned = PlanFirmwareFile(path, size, flashAddress);
    if (!Succeeded(session, outcome, planned)) return outcome;
    const FirmwareFilePlan& plan = *planned;
    EventSink& events = session.events;

    Result<FlashSequence> sequence = session.channel.BeginFlashSequence();
    if (!Succeeded(session, outcome, sequence)) return outcome;
    AppendLog(events, "\n\rErasing blocks .....\n\r");
    events.Notify(ProgressRange{0, static_cast<int>(plan.eraseBlocks)});
    if (!EraseFileBlocks(session, *sequence, plan, outcome)) return outcome;
    ShowProgress(events, static_cast<int>(plan.eraseBlocks));
    // "Downlaoding" as the units' own tools write it: logs are compared
    // with theirs line for line.
    AppendLog(events, "\n\rDownlaoding " + path + " .....\n\r");

    if (!Succeeded(session, outcome, sequence->SetFlashAddress(flashAddress))) return outcome;
    const int dataEnd = static_cast<int>(plan.dataBlocks + 1);
    events.Notify(ProgressRange{0, dataEnd});
    if (!WriteFileBlocks(session, *sequence, file, path, plan, outcome)) return outcome;

    bool answered = true;
    if (sendImageHeader) {
        if (const Result<void> sent = sequence->WriteImageHeader(plan.size); !sent) {
            answered = ShowSendFailure(session, outcome, sent.Failure(), "Send command eftWriteImageHeader error");
        }
    }
    events.Notify(ProgressPosition{dataEnd});
    AppendLog(events, "\n\rEnd of firmware download \n\r");
    // The command line refuses such a file; the window sends it, as the old tool did, and says what that did.
    if (plan.size == 0) AppendLog(events, EmptyFileSentText(path, plan));
    if (!Succeeded(session, outcome, sequence->SendFlashEnd())) answered = false;
    if (answered) outcome.AddDone(path + " downloaded");
    return outcome;
}

Outcome DownloadFirmwareFile(Session& session, const std::string& path, std::uint32_t flashAddress,
                             bool sendImageHeader) {
    return WithChannel(session, [&](Outcome& outcome) {
        if (Result<OpenedFile> file = OpenRegularFile(path)) {
            outcome.Add(DownloadFirmwareData(session, file->stream, file->size, path, flashAddress, sendImageHeader));
        } else {
            // Skipped without a word in the log, as a missing file always was;
            // the outcome names it.
            outcome.AddSkipped(file.Failure());
        }
    });
}

namespace {

// Reads bytes held in memory as a file stream would, so bytes and files go
// through the one sending loop.
class MemoryBuffer final : public std::streambuf {
public:
    // The buffer keeps pointers into the bytes, so they must outlive it. Past their end the base
    // class reports end of file, which gives WriteFileBlocks the same short last read as a real
    // file.
    explicit MemoryBuffer(std::span<const std::uint8_t> bytes) {
        // The buffer is only ever read from; streambuf wants non-const pointers.
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
        setg(begin, begin, begin + bytes.size());
    }
};

// How one Download Firmware gets its files and parameters: from the files
// named in the panel, or from bytes in memory.
struct SetSource {
    std::array<std::string, 2> paths;
    // The size of a file, or none when it does not open (skipped in its turn).
    std::function<std::optional<std::uint64_t>(std::size_t)> size;
    std::function<Outcome(std::size_t, const SetFileLayout&)> send;
    std::function<Outcome()> writeParameters;
};

constexpr std::array<SetFileLayout, 2> kSetTargets = kFirmwareSetLayout.Files();

// Both files are weighed before the first report goes out, so a refused .bit
// never leaves the unit with a new .img beside an old .bit.
bool RefuseUnfitFiles(Session& session, const SetSource& source, Outcome& outcome) {
    bool refused = false;
    for (std::size_t i = 0; i < kSetTargets.size(); ++i) {
        const std::optional<std::uint64_t> size = source.size(i);
        if (!size) continue;  // skipped when its turn comes
        const Result<FirmwareFilePlan> planned = PlanFirmwareFile(source.paths[i], *size, kSetTargets[i].flashAddress);
        if (!Succeeded(session, outcome, planned)) refused = true;
    }
    return refused;
}

Outcome DownloadSet(Session& session, const SetSource& source) {
    Outcome outcome;
    if (RefuseUnfitFiles(session, source, outcome)) return outcome;
    // Three openings, one unit: no other program may write to it between the
    // files and the parameters.
    const HeldUnit held(session.channel);
    if (!Succeeded(session, outcome, held.Hold())) return outcome;

    // One file failing never stops the next file or the parameter write.
    for (std::size_t i = 0; i < kSetTargets.size(); ++i) outcome.Add(source.send(i, kSetTargets[i]));
    outcome.Add(source.writeParameters());
    return outcome;
}

}  // namespace

Outcome DownloadFirmwareBytes(Session& session, const FirmwareFileBytes& file, std::uint32_t flashAddress,
                              bool sendImageHeader) {
    return WithChannel(session, [&](Outcome& outcome) {
        MemoryBuffer buffer(file.bytes);
        std::istream stream(&buffer);
        outcome.Add(DownloadFirmwareData(session, stream, file.bytes.size(), file.path, flashAddress, sendImageHeader));
    });
}

Outcome DownloadFirmware(Session& session, PanelState& panel, const ParameterSet& controls) {
    const FirmwareFileSet& files = panel.firmware;
    if (files.imgPath.empty() && files.bitPath.empty()) {
        Outcome outcome;
        ShowFailure(session, outcome, Fail("No files has been selected to be downloaded "));
        return outcome;
    }
    SetSource source;
    source.paths = {files.imgPath, files.bitPath};
    source.size = [&](std::size_t i) -> std::optional<std::uint64_t> {
        const Result<OpenedFile> file = OpenRegularFile(source.paths[i]);
        if (!file) return std::nullopt;
        return file->size;
    };
    source.send = [&](std::size_t i, const SetFileLayout& target) {
        return DownloadFirmwareFile(session, source.paths[i], target.flashAddress, target.imageHeader);
    };
    source.writeParameters = [&] { return WriteParameters(session, panel, controls); };
    return DownloadSet(session, source);
}

Outcome DownloadFirmwareSet(Session& session, const FirmwareFileBytes& img, const FirmwareFileBytes& bit,
                            const ParameterBlock& parameters) {
    const std::array<const FirmwareFileBytes*, 2> set{&img, &bit};
    SetSource source;
    source.paths = {img.path, bit.path};
    source.size = [&](std::size_t i) -> std::optional<std::uint64_t> { return set[i]->bytes.size(); };
    source.send = [&](std::size_t i, const SetFileLayout& target) {
        return DownloadFirmwareBytes(session, *set[i], target.flashAddress, target.imageHeader);
    };
    source.writeParameters = [&] { return WriteParameterBlock(session, parameters); };
    return DownloadSet(session, source);
}

}  // namespace kestrane
