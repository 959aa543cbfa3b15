/*
 * Runs Initialize against USB backends with set-up faults and checks what it logs, what it reports
 * for each device and which devices end up running. Most tests build a simulated world, write an
 * image file into a scratch folder, call Initialize once and then compare the sink, the report and
 * the devices' own request logs. Two small backends stand in where the simulated one is not
 * enough: one loses a device between the count and the opening, the other cannot list or open at
 * all. The image file must be in place before the call, since Initialize gets just its path.
 */
#include "bootload/initialize.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "boot_image_builder.h"
#include "support/scratch_folder.h"
#include "sim/sim_errors.h"
#include "sim/sim_world.h"
#include "support/simulated_hardware.h"
#include "support/recording_sink.h"

namespace kestrane {
namespace {

using sim::Fault;
using sim::FaultKind;
using testing::BuildBootImage;
using testing::Pattern;

constexpr std::uint32_t kRam = sim::kSimRamBase;
const std::string kFoundLine0 = "\n\rFound 0 devices\n\r";
const std::string kFoundLine1 = "\n\rFound 1 devices\n\r";
const std::string kFoundLine2 = "\n\rFound 2 devices\n\r";
// Despite its words, the cases below expect this line for a device that did not answer the probe.
// A download that fails after a good probe shows in the report's loadResult and adds nothing to
// the log.
const std::string kFailedLine = "\n\rDownload firmware failed .....\n\r";

// What the report must say of one device. loadResult stays empty when the probe got no answer,
// because no download was tried.
struct DeviceOutcome {
    bool opened;
    bool answeredProbe;
    std::optional<BootResult> loadResult;
};

struct InitializeCase {
    const char* name;
    int devices;
    std::vector<Fault> faults;
    bool imagePresent;
    std::string log;
    std::vector<DeviceOutcome> outcomes;
    // Checked twice: device by device in the simulated world, and as a sum against the number of
    // HID units.
    std::vector<bool> started;  // per boot device
};

class InitializeTest : public ::testing::Test {
protected:
    void WriteImage() { testing::WriteBytes(imagePath_, testing::FirmwareShapedImage()); }

    // Must be declared before imagePath_, whose initializer asks it for the file's path.
    testing::ScratchFolder folder_;
    std::string imagePath_ = folder_.File("cyfxuvc.img");
};

TEST_F(InitializeTest, LogsTheCountAndEveryDeviceThatDidNotAnswer) {
    const Fault probeStall0{FaultKind::ProbeStall, 0, 0};
    const Fault probeStall1{FaultKind::ProbeStall, 0, 1};
    // The second number of a CtrlFail counts the device's control requests from 1, the third picks
    // the device. Request 1 is the probe, so 2, 3 and 4 are the three attempts to write the first
    // chunk, and the download gives up there.
    const std::vector<Fault> writesFail{
        {FaultKind::CtrlFail, 2, 0}, {FaultKind::CtrlFail, 3, 0}, {FaultKind::CtrlFail, 4, 0}};
    // BootUnplug with 4 and 1 strikes boot device 1 at its fourth request: the probe, the write
    // and read-back of the vector section, then the first write of the code section. The retries
    // cannot succeed either, hence ChunkNotPlaced.
    const std::vector<InitializeCase> cases{
        {"no device", 0, {}, true, kFoundLine0, {}, {}},
        {"one device, loaded", 1, {}, true, kFoundLine1, {{true, true, BootResult::Success}}, {true}},
        {"one device, download fails",
         1,
         writesFail,
         true,
         kFoundLine1,
         {{true, true, BootResult::ChunkNotPlaced}},
         {false}},
        {"one device, not answering", 1, {probeStall0}, true, kFoundLine1 + kFailedLine, {{true, false, {}}}, {false}},
        {"first of two not answering",
         2,
         {probeStall0},
         true,
         kFoundLine2 + kFailedLine,
         {{true, false, {}}, {true, true, BootResult::Success}},
         {false, true}},
        {"image missing",
         2,
         {probeStall1},
         false,
         kFoundLine2 + kFailedLine,
         {{true, true, BootResult::FileUnusable}, {true, false, {}}},
         {false, false}},
        // Each device that starts leaves the boot list and the indices of the
        // others shift; opened by their ports, all of them still start.
        {"three, all started in one pass",
         3,
         {},
         true,
         "\n\rFound 3 devices\n\r",
         {{true, true, BootResult::Success}, {true, true, BootResult::Success}, {true, true, BootResult::Success}},
         {true, true, true}},
        // Pulled out mid-download: that download fails, the others go on.
        {"second of three pulled out mid-download",
         3,
         {Fault{FaultKind::BootUnplug, 4, 1}},
         true,
         "\n\rFound 3 devices\n\r",
         {{true, true, BootResult::Success},
          {true, true, BootResult::ChunkNotPlaced},
          {true, true, BootResult::Success}},
         {true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder lasts for the whole table, so a file written by the case before would spoil
        // "image missing".
        std::filesystem::remove(imagePath_);
        if (c.imagePresent) WriteImage();
        // Declared before the world built with it, so that it is destroyed after it.
        VirtualPacer pacer;
        const auto created = testing::SimulatedHardware().BootDevices(c.devices).Faults(c.faults).Build(pacer);
        auto& world = *created;
        testing::RecordingSink ui;

        const auto report = Initialize(ui, world.Usb(), imagePath_);

        EXPECT_EQ(ui.log, c.log);
        EXPECT_TRUE(ui.errors.empty());
        EXPECT_TRUE(ui.progress.empty());
        EXPECT_EQ(report.deviceCount, c.devices);
        // An ASSERT, because the loop below indexes the report by the expected outcomes.
        ASSERT_EQ(report.devices.size(), c.outcomes.size());
        for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(report.devices[i].index, static_cast<int>(i));
            // The port has to stay right even when earlier devices have left the boot list and
            // shifted the indices.
            EXPECT_EQ(report.devices[i].port, sim::SimBootPort(static_cast<int>(i)));
            EXPECT_EQ(report.devices[i].Opened(), c.outcomes[i].opened);
            EXPECT_EQ(report.devices[i].answeredProbe, c.outcomes[i].answeredProbe);
            EXPECT_EQ(report.devices[i].loadResult, c.outcomes[i].loadResult);
        }
        int started = 0;
        for (std::size_t i = 0; i < c.started.size(); ++i) {
            EXPECT_EQ(world.BootDevice(static_cast<int>(i)).Started(), c.started[i]) << "boot device " << i;
            started += c.started[i] ? 1 : 0;
        }
        // A device that starts comes back as a HID unit, so both counts must match.
        EXPECT_EQ(world.HidUnitCount(), started);
    }
}

// Pulls boot-mode device 1 out right after the count was taken.
class PullOutAfterCount final : public UsbBackend {
public:
    PullOutAfterCount(UsbBackend& inner, sim::SimBootDevice& victim) : inner_(inner), victim_(victim) {}
    Result<std::vector<UsbPortPath>> EnumerateBootDevices() override {
        // The list is taken before the victim's request sets off the unplug. In the other order
        // the device would be missing from the count, and the test would not reach the failed
        // opening.
        auto ports = inner_.EnumerateBootDevices();
        std::vector<std::uint8_t> none;
        static_cast<void>(
            victim_.Control(UsbSetup{0xC0, 0xA0, 0, 0, 1}, none));  // its boot-unplug:1 fault strikes here
        return ports;
    }
    Result<std::unique_ptr<UsbDevice>> OpenBootDevice(const UsbPortPath& port) override {
        return inner_.OpenBootDevice(port);
    }

private:
    // Both are borrowed and must outlive this wrapper.
    UsbBackend& inner_;
    sim::SimBootDevice& victim_;
};

TEST_F(InitializeTest, ADeviceGoneSinceTheCountIsSkippedSilently) {
    WriteImage();
    VirtualPacer pacer;
    const auto world =
        testing::SimulatedHardware().BootDevices(3).Faults({Fault{FaultKind::BootUnplug, 1, 1}}).Build(pacer);
    PullOutAfterCount usb(world->Usb(), world->BootDevice(1));
    testing::RecordingSink ui;

    // Goes through the wrapper rather than world->Usb(), so the unplug falls inside the call.
    const auto report = Initialize(ui, usb, imagePath_);

    EXPECT_EQ(ui.log, "\n\rFound 3 devices\n\r");
    ASSERT_EQ(report.devices.size(), 3u);
    EXPECT_EQ(report.devices[1].openError->code, sim::kErrorNoDevice);
    // A device that vanished is nothing the user can act on, so it gives no hint, though the
    // report keeps its error.
    EXPECT_EQ(InitializeHint(report), "");
    EXPECT_TRUE(world->BootDevice(0).Started());
    EXPECT_TRUE(world->BootDevice(2).Started());
    EXPECT_EQ(world->HidUnitCount(), 2);
}

// A USB library that did not start, or devices the user may not open, as
// the system's backend gives them.
class FailingUsb final : public UsbBackend {
public:
    // When set, listing fails with this error and devices has no effect. Otherwise listing gives
    // that many ports, and opening any of them fails with openError.
    std::optional<Error> listFailure;
    int devices = 0;
    int openError = 0;

    Result<std::vector<UsbPortPath>> EnumerateBootDevices() override {
        if (listFailure) return *listFailure;
        std::vector<UsbPortPath> ports;
        for (int i = 0; i < devices; ++i) ports.push_back(sim::SimBootPort(i));
        return ports;
    }
    Result<std::unique_ptr<UsbDevice>> OpenBootDevice(const UsbPortPath& port) override {
        return SystemFailure(openError, "cannot open the boot-mode device in port " + port.Text());
    }
};

// EACCES and EPERM must lead to the same permission hint, with the number of skipped units in it
// and the right singular or plural. ENODEV gives none.
TEST_F(InitializeTest, WhatCouldNotBeListedOrOpenedIsReportedWithItsReason) {
    const Error notStarted = SystemFailure(EIO, "libusb could not start");
    const struct {
        const char* name;
        std::optional<Error> listFailure;
        int devices;
        int openError;
        std::string hintPart;  // empty: no hint
    } cases[] = {
        {"the library did not start", notStarted, 0, 0, "Boot-mode devices cannot be listed: libusb could not start"},
        {"no permission", std::nullopt, 2, EACCES, "2 boot-mode units were skipped: permission denied"},
        {"not permitted", std::nullopt, 1, EPERM, "1 boot-mode unit was skipped: permission denied"},
        {"gone since the count", std::nullopt, 1, ENODEV, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FailingUsb usb;
        usb.listFailure = c.listFailure;
        usb.devices = c.devices;
        usb.openError = c.openError;
        testing::RecordingSink ui;

        const auto report = Initialize(ui, usb, imagePath_);

        // Without a list there is no count to log, so the "Found" line is missing altogether
        // rather than saying 0.
        EXPECT_EQ(ui.log, c.listFailure ? "" : "\n\rFound " + std::to_string(c.devices) + " devices\n\r");
        EXPECT_TRUE(ui.errors.empty()) << "the window shows no new box";
        EXPECT_EQ(report.listError, c.listFailure);
        ASSERT_EQ(report.devices.size(), static_cast<std::size_t>(c.devices));
        for (const InitializeDeviceReport& device : report.devices) {
            // Stops the test before openError is dereferenced below; it holds a value when the
            // opening failed.
            ASSERT_FALSE(device.Opened());
            EXPECT_EQ(device.openError->code, c.openError);
            // A match at position 0 makes this a test of how the message begins; the rest of the
            // port is left open.
            EXPECT_EQ(device.openError->message.rfind("cannot open the boot-mode device in port 1-", 0), 0u);
        }
        if (c.hintPart.empty()) {
            EXPECT_EQ(InitializeHint(report), "");
        } else {
            EXPECT_NE(InitializeHint(report).find(c.hintPart), std::string::npos) << InitializeHint(report);
        }
    }
}

TEST_F(InitializeTest, DeviceThatDoesNotAnswerGetsOnlyTheProbe) {
    WriteImage();
    VirtualPacer pacer;
    const auto world =
        testing::SimulatedHardware().BootDevices(2).Faults({Fault{FaultKind::ProbeStall, 0, 0}}).Build(pacer);
    testing::RecordingSink ui;

    Initialize(ui, world->Usb(), imagePath_);

    const auto first = world->BootDevice(0).ControlLog();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].setup.requestType, 0xC0);
    EXPECT_EQ(first[0].setup.length, 1);
    EXPECT_FALSE(first[0].ok);
    // The second: probe, five chunks (vectors, 2048 + 2048 + 904, 512)
    // written and read back, entry request.
    const auto second = world->BootDevice(1).ControlLog();
    // One probe, five chunks with two requests each, and the entry request: 1 + 5 * 2 + 1 = 12.
    ASSERT_EQ(second.size(), 12u);
    EXPECT_EQ(second[0].setup.requestType, 0xC0);
    // The address travels in two halves, the low 16 bits in value and the high 16 in index, so the
    // vector section's 0x00000100 gives 0x0100 and 0.
    EXPECT_EQ(second[1].setup.value, 0x0100);
    EXPECT_EQ(second[1].setup.index, 0x0000);
    // Zero length is what marks the entry request; it carries an address and no data.
    EXPECT_EQ(second[11].setup.length, 0);
    EXPECT_EQ(world->BootDevice(1).EntryAddress(), kRam);
    const std::vector<std::uint8_t> vectors = world->BootDevice(1).MemoryBytes(kItcmBase + 0x100, 256);
    EXPECT_TRUE(std::ranges::equal(vectors, Pattern(256, 3))) << "the vector section landed in the I-TCM";
}

}  // namespace
}  // namespace kestrane

namespace kestrane {
namespace {

// A device that is locked elsewhere is reported as busy and told to the user, while the next one
// is still loaded.
TEST(InitializeInUse, ADeviceAnotherProgramHoldsIsNamedInABoxAndGetsNothing) {
    const testing::ScratchFolder folder;
    const std::string imagePath = folder.File("cyfxuvc.img");
    testing::WriteBytes(imagePath, testing::BuildBootImage({{kRam, Pattern(3000)}}, kRam));
    VirtualPacer pacer;
    const auto created = testing::SimulatedHardware().BootDevices(2).Build(pacer);
    auto& world = *created;
    // Plays the other program. The attempt is kept in a variable to the end of the test, past the
    // call to Initialize.
    const UnitLockAttempt other = world.LockBootDevice(0);
    ASSERT_EQ(other.status, UnitLockAttempt::Status::Locked);
    testing::RecordingSink ui;

    const auto report = Initialize(ui, world.Usb(), imagePath);

    ASSERT_EQ(report.devices.size(), 2u);
    EXPECT_TRUE(report.devices[0].busy);
    EXPECT_FALSE(report.devices[0].answeredProbe);
    EXPECT_EQ(report.devices[1].loadResult, BootResult::Success);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0].rfind("Boot-mode device 0 (port ", 0), 0u) << ui.errors[0];
    // The busy device was not probed, so unlike one that stays silent it adds no failure line.
    EXPECT_EQ(ui.log, kFoundLine2);
    // Empty means not even the probe was sent, which could disturb the program that holds the
    // device.
    EXPECT_TRUE(world.BootDevice(0).ControlLog().empty());
    EXPECT_TRUE(world.BootDevice(1).Started());
}

}  // namespace
}  // namespace kestrane
