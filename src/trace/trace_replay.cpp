#include "trace/trace_replay.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include "base/text.h"
#include "params/parameter_block.h"
#include "protocol/command_report.h"
#include "protocol/usb_ids.h"
#include "protocol/usb_setup.h"
#include "trace/trace_format.h"

namespace kestrane {
namespace {

// The parameter block's write stamp, which carries the time of the run.
constexpr ReportRange kWriteStamp = ParameterBlockRangeInReport(
    block_offset::kWriteStamp, block_offset::kWriteStamp + kWriteStampUnits * sizeof(char16_t));

// The report must reach the stamp's last byte as well, so a block cut short is compared byte for
// byte.
bool CarriesWriteStamp(std::span<const std::uint8_t> report) {
    return CarriesParameterBlock(report) && report.size() >= kWriteStamp.end;
}

// An op not named here counts as USB, both in the track key and in the messages of Next.
bool IsHid(TraceOp op) {
    return op == TraceOp::HidOpen || op == TraceOp::HidWrite || op == TraceOp::HidRead || op == TraceOp::HidClose;
}

// The first byte where two reports differ; the parameter block's write stamp
// is left out, since it carries the time of the run.
std::optional<std::size_t> FirstDifference(const std::vector<std::uint8_t>& recorded,
                                           const std::vector<std::uint8_t>& sent, bool skipStamp) {
    const std::size_t common = std::min(recorded.size(), sent.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (skipStamp && i >= kWriteStamp.begin && i < kWriteStamp.end) continue;
        if (recorded[i] != sent[i]) return i;
    }
    // Equal up to the end of the shorter one: 64 recorded bytes against 65 sent ones differ at
    // byte 64.
    if (recorded.size() != sent.size()) return common;
    return std::nullopt;
}

// Why `sent` is not the recorded exchange; nothing when it is.
std::optional<std::string> Difference(const TraceRecord& recorded, const TraceRecord& sent) {
    if (recorded.op != sent.op) return std::string();
    switch (sent.op) {
        case TraceOp::HidOpen:
            if (recorded.access != sent.access) return std::string();
            return std::nullopt;
        case TraceOp::HidWrite: {
            const bool skipStamp = CarriesWriteStamp(recorded.data) && CarriesWriteStamp(sent.data);
            if (auto at = FirstDifference(recorded.data, sent.data, skipStamp)) {
                return "first difference at report byte " + std::to_string(*at);
            }
            return std::nullopt;
        }
        case TraceOp::UsbControl: {
            if (recorded.setup != sent.setup) return std::string();
            if (IsToHost(DecodeUsbSetup(sent.setup))) return std::nullopt;
            if (auto at = FirstDifference(recorded.data, sent.data, false)) {
                return "first difference at data byte " + std::to_string(*at);
            }
            return std::nullopt;
        }
        case TraceOp::HidRead:
        case TraceOp::HidClose:
        case TraceOp::UsbOpen:
        case TraceOp::UsbClose: return std::nullopt;
    }
    return std::nullopt;
}

// For a read or an open the sent record has no outcome yet, just defaults such as ok = true, so
// the text names the request alone.
std::string DescribeSent(const TraceRecord& sent) {
    switch (sent.op) {
        case TraceOp::HidRead: return "echo read";
        case TraceOp::HidOpen: return "open for " + sent.access;
        case TraceOp::UsbOpen: return "open";
        default: return SummariseRow(DecodeRecord(sent));
    }
}

// The number is the record's line in the trace, not its place in the track, so the numbers met for
// one device may have gaps.
std::string DescribeRecorded(const TraceRecord& recorded) {
    return "exchange " + std::to_string(recorded.line) + ", " + SummariseRow(DecodeRecord(recorded));
}

// Accepts one to four digits, which keeps std::stoi from throwing. "12" gives 12; "-1", the
// tracer's name for a device outside its list, gives nothing.
std::optional<int> IndexName(const std::string& device) {
    if (device.empty() || device.size() > 4 || device.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoi(device);
}

// "1-2.4" as the kernel names a port; nothing for any other text.
std::optional<UsbPortPath> ParsePort(const std::string& text) {
    UsbPortPath port;
    const std::size_t dash = text.find('-');
    const auto bus = IndexName(text.substr(0, dash));
    // Without a dash, substr took the whole text, so "12" passes as a bus number and has to be
    // refused here.
    if (dash == std::string::npos || !bus) return std::nullopt;
    port.bus = *bus;
    std::size_t start = dash + 1;
    // Takes one number per round: "1-2.4" has bus 1, then adds 2, finds the dot, adds 4 and
    // returns. An empty part, as in "1-" or "1-2.", fails in IndexName, and a number above 255
    // would not fit the byte it is stored in.
    while (true) {
        const std::size_t dot = text.find('.', start);
        const auto number = IndexName(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (!number || *number > 255) return std::nullopt;
        port.ports.push_back(static_cast<std::uint8_t>(*number));
        if (dot == std::string::npos) return port;
        start = dot + 1;
    }
}

}  // namespace

Result<std::unique_ptr<TraceReplay>> TraceReplay::FromFile(const std::string& path, Pacer& pacer) {
    return FromContents(ReadTraceFile(path), pacer);
}

// Checks in order of cause: an unreadable file comes before a bad line, and a bad line before an
// empty trace, so the person is told the first thing that went wrong.
Result<std::unique_ptr<TraceReplay>> TraceReplay::FromContents(TraceContents contents, Pacer& pacer) {
    if (!contents.error.empty()) return Fail(contents.error);
    // A line that cannot be read may be an answer the tool will ask for; a
    // replay that skipped it would not be the recorded unit.
    if (!contents.problems.empty()) {
        const TraceProblem& first = contents.problems.front();
        return Fail("line " + std::to_string(first.line) + " cannot be replayed: " + TerminalText(first.message));
    }
    if (contents.records.empty()) return Fail("the trace holds no exchanges to replay");
    // The constructor is private, which std::make_unique could not call.
    return std::unique_ptr<TraceReplay>(new TraceReplay(std::move(contents.records), pacer));
}

TraceReplay::TraceReplay(std::vector<TraceRecord> records, Pacer& pacer)
    : records_(std::move(records)),
      pacer_(pacer),
      hid_(MakeHidBackend(*this)),
      usb_(MakeUsbBackend(*this)) {
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const TraceOp op = records_[i].op;
        // Closes carry no answer; when the tool closes is not part of the match.
        if (op == TraceOp::HidClose || op == TraceOp::UsbClose) continue;
        tracks_[TrackKey(records_[i])].exchanges.push_back(i);
    }
}

TraceReplay::~TraceReplay() = default;

HidBackend& TraceReplay::Hid() { return *hid_; }
UsbBackend& TraceReplay::Usb() { return *usb_; }

// The prefix keeps a unit and a boot-mode device apart even if their names are the same.
std::string TraceReplay::TrackKey(const TraceRecord& record) {
    return (IsHid(record.op) ? "hid " : "usb ") + record.device;
}

std::string TraceReplay::Divergence() const {
    std::lock_guard lock(mutex_);
    return divergence_;
}

// Next copies the handler at the moment of divergence, so one set later is not called for a
// divergence that has already happened.
void TraceReplay::OnDivergence(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    onDivergence_ = std::move(handler);
}

std::string TraceReplay::Unsent() const {
    std::lock_guard lock(mutex_);
    std::optional<std::size_t> earliest;
    std::size_t count = 0;
    for (const auto& [key, track] : tracks_) {
        if (track.next >= track.exchanges.size()) continue;
        count += track.exchanges.size() - track.next;
        // Indexes follow the trace's order and each track ascends, so comparing the heads is
        // enough. With 5 and 6 left in one track and 3 in another, the count is 3 and the first is
        // index 3.
        earliest = std::min(earliest.value_or(track.exchanges[track.next]), track.exchanges[track.next]);
    }
    if (!earliest) return {};
    return "the recording holds " + std::to_string(count) + " more exchange" + (count == 1 ? "" : "s") +
           " that this run did not make, the first at " + DescribeRecorded(records_[*earliest]);
}

// Tries a match at the head of the device's track first, then the allowance for extra opens, and
// otherwise records the divergence. Only a match moves the track on.
TraceReplay::Answer TraceReplay::Next(const TraceRecord& sent) {
    std::function<void(const std::string&)> handler;
    std::string message;
    {
        std::lock_guard lock(mutex_);
        if (!divergence_.empty()) return {};
        // An unknown device gets an empty track here, which leads to the "no exchange with"
        // message below. Unsent and the port searches pass over empty tracks.
        Track& track = tracks_[TrackKey(sent)];
        const std::string where =
            std::string(IsHid(sent.op) ? "unit " : "boot-mode device ") + TerminalText(sent.device);
        const TraceRecord* recorded =
            track.next < track.exchanges.size() ? &records_[track.exchanges[track.next]] : nullptr;
        // With nothing left to compare, this holds an empty string, so the match test below fails
        // without a special case. Where the message uses the difference, it is set.
        const std::optional<std::string> difference = recorded ? Difference(*recorded, sent) : std::string();
        if (recorded && !difference) {
            ++track.next;
            return {recorded};
        }
        // Opening sends nothing to a unit, and front ends open differently
        // (the window scans where the command-line tool goes straight to its
        // unit): an open the recording did not make, of a unit it opened,
        // succeeds and leaves the recorded exchanges where they are.
        if (sent.op == TraceOp::HidOpen) {
            // Searches the whole track, the replayed part included, whatever the access. A unit
            // whose recorded opens all failed finds nothing here and ends in a divergence.
            for (const std::size_t index : track.exchanges) {
                if (records_[index].op == TraceOp::HidOpen && records_[index].ok) return {&records_[index]};
            }
        }
        if (recorded) {
            message = "replay stopped at exchange " + std::to_string(recorded->line) + " (" + where +
                      "): the tool now sends something else\n  recorded: " + DescribeRecorded(*recorded) +
                      "\n  sent:     " + DescribeSent(sent) + (difference->empty() ? "" : "\n  " + *difference);
        } else if (track.exchanges.empty()) {
            message =
                "replay stopped: the recording has no exchange with " + where + "\n  sent:     " + DescribeSent(sent);
        } else {
            message = "replay stopped: the recording of " + where + " ends with " +
                      DescribeRecorded(records_[track.exchanges.back()]) + "\n  sent:     " + DescribeSent(sent);
        }
        // Once this text is set, the check at the top turns later calls away, so there is a single
        // divergence and the handler runs at most once.
        divergence_ = message;
        handler = onDivergence_;
    }
    // Called after the lock is released, since the handler may well ask for Divergence() or
    // Unsent(), which take the same mutex and would deadlock.
    if (handler) handler(message);
    return {};
}

// Takes no lock, as it reads nothing but the constant records. Units come in the order of their
// first open, and a failed open lists its unit too.
std::vector<HidDeviceInfo> TraceReplay::Units() const {
    std::vector<HidDeviceInfo> units;
    for (const TraceRecord& record : records_) {
        if (record.op != TraceOp::HidOpen) continue;
        auto it = std::find_if(units.begin(), units.end(),
                               [&](const HidDeviceInfo& unit) { return unit.path == record.device; });
        if (it == units.end()) {
            // Traces of older versions do not say what the unit called itself.
            units.push_back(HidDeviceInfo{record.device, kUnitVendorId, kUnitProductIdA, "", ""});
            // push_back may move the elements, so the iterator is taken anew.
            it = units.end() - 1;
        }
        // Each field follows the last open that carries it: a serial missing from the first open
        // is filled in by a later one, and an open without it erases nothing.
        if (record.vendorId) it->vendorId = *record.vendorId;
        if (record.productId) it->productId = *record.productId;
        if (record.product) it->product = *record.product;
        if (record.serial) it->serial = *record.serial;
    }
    return units;
}

UsbPortPath TraceReplay::RecordedPort(const TraceRecord& record) {
    if (record.port) {
        if (auto port = ParsePort(*record.port)) return *port;
    }
    // Device "0" becomes port 1 on bus 0 and device "1" port 2. A name that is no index counts as
    // 0, and port text that does not parse ends up here as well.
    const int index = IndexName(record.device).value_or(0);
    return UsbPortPath{0, {static_cast<std::uint8_t>((index + 1) & 0xFF)}};
}

std::vector<UsbPortPath> TraceReplay::BootDevicePorts() const {
    // A device that started leaves the list: it has no open left to make.
    std::lock_guard lock(mutex_);
    // Sorted by number, because the tracks are sorted by text, where "10" comes before "2".
    std::map<int, UsbPortPath> byIndex;
    for (const auto& [key, track] : tracks_) {
        for (std::size_t i = track.next; i < track.exchanges.size(); ++i) {
            const TraceRecord& record = records_[track.exchanges[i]];
            if (record.op != TraceOp::UsbOpen) continue;
            if (const auto index = IndexName(record.device)) byIndex.emplace(*index, RecordedPort(record));
            // The next open still to come decides a track's port; later ones do not add to the
            // list. A name that is no index is left out.
            break;
        }
    }
    std::vector<UsbPortPath> ports;
    for (const auto& [index, port] : byIndex) {
        // Names are positions in a listing, so one port may have been recorded under two of them;
        // it is listed once.
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
    }
    return ports;
}

std::string TraceReplay::RecordedBootDevice(const UsbPortPath& port) const {
    std::lock_guard lock(mutex_);
    std::optional<std::size_t> earliest;
    for (const auto& [key, track] : tracks_) {
        for (std::size_t i = track.next; i < track.exchanges.size(); ++i) {
            const std::size_t at = track.exchanges[i];
            const TraceRecord& record = records_[at];
            if (record.op == TraceOp::UsbOpen && RecordedPort(record) == port) {
                // The same port can wait in several tracks under different names. The lowest index
                // is the open the recording made first, so that track is to be replayed next.
                earliest = std::min(earliest.value_or(at), at);
                break;
            }
        }
    }
    return earliest ? records_[*earliest].device : "in port " + port.Text();
}

}  // namespace kestrane
