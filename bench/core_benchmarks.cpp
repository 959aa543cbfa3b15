// Host cost of the core's hot paths against zero-latency simulated hardware,
// each timed in alternating blocks beside a bare loop that does only what
// the wire needs, so a busy machine slows both alike. The iteration time is
// the thread CPU time of both sides, so set-up between blocks is not counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "bench_support.h"
#include "protocol/flash_layout.h"
#include "bootload/vendor_usb_device.h"
#include "device/command_channel.h"
#include "device/scan.h"
#include "firmware/download.h"
#include "sim/sim_boot_device.h"

namespace kestrane::bench {
namespace {

using std::chrono::nanoseconds;

// Sums thread CPU time of the measured and the reference side.
struct SideBySide {
    // Both sums run over all blocks of a benchmark. The blocks themselves add to them, from inside
    // their own calls to Time, so work a block does outside Time is left out.
    nanoseconds measured{0};
    nanoseconds reference{0};
    double units = 0;  // commands, blocks or chunks per side
    bool measuredFirst = true;

    // Runs the work once on the calling thread. The clock is that thread's CPU time, so sleeping
    // and the work of other threads do not show in the result.
    template <typename Work>
    static nanoseconds Time(Work&& work) {
        const nanoseconds start = ThreadCpuTime();
        work();
        return ThreadCpuTime() - start;
    }

    // One block of each side, the first side alternating so that neither
    // always meets the caches the other left; each block adds its own time.
    template <typename MeasuredBlock, typename ReferenceBlock>
    void RunBlocks(benchmark::State& state, double unitsPerBlock, MeasuredBlock&& measuredBlock,
                   ReferenceBlock&& referenceBlock) {
        // The sums keep growing from block to block, so the value before this pair is kept and
        // only the difference is reported as the iteration's time.
        const nanoseconds before = measured + reference;
        if (measuredFirst) {
            measuredBlock();
            referenceBlock();
        } else {
            referenceBlock();
            measuredBlock();
        }
        measuredFirst = !measuredFirst;
        // Counted once for the pair, since each side does the same number of units. Ten iterations
        // of 256 commands give 2560, by which each sum is divided on its own.
        units += unitsPerBlock;
        state.SetIterationTime(std::chrono::duration<double>(measured + reference - before).count());
    }

    void Report(benchmark::State& state) const {
        // Without a finished block there is nothing to divide by, and no counters are set.
        if (units == 0) return;
        // A mean per unit over the whole run: 5,120,000 ns over 2560 commands is reported as 2000.
        state.counters["measured_ns"] = static_cast<double>(measured.count()) / units;
        state.counters["reference_ns"] = static_cast<double>(reference.count()) / units;
    }
};

// ---- 1. one command ----------------------------------------------------

constexpr int kCommandsPerBlock = 256;

// What each Read Status needs without the channel: frame, write, read, take the words out.
void BareExchanges(HidBackend& hid, int count) {
    auto writer = *hid.Open(sim::SimUnitPath(0), HidAccess::Write);
    auto reader = *hid.Open(sim::SimUnitPath(0), HidAccess::Read);
    CommandReport report{};
    EchoReport echo{};
    for (int i = 0; i < count; ++i) {
        EncodeCommand(report, CommandCode::eftReadStatus);
        // DoNotOptimize makes each result count as used, so the compiler cannot drop work whose
        // outcome nobody reads. One report and one echo buffer serve every exchange.
        benchmark::DoNotOptimize(writer->Write(report));
        benchmark::DoNotOptimize(reader->Read(EchoInputBytes(echo), std::chrono::milliseconds(100)));
        benchmark::DoNotOptimize(DecodeStatusWords(echo));
    }
}

void BM_CommandHostCost(benchmark::State& state) {
    SimulatedRig rig(1);
    CommandChannel& channel = rig.session->channel;
    SideBySide sides;
    for (auto _ : state) {
        // Opening and closing the channel and clearing the unit's reports stay outside Time, so
        // the sum holds the status reads and the loop around them.
        auto core = [&] {
            if (!channel.OpenCommandChannel()) state.SkipWithError("the simulated unit does not open");
            sides.measured += SideBySide::Time([&] {
                for (int i = 0; i < kCommandsPerBlock; ++i) benchmark::DoNotOptimize(channel.ReadStatus());
            });
            channel.CloseCommandChannel();
            rig.Unit(0).ClearReceivedReports();
        };
        auto bare = [&] {
            sides.reference += SideBySide::Time([&] { BareExchanges(rig.world->Hid(), kCommandsPerBlock); });
            rig.Unit(0).ClearReceivedReports();
        };
        sides.RunBlocks(state, kCommandsPerBlock, core, bare);
    }
    // The sink keeps the text of the last failure it was asked to acknowledge, so one look after
    // the loop covers every block.
    if (!rig.ui.lastError.empty()) state.SkipWithError(rig.ui.lastError.c_str());
    sides.Report(state);
}
// Manual time makes the library go by the value given to SetIterationTime, both for the reported
// time and for choosing the number of iterations, instead of its own clock around the loop body.
BENCHMARK(BM_CommandHostCost)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- 2. file download ---------------------------------------------------

constexpr std::uint64_t kDownloadFileBytes = 4u * 1024 * 1024;

// The reports a download of `path` puts on the wire, built and sent with no
// progress, log or checks: the least any tool has to do.
void BareDownload(HidBackend& hid, const std::string& path, std::uint64_t size) {
    auto writer = *hid.Open(sim::SimUnitPath(0), HidAccess::Write);
    auto reader = *hid.Open(sim::SimUnitPath(0), HidAccess::Read);
    CommandReport report{};
    UnitInputReport input{};
    // Numbers start at 1 and wrap after 15 to 0, so the sixteenth numbered report carries 0 and
    // the seventeenth carries 1 again.
    std::uint8_t sequence = 1;
    // Each report is followed by one read of up to 100 ms before the next is written, so the
    // exchange stays in step with the unit. The contents of the answer are not looked at.
    auto send = [&] {
        static_cast<void>(writer->Write(report));
        reader->Read(input, std::chrono::milliseconds(100));
    };
    // Hands out the current number and moves on. It must be called exactly once for each numbered
    // report, in the order they are sent, or the sequence gets a gap.
    auto numbered = [&] {
        const std::uint8_t value = sequence;
        sequence = static_cast<std::uint8_t>((sequence + 1) % 16);
        return value;
    };
    const FirmwareFilePlan plan = *PlanFirmwareFile(path, size, kFirmwareSetLayout.bit.flashAddress);
    // The begin command is given no number, so the first erase carries 1.
    EncodeCommand(report, CommandCode::eftFlashBegin);
    send();
    // Erases consecutive blocks from the plan's first one: a first block of 16 and three blocks to
    // erase give 16, 17 and 18. All of this comes before the address is set and any data is sent.
    for (std::uint32_t k = 0; k < plan.eraseBlocks; ++k) {
        EncodeEraseBlock(report, numbered(),
                         EraseBlockRequest{static_cast<std::uint8_t>(plan.firstBlock + k), kEraseBlockSelector});
        send();
    }
    EncodeSetFlashAddress(report, numbered(), kFirmwareSetLayout.bit.flashAddress);
    send();
    std::ifstream file(path, std::ios::binary);
    for (std::uint32_t j = 0; j < plan.dataBlocks; ++j) {
        // The payload is the data area of the report itself, so the file is read straight into
        // what the next send writes, with no buffer between.
        const auto payload = EncodeFirmwareData(report, numbered());
        file.read(reinterpret_cast<char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
        send();
    }
    // The header with the image's size goes after the last data block and before the end command,
    // and both take their numbers from the same sequence.
    EncodeImageHeader(report, numbered(), plan.size);
    send();
    EncodeCommand(report, CommandCode::eftFlashEnd, numbered());
    send();
}

void BM_DownloadHostCostPerBlock(benchmark::State& state) {
    ScratchFolder folder("download");
    const std::string path = folder.WriteFile("set.bit", kDownloadFileBytes);
    SimulatedRig rig(1);
    // Only data blocks are counted as units, so the cost of the begin, erase, address, header and
    // end reports is spread over them in the per-block figures.
    const double blocks = PlanFirmwareFile(path, kDownloadFileBytes, kFirmwareSetLayout.bit.flashAddress)->dataBlocks;
    SideBySide sides;
    bool allDownloaded = true;
    for (auto _ : state) {
        auto core = [&] {
            sides.measured += SideBySide::Time([&] {
                // The &= does not stop early: the download runs in every block, and one failure
                // keeps the flag false until the check after the loop.
                allDownloaded &=
                    DownloadFirmwareFile(*rig.session, path, kFirmwareSetLayout.bit.flashAddress, true).Ok();
            });
            rig.Unit(0).ClearReceivedReports();
        };
        auto bare = [&] {
            sides.reference += SideBySide::Time([&] { BareDownload(rig.world->Hid(), path, kDownloadFileBytes); });
            rig.Unit(0).ClearReceivedReports();
        };
        sides.RunBlocks(state, blocks, core, bare);
    }
    if (!allDownloaded) state.SkipWithError(("download failed: " + rig.ui.lastError).c_str());
    // Both sides send to this same unit, so its record of violations is looked at once, after the
    // loop, and the first entry becomes the error.
    if (!rig.Unit(0).Violations().empty()) state.SkipWithError(rig.Unit(0).Violations().front().c_str());
    sides.Report(state);
}
BENCHMARK(BM_DownloadHostCostPerBlock)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- 3. boot image --------------------------------------------------------

constexpr std::uint32_t kBootImageBytes = sim::kSimRamSize;

// One fresh boot-mode device per download: the entry request starts it, and
// a started device leaves the bus.
class OneBootDevice final : public UsbBackend, public UsbDevice {
public:
    // Serves both sides of the comparison: the core side uses it as a backend and opens a handle
    // through it, while the bare side calls its Control directly. Both ways end in the same
    // simulated device, built here with zero delay.
    explicit OneBootDevice(Pacer& pacer)
        : device_(0, sim::SimBootPort(0), {}, std::chrono::microseconds{0}, pacer, nullptr) {}
    Result<std::vector<UsbPortPath>> EnumerateBootDevices() override {
        return std::vector<UsbPortPath>{device_.Port()};
    }
    Result<std::unique_ptr<UsbDevice>> OpenBootDevice(const UsbPortPath&) override {
        // The caller owns the handle but the handle only refers to device_, so it must not outlive
        // this object.
        return std::make_unique<Handle>(device_);
    }
    Result<std::size_t> Control(const UsbSetup& setup, std::span<std::uint8_t> data,
                                std::chrono::milliseconds) override {
        return device_.Control(setup, data);
    }
    UnitLockAttempt Lock() override { return {}; }

private:
    struct Handle final : UsbDevice {
        explicit Handle(sim::SimBootDevice& simulated) : device(simulated) {}
        Result<std::size_t> Control(const UsbSetup& setup, std::span<std::uint8_t> data,
                                    std::chrono::milliseconds) override {
            return device.Control(setup, data);
        }
        UnitLockAttempt Lock() override { return {}; }
        sim::SimBootDevice& device;
    };
    sim::SimBootDevice device_;
};

// Writes, reads back and compares every chunk, then the entry request.
bool BareBootDownload(UsbDevice& device, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, kBootChunkBytes> chunk{};
    std::array<std::uint8_t, kBootChunkBytes> back{};
    bool same = true;
    for (std::size_t offset = 0; offset < data.size(); offset += kBootChunkBytes) {
        // The last chunk may be short: with 4096-byte chunks, 10000 bytes would go as 4096, 4096
        // and 1808.
        const std::size_t length = std::min(kBootChunkBytes, data.size() - offset);
        const auto address = static_cast<std::uint32_t>(sim::kSimRamBase + offset);
        UsbSetup setup =
            MemoryRequestSetup(kVendorToDevice, kBootLoaderRequest, address, static_cast<std::uint16_t>(length));
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), length, chunk.begin());
        static_cast<void>(device.Control(setup, std::span(chunk).first(length), kBootLoaderRequestTimeout));
        // Only the direction changes, so the read covers exactly the address and length just
        // written.
        setup.requestType = kVendorFromDevice;
        static_cast<void>(device.Control(setup, std::span(back).first(length), kBootLoaderRequestTimeout));
        // After a mismatch the comparison is skipped but the transfers go on, so the result stays
        // false and the entry request is still sent.
        same = same && std::equal(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(length), back.begin());
    }
    // A request of length zero at the load address is the entry. It has to come last, since the
    // device takes no more chunks once it has started.
    const UsbSetup entry = MemoryRequestSetup(kVendorToDevice, kBootLoaderRequest, sim::kSimRamBase, 0);
    static_cast<void>(device.Control(entry, {}, kBootLoaderRequestTimeout));
    return same;
}

void BM_BootImageHostCostPerChunk(benchmark::State& state) {
    // The data starts at byte 12 of the image, after four opening bytes, the word count and the
    // load address. The three words after the section are left out of the span as well.
    const std::vector<std::uint8_t> image = BootImageFilling(kBootImageBytes);
    // The section's data, as the bare loop sends it.
    const auto data = std::span(image).subspan(12, kBootImageBytes);
    VirtualPacer pacer;
    SideBySide sides;
    bool allPlaced = true;
    for (auto _ : state) {
        auto core = [&] {
            // The backend is declared before the device that uses it, so it is destroyed after it.
            // Building and opening both happen before the clock starts.
            OneBootDevice backend(pacer);
            VendorUsbDevice device(backend);
            static_cast<void>(device.OpenVendorDevice(0));
            sides.measured += SideBySide::Time(
                [&] { allPlaced &= device.WriteImageToRam(image, kBootLoaderRequest) == BootResult::Success; });
        };
        auto bare = [&] {
            OneBootDevice backend(pacer);
            sides.reference += SideBySide::Time([&] { allPlaced &= BareBootDownload(backend, data); });
        };
        // The units are the chunks of one image, so the figures are per chunk and include a share
        // of the entry request.
        sides.RunBlocks(state, static_cast<double>(kBootImageBytes / kBootChunkBytes), core, bare);
    }
    if (!allPlaced) state.SkipWithError("the boot image was not placed");
    sides.Report(state);
}
BENCHMARK(BM_BootImageHostCostPerChunk)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- 4. scan ----------------------------------------------------------------

constexpr int kScanUnits = 64;

void BM_Scan64Units(benchmark::State& state) {
    SimulatedRig rig(kScanUnits);
    SideBySide sides;
    // Holds the count of the latest scan only; each block overwrites it.
    std::size_t found = 0;
    for (auto _ : state) {
        auto core = [&] { sides.measured += SideBySide::Time([&] { found = ScanDevice(*rig.session).units.size(); }); };
        // What any scan has to do: enumerate, open each unit once.
        auto bare = [&] {
            sides.reference += SideBySide::Time([&] {
                for (const HidDeviceInfo& unit : rig.world->Hid().Enumerate().devices) {
                    // The opened handle is not kept, so closing it is part of the bare cost too.
                    benchmark::DoNotOptimize(rig.world->Hid().Open(unit.path, HidAccess::Read));
                }
            });
        };
        // One scan is one unit here, so the figures are for a scan of all 64 simulated units and
        // not for each of them.
        sides.RunBlocks(state, 1, core, bare);
    }
    if (found != kScanUnits) state.SkipWithError("the scan did not list every unit");
    sides.Report(state);
}
BENCHMARK(BM_Scan64Units)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrane::bench
