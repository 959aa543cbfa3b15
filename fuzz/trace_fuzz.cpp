// Arbitrary bytes as a trace file: what trace-show reads, decodes and prints,
// and what --sim-replay builds its units from and answers with. Whatever the
// bytes, nothing crashes; every line is either a record or a problem; and a
// replay that makes exactly the recorded exchanges never reports a divergence.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/pacer.h"
#include "fuzz_check.h"
#include "trace/trace_format.h"
#include "trace/trace_reader.h"
#include "trace/trace_replay.h"

namespace {

using namespace kestrane;

kestrane::HidAccess AccessOf(const std::string& name) {
    if (name == "read") return HidAccess::Read;
    if (name == "write") return HidAccess::Write;
    return HidAccess::ReadWrite;
}

// Makes the recorded calls against the replay, as a tool that behaves as the
// recorded one did.
void ReplayAsRecorded(const std::vector<TraceRecord>& records, TraceReplay& replay) {
    std::map<std::pair<std::string, std::string>, std::unique_ptr<HidStream>> streams;
    std::map<std::string, std::unique_ptr<UsbDevice>> devices;
    std::vector<std::uint8_t> buffer(4096);
    for (const TraceRecord& record : records) {
        switch (record.op) {
            case TraceOp::HidOpen: {
                auto opened = replay.Hid().Open(record.device, AccessOf(record.access));
                FUZZ_CHECK(opened.Ok() == record.ok);
                if (opened) streams[{record.device, record.access}] = std::move(*opened);
                break;
            }
            case TraceOp::HidWrite:
            case TraceOp::HidRead: {
                // A stream of any access will do: the replay matches by device.
                auto it = streams.begin();
                while (it != streams.end() && it->first.first != record.device) ++it;
                if (it == streams.end()) return;
                if (record.op == TraceOp::HidWrite) {
                    FUZZ_CHECK(it->second->Write(record.data).Code() == record.error.value_or(0));
                } else {
                    it->second->Read(std::span<std::uint8_t>(buffer).first(128), std::chrono::milliseconds(10));
                }
                break;
            }
            case TraceOp::HidClose:
                for (auto it = streams.begin(); it != streams.end(); ++it) {
                    if (it->first.first == record.device) {
                        streams.erase(it);
                        break;
                    }
                }
                break;
            case TraceOp::UsbOpen: {
                auto device = replay.Usb().OpenBootDevice(TraceReplay::RecordedPort(record));
                FUZZ_CHECK(device.Ok() == record.ok);
                if (device) devices[record.device] = std::move(*device);
                break;
            }
            case TraceOp::UsbControl: {
                auto it = devices.find(record.device);
                if (it == devices.end()) return;
                const UsbSetup setup = DecodeUsbSetup(record.setup);
                std::vector<std::uint8_t> data(setup.length, 0);
                if (!IsToHost(setup)) {
                    // The recorded data stage; a trace may hold fewer bytes than wLength.
                    if (record.data.size() != setup.length) return;
                    data = record.data;
                }
                static_cast<void>(it->second->Control(setup, data, std::chrono::milliseconds(10)));
                break;
            }
            case TraceOp::UsbClose: devices.erase(record.device); break;
        }
        FUZZ_CHECK(replay.Divergence().empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TraceContents contents = ParseTrace(text);
    for (const TraceRecord& record : contents.records) FUZZ_CHECK(record.line >= 1);

    const std::vector<TraceRow> rows = DecodeTrace(contents.records);
    FUZZ_CHECK(rows.size() == contents.records.size());
    const std::string table = FormatTraceTable(rows, contents.problems);
    FUZZ_CHECK(!table.empty());
    for (const TraceRow& row : rows) FUZZ_CHECK(!FormatTraceRowJson(row).empty());

    VirtualPacer pacer;
    auto created = TraceReplay::FromContents(contents, pacer);
    if (!created) return 0;
    TraceReplay& replay = **created;
    replay.Hid().Enumerate();
    static_cast<void>(replay.Usb().EnumerateBootDevices());
    ReplayAsRecorded(contents.records, replay);
    replay.Unsent();
    return 0;
}
