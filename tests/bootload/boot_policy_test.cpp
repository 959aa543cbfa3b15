/*
 * Runs BootUnits against a simulated USB and HID world and checks how many devices start, what the
 * user is told and how long the wait lasts. Make builds the world and has to come before Boot,
 * which hands that world's two backends on. World and wait share pacer_, a virtual clock, so waits
 * of many seconds are measured exactly without real delay.
 */
#include "bootload/boot_policy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "boot_image_builder.h"
#include "support/scratch_folder.h"
#include "sim/sim_world.h"
#include "support/simulated_hardware.h"
#include "support/recording_sink.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;
using sim::Fault;
using sim::FaultKind;

class BootPolicyTest : public ::testing::Test {
protected:
    std::string WriteImage(std::uint32_t entry) {
        const std::string path = folder_.File("cyfxuvc.img");
        testing::WriteBytes(path, testing::BuildBootImage(testing::FirmwareShapedSections(), entry));
        return path;
    }

    void Make(int units, int bootDevices, const std::vector<Fault>& faults = {}) {
        world_ = testing::SimulatedHardware().Units(units).BootDevices(bootDevices).Faults(faults).Build(pacer_);
    }

    BootUnitsOutcome Boot(const std::string& image, std::optional<std::chrono::seconds> wait) {
        return BootUnits(ui_, world_->Usb(), world_->Hid(), pacer_, BootUnitsRequest{image, wait});
    }

    testing::ScratchFolder folder_;
    VirtualPacer pacer_;
    std::unique_ptr<sim::SimWorld> world_;
    testing::RecordingSink ui_;
};

TEST_F(BootPolicyTest, OnePassStartsEveryDeviceAndTheWaitFindsThemAll) {
    Make(1, 3);
    const auto outcome = Boot(WriteImage(testing::kFirmwareShapedEntry), 10s);
    EXPECT_EQ(ui_.log, "\n\rFound 3 devices\n\r");
    EXPECT_EQ(outcome.started, 3);
    EXPECT_TRUE(outcome.allStarted);
    EXPECT_TRUE(outcome.waited);
    EXPECT_TRUE(outcome.unitsCameBack);
    EXPECT_EQ(outcome.units.size(), 4u) << "the unit there before and the three started";
    EXPECT_EQ(pacer_.Elapsed(), 0us) << "the simulated units are back at once";
}

TEST_F(BootPolicyTest, WithoutWaitingNothingIsListed) {
    Make(0, 2);
    const auto outcome = Boot(WriteImage(testing::kFirmwareShapedEntry), std::nullopt);
    EXPECT_EQ(outcome.started, 2);
    EXPECT_FALSE(outcome.waited);
    EXPECT_TRUE(outcome.units.empty());
}

TEST_F(BootPolicyTest, AnImageThatJumpsOutsideBothRamsNeverComesBack) {
    Make(0, 1);
    // Only the entry address is bad here: the download succeeds, the device then hangs, and since
    // no unit appears the wait runs to its full five seconds.
    const auto outcome = Boot(WriteImage(0x10000000), 5s);
    EXPECT_EQ(outcome.started, 1) << "the download itself went through";
    EXPECT_TRUE(world_->BootDevice(0).Hung());
    EXPECT_TRUE(outcome.waited);
    EXPECT_FALSE(outcome.unitsCameBack);
    EXPECT_EQ(pacer_.Elapsed(), 5s) << "the whole wait, on virtual time";
}

TEST_F(BootPolicyTest, AProbeNeverAnsweredCostsTheRequestsTenSeconds) {
    // The first control transfer of device 0 is the probe, so the timeout strikes there: ten
    // seconds pass, the failed line is logged and the device is passed over. Device 1 then starts
    // and is back at once, so the wait adds nothing to those ten seconds.
    Make(0, 2, {Fault{FaultKind::CtrlTimeout, 1, 0}});
    const auto outcome = Boot(WriteImage(testing::kFirmwareShapedEntry), 10s);
    EXPECT_EQ(ui_.log, "\n\rFound 2 devices\n\r\n\rDownload firmware failed .....\n\r");
    EXPECT_EQ(outcome.started, 1);
    EXPECT_FALSE(outcome.allStarted);
    EXPECT_TRUE(outcome.unitsCameBack);
    EXPECT_EQ(pacer_.Elapsed(), 10s);
}

}  // namespace
}  // namespace kestrane
