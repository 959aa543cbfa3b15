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

bool EraseFileBlocks(Session& session, const FirmwareFilePlan& plan) {
    CommandChannel& channel = session.channel;
    for (std::uint32_t k = 0; k < plan.eraseBlocks; ++k) {
        ShowProgress(session.events, static_cast<int>(k + 1));
        PauseBeforeBlock(session);
        const auto block = static_cast<std::uint8_t>(plan.firstBlock + k);
        if (channel.EraseFlashBlock(channel.NextSequenceNumber(), block) != SendResult::Sent) return false;
    }
    return true;
}

// Reads a file for its data blocks in pieces of many blocks: one exchange
// then copies its 512 bytes from memory instead of going through the stream
// for each block.
class BlockSource {
public:
    explicit BlockSource(std::istream& file) : file_(file) {}

    // Fills `block` with the file's next bytes: how many came (fewer than
    // the block at the end), or nothing when the file could not be read.
    std::optional<std::size_t> Next(std::span<std::uint8_t> block) {
        if (at_ == held_ && !failed_ && !ended_) Refill();
        const std::size_t got = std::min(block.size(), held_ - at_);
        std::copy_n(piece_.begin() + static_cast<std::ptrdiff_t>(at_), got, block.begin());
        at_ += got;
        if (got < block.size() && failed_) return std::nullopt;
        return got;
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
    ShowFailure(session, outcome, "Read error in " + path + " at byte " + std::to_string(byte), EIO);
    return false;
}

bool ShowWriteFailure(Session& session, Outcome& outcome, std::uint64_t byte) {
    ShowFailure(session, outcome, "Write data " + std::to_string(byte) + " error");
    return false;
}

// Streams the file in 512-byte blocks; never more than the plan's count even
// if the file grows meanwhile. Holds one piece of the file in memory, whatever its size.
bool WriteFileBlocks(Session& session, std::istream& file, const std::string& path, const FirmwareFilePlan& plan,
                     Outcome& outcome) {
    CommandChannel& channel = session.channel;
    BlockSource source(file);
    std::uint64_t consumed = 0;
    for (std::uint32_t j = 1; j <= plan.dataBlocks; ++j) {
        ShowProgress(session.events, static_cast<int>(j));
        PauseBeforeBlock(session);
        const auto payload = EncodeFirmwareData(channel.Outgoing(), channel.NextSequenceNumber());
        const std::optional<std::size_t> got = source.Next(payload);
        if (!got) return ShowReadFailure(session, outcome, path, consumed);
        consumed += *got;
        if (channel.SendCommand() != SendResult::Sent) return ShowWriteFailure(session, outcome, consumed);
        if (*got != kPayloadSize) break;
    }
    return true;
}

bool SendImageHeader(CommandChannel& channel, std::uint32_t size) {
    EncodeImageHeader(channel.Outgoing(), channel.NextSequenceNumber(), size);
    return channel.SendCommand() == SendResult::Sent;
}

std::string EmptyFileSentText(const std::string& path, const FirmwareFilePlan& plan) {
    const std::uint32_t lastBlock = plan.firstBlock + plan.eraseBlocks - 1;
    return "\n\r" + path + " is empty: flash blocks " + std::to_string(plan.firstBlock) + " to " +
           std::to_string(lastBlock) + " were erased and one block of zeros was written \n\r";
}

FileDownloadResult DownloadData(Session& session, std::istream& file, std::uint64_t size, const std::string& path,
                                std::uint32_t flashAddress, bool sendImageHeader, Outcome& outcome) {
    const Result<FirmwareFilePlan> planned = PlanFirmwareFile(path, size, flashAddress);
    if (!planned) {
        ShowFailure(session, outcome, planned.Failure().message);
        return FileDownloadResult::Refused;
    }
    const FirmwareFilePlan& plan = *planned;
    CommandChannel& channel = session.channel;
    EventSink& events = session.events;

    if (channel.BeginFlashSequence() != SendResult::Sent) return FileDownloadResult::Failed;
    AppendLog(events, "\n\rErasing blocks .....\n\r");
    events.Notify(ProgressRange{0, static_cast<int>(plan.eraseBlocks)});
    if (!EraseFileBlocks(session, plan)) return FileDownloadResult::Failed;
    ShowProgress(events, static_cast<int>(plan.eraseBlocks));
    // "Downlaoding" as the units' own tools write it: logs are compared
    // with theirs line for line.
    AppendLog(events, "\n\rDownlaoding " + path + " .....\n\r");

    if (channel.SetFlashAddress(channel.NextSequenceNumber(), flashAddress) != SendResult::Sent) {
        return FileDownloadResult::Failed;
    }
    const int dataEnd = static_cast<int>(plan.dataBlocks + 1);
    events.Notify(ProgressRange{0, dataEnd});
    if (!WriteFileBlocks(session, file, path, plan, outcome)) return FileDownloadResult::Failed;

    bool answered = true;
    if (sendImageHeader && !SendImageHeader(channel, plan.size)) {
        ShowFailure(session, outcome, "Send command eftWriteImageHeader error");
        answered = false;
    }
    events.Notify(ProgressPosition{dataEnd});
    AppendLog(events, "\n\rEnd of firmware download \n\r");
    // The command line refuses such a file; the window sends it, as the old tool did, and says what that did.
    if (plan.size == 0) AppendLog(events, EmptyFileSentText(path, plan));
    if (channel.SendFlashEnd(channel.NextSequenceNumber()) != SendResult::Sent) answered = false;
    if (!answered) return FileDownloadResult::Failed;
    outcome.AddDone(path + " downloaded");
    return FileDownloadResult::Downloaded;
}

}  // namespace

FileDownload DownloadFirmwareData(Session& session, std::istream& file, std::uint64_t size, const std::string& path,
                                  std::uint32_t flashAddress, bool sendImageHeader) {
    FileDownload download;
    download.result = DownloadData(session, file, size, path, flashAddress, sendImageHeader, download.outcome);
    download.outcome = Concluded(session, std::move(download.outcome));
    return download;
}

FileDownload DownloadFirmwareFile(Session& session, const std::string& path, std::uint32_t flashAddress,
                                  bool sendImageHeader) {
    CommandChannel& channel = session.channel;
    FileDownload download;
    if (channel.OpenCommandChannel() == OpenResult::Open) {
        if (Result<OpenedFile> file = OpenRegularFile(path)) {
            download = DownloadFirmwareData(session, file->stream, file->size, path, flashAddress, sendImageHeader);
        } else {
            // Skipped without a word in the log, as a missing file always was;
            // the outcome names it.
            download.outcome.AddSkipped(file.Failure());
        }
    }
    channel.CloseCommandChannel();
    download.outcome = Concluded(session, std::move(download.outcome));
    return download;
}

namespace {

// Reads bytes held in memory as a file stream would, so bytes and files go
// through the one sending loop.
class MemoryBuffer final : public std::streambuf {
public:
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
        if (!planned) {
            ShowFailure(session, outcome, planned.Failure().message);
            refused = true;
        }
    }
    return refused;
}

Outcome DownloadSet(Session& session, const SetSource& source) {
    Outcome outcome;
    if (RefuseUnfitFiles(session, source, outcome)) return outcome;
    // Three openings, one unit: no other program may write to it between the
    // files and the parameters.
    const HeldUnit held(session.channel);
    if (held.InUse()) return Concluded(session, std::move(outcome));

    // One file failing never stops the next file or the parameter write.
    for (std::size_t i = 0; i < kSetTargets.size(); ++i) outcome.Add(source.send(i, kSetTargets[i]));
    outcome.Add(source.writeParameters());
    return outcome;
}

}  // namespace

FileDownload DownloadFirmwareBytes(Session& session, const FirmwareFileBytes& file, std::uint32_t flashAddress,
                                   bool sendImageHeader) {
    CommandChannel& channel = session.channel;
    FileDownload download;
    if (channel.OpenCommandChannel() == OpenResult::Open) {
        MemoryBuffer buffer(file.bytes);
        std::istream stream(&buffer);
        download = DownloadFirmwareData(session, stream, file.bytes.size(), file.path, flashAddress, sendImageHeader);
    }
    channel.CloseCommandChannel();
    download.outcome = Concluded(session, std::move(download.outcome));
    return download;
}

Outcome DownloadFirmware(Session& session, PanelState& panel, const ParameterSet& controls) {
    const FirmwareFileSet& files = panel.firmware;
    if (files.imgPath.empty() && files.bitPath.empty()) {
        Outcome outcome;
        ShowFailure(session, outcome, "No files has been selected to be downloaded ");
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
        return DownloadFirmwareFile(session, source.paths[i], target.flashAddress, target.imageHeader).outcome;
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
        return DownloadFirmwareBytes(session, *set[i], target.flashAddress, target.imageHeader).outcome;
    };
    source.writeParameters = [&] { return WriteParameterBlock(session, parameters); };
    return DownloadSet(session, source);
}

}  // namespace kestrane
