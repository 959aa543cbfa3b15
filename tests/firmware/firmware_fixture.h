#pragma once

#include <gtest/gtest.h>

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
#include "support/simulated_session.h"

namespace kestrane::testing {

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

// Simulated units, each one's session and recorder; every unit listed, a
// parameter file loaded.
class SimulatedUnits : public SimulatedSession {
public:
    explicit SimulatedUnits(int units, const std::vector<sim::Fault>& faults = {}, std::string stateDir = {})
        : SimulatedSession(SimulatedHardware().Units(units).Faults(faults).StateFolder(std::move(stateDir)),
                           Listing::Listed, 1'765'000'000) {
        panel.parametersLoaded = true;
    }

    std::vector<std::uint8_t> Flash(int unit, std::uint32_t address, std::size_t length) {
        return world->HidUnit(unit).FlashRange(address, length);
    }

    PanelState panel;
    ParameterSet controls;  // every edit empty: every check passes
};

}  // namespace kestrane::testing
