#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ports/event_sink.h"
#include "base/pacer.h"
#include "device/session.h"
#include "params/panel_state.h"
#include "sim/sim_world.h"
#include "support/simulated_hardware.h"

namespace kestrane::bench {

// A sink that shows nothing, so the figures hold only the core's own work.
class SilentSink final : public EventSink {
public:
    void Notify(OperationEvent) override {}
    void Acknowledge(const FailureBox& failure) override { lastError = failure.text; }

    std::string lastError;
};

// CPU time of the calling thread: what the host spends, whatever else the
// machine is running.
inline std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Simulated units on virtual time (zero-latency unless `realisticTiming`,
// whose time then adds up in the pacer), with a session that has them listed
// and the first one selected.
struct SimulatedRig {
    explicit SimulatedRig(int hidUnits, int bootDevices = 0, bool realisticTiming = false);

    sim::SimUnit& Unit(int index) { return world->HidUnit(index); }

    VirtualPacer pacer;
    FixedClock clock{1'700'000'000};
    SilentSink ui;
    std::unique_ptr<sim::SimWorld> world;
    std::unique_ptr<Session> session;
    PanelState panel;
};

// A folder under the system's temporary folder, removed with everything in it.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Writes `size` bytes of a varied pattern; returns the file's path.
    std::string WriteFile(const std::string& name, std::uint64_t size) const;
    // A firmware .img of `size` bytes that image-check accepts, as a set a
    // technician downloads holds one.
    std::string WriteImage(const std::string& name, std::uint64_t size) const;
    std::string WriteText(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path path_;
};

// A boot image with one section of `size` bytes loaded at the start of the
// boot loader's RAM.
std::vector<std::uint8_t> BootImageFilling(std::uint32_t size);

}  // namespace kestrane::bench
