#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/pacer.h"
#include "device/session.h"
#include "params/panel_state.h"
#include "params/parameter_set.h"
#include "sim/sim_world.h"
#include "support/recording_operator.h"

namespace kestrane::testing {

// Virtual time that several batch workers may add to at once.
class SharedVirtualPacer final : public Pacer {
public:
    void Pause(std::chrono::microseconds duration) override { elapsed_ += duration.count(); }
    std::chrono::nanoseconds Now() override { return std::chrono::microseconds(elapsed_.load()); }
    std::int64_t ElapsedMicroseconds() const { return elapsed_; }

private:
    std::atomic<std::int64_t> elapsed_{0};
};

// A folder of its own for each test, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name) {
            if (c == '/') c = '-';
        }
        path_ = std::filesystem::temp_directory_path() / ("kestrane-firmware-" + name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Bytes that differ from block to block and from the erased 0xFF, so a
// misplaced or repeated block shows.
inline std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed = 0) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7 + (i >> 9) * 13 + seed) % 251);
    }
    return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

using Report = std::vector<std::uint8_t>;

inline std::uint8_t Argument(const Report& r) { return r.at(1); }
inline std::uint8_t Code(const Report& r) { return r.at(2); }
inline std::uint8_t SubCode(const Report& r) { return r.at(3); }

// Simulated units, each one's session and recorder; every unit listed.
class SimulatedUnits {
public:
    explicit SimulatedUnits(int units, std::vector<sim::Fault> faults = {}, std::string stateDir = {}) {
        sim::SimOptions options;
        options.hidUnits = units;
        options.faults = std::move(faults);
        options.stateDir = std::move(stateDir);
        auto created = sim::SimWorld::Create(options, pacer);
        if (!created.world) ADD_FAILURE() << created.error;
        world = std::move(created.world);
        session = std::make_unique<Session>(world->Hid(), ui, pacer, clock);
        for (int i = 0; i < units; ++i) session->devices.Add(sim::SimUnitPath(i));
        if (units > 0) session->devices.Select(0);
        panel.parametersLoaded = true;
    }

    std::vector<Report> Reports(int unit = 0) { return world->HidUnit(unit).ReceivedReports(); }
    std::vector<std::uint8_t> Flash(int unit, std::uint32_t address, std::size_t length) {
        return world->HidUnit(unit).FlashRange(address, length);
    }

    SharedVirtualPacer pacer;
    FixedClock clock{1'765'000'000};
    RecordingOperator ui;
    std::unique_ptr<sim::SimWorld> world;
    std::unique_ptr<Session> session;
    PanelState panel;
    ParameterSet controls;  // every edit empty: every check passes
};

}  // namespace kestrane::testing
