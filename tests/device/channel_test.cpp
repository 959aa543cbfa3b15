/*
 * Checks how commands are framed, numbered and reported as failed on the command channel, and how
 * a device scan builds the list of units. The channel tests attach simulated units, open the
 * channel, send commands and compare the reports the simulator received byte by byte. Flash
 * commands need an open channel and a sequence begun on it. The scan tests replace the simulator
 * with a backend whose devices and open failures the test sets, then compare the device list, the
 * log, the error boxes and the diagnostics.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "device/command_channel.h"
#include "sim/sim_errors.h"
#include "support/simulated_session.h"

namespace kestrane {
namespace {

using testing::CommandReport;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingSink;

class ChannelTest : public ::testing::Test {
protected:
    // May be called again within a test: the old simulation is replaced as a whole. The raw
    // pointers world and session point into it, so those taken before the call are no longer valid
    // afterwards.
    void Attach(int units, const std::vector<std::string>& faults = {}) {
        sim = std::make_unique<testing::SimulatedSession>(units, faults);
        world = sim->world.get();
        session = sim->session.get();
    }
    CommandChannel& Channel() { return session->channel; }
    std::vector<std::vector<std::uint8_t>> Sent() { return sim->Sent(); }
    RecordingSink& Ui() { return sim->ui; }
    VirtualPacer& Pacer() { return sim->pacer; }

    std::unique_ptr<testing::SimulatedSession> sim;
    sim::SimWorld* world = nullptr;
    Session* session = nullptr;
};

// Each call frames its own command, and those of a flash sequence carry the
// numbers the sequence gives them in turn.
TEST_F(ChannelTest, EachCommandIsFramedAndNumberedByItsCall) {
    Attach(1);
    ASSERT_TRUE(Channel().OpenCommandChannel());
    Result<FlashSequence> sequence = Channel().BeginFlashSequence();
    ASSERT_TRUE(sequence);
    EXPECT_TRUE(sequence->EraseFlashBlock(7));
    EXPECT_TRUE(sequence->SetFlashAddress(0x200100));
    ParameterBlock block{};
    block.fill(0xAB);
    EXPECT_TRUE(sequence->WriteParameterBlock(block));
    // Three bytes are fewer than a full data block; the report must still announce 512 and fill up
    // with zeros.
    const std::vector<std::uint8_t> shortBlock{1, 2, 3};
    EXPECT_TRUE(sequence->WriteFirmwareData(shortBlock));
    EXPECT_TRUE(sequence->WriteImageHeader(0x01020304));
    EXPECT_TRUE(sequence->SendFlashEnd());
    EXPECT_TRUE(Channel().WriteI2C({0x50, 0x04, 0x11}));
    EXPECT_TRUE(Channel().ResetUnit());
    Channel().CloseCommandChannel();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 9u);
    // A report is a zero byte, the sequence number, the command code, a length of two bytes with
    // the high one first, and then the data. Begin, I2C and reset carry the fixed number 0xF0,
    // while the commands of the sequence count from 1.
    EXPECT_EQ(sent[0], CommandReport({0x00, 0xF0, 0x15, 0x00, 0x00}));
    EXPECT_EQ(sent[1], CommandReport({0x00, 0x01, 0x10, 0x00, 0x02, 0x07, 0x01}));
    // Addresses go out with the high byte first: 0x200100 becomes 00 20 01 00.
    EXPECT_EQ(sent[2], CommandReport({0x00, 0x02, 0x12, 0x00, 0x04, 0x00, 0x20, 0x01, 0x00}));
    // The length 0x01 0x24 is 292 bytes. The block is copied in at offset 5, right behind the
    // header.
    std::vector<std::uint8_t> parameters = CommandReport({0x00, 0x03, 0x11, 0x01, 0x24});
    std::copy(block.begin(), block.end(), parameters.begin() + 5);
    EXPECT_EQ(sent[3], parameters);
    EXPECT_EQ(sent[4], CommandReport({0x00, 0x04, 0x11, 0x02, 0x00, 1, 2, 3}));  // the rest zeros
    EXPECT_EQ(sent[5], CommandReport({0x00, 0x05, 0x13, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(sent[6], CommandReport({0x00, 0x06, 0x16, 0x00, 0x00}));
    EXPECT_EQ(sent[7], CommandReport({0x00, 0xF0, 0x19, 0x00, 0x03, 0x50, 0x04, 0x11}));
    EXPECT_EQ(sent[8], CommandReport({0x00, 0xF0, 0xFF, 0x00, 0x00}));
    // Closing the channel must give back every handle to the unit.
    EXPECT_EQ(world->HidUnit(0).OpenHandleCount(), 0);
}

TEST_F(ChannelTest, SequenceNumbersRollFromFifteenToZero) {
    Attach(1);
    ASSERT_TRUE(Channel().OpenCommandChannel());
    Result<FlashSequence> sequence = Channel().BeginFlashSequence();
    ASSERT_TRUE(sequence);
    // Twenty commands take the numbers 1 to 15, then 0 to 4. With the begin report in front that
    // makes 21 reports. The count stays below 16, so it never meets the fixed 0xF0.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(sequence->EraseFlashBlock(7));
    std::vector<int> numbers;
    for (const auto& report : Sent()) numbers.push_back(report.at(1));
    EXPECT_THAT(numbers, ElementsAre(0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4));
}

TEST_F(ChannelTest, FailedFlashBeginLeavesTheSequenceNumber) {
    // The echoes are counted from 1: the first begin, two erases, then the second begin, which is
    // the fourth and fails.
    Attach(1, {"echo-fail:4"});
    ASSERT_TRUE(Channel().OpenCommandChannel());
    Result<FlashSequence> sequence = Channel().BeginFlashSequence();
    ASSERT_TRUE(sequence);
    ASSERT_TRUE(sequence->EraseFlashBlock(7));
    ASSERT_TRUE(sequence->EraseFlashBlock(7));
    const Result<FlashSequence> again = Channel().BeginFlashSequence();
    ASSERT_FALSE(again);
    // The message gives the command code in decimal, so 21 is the begin command 0x15.
    EXPECT_EQ(again.Failure(), (Error{5, "Send command 21 echo back error 5"}));
    ASSERT_TRUE(sequence->SendFlashEnd());
    // The two erases used 1 and 2. The end command gets 3, so the failed begin neither restarted
    // the count nor used up a number.
    EXPECT_EQ(Sent().back().at(1), 3);
    // The channel shows nothing itself: its caller shows what it returns.
    EXPECT_THAT(Ui().errors, IsEmpty());
}

TEST_F(ChannelTest, OpenRefusesWithoutUnitOrSelectionAndClosesNothing) {
    Attach(0);
    const Result<void> none = Channel().OpenCommandChannel();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.Failure().message, "No device found");
    EXPECT_FALSE(Channel().IsOpen());
    // Closing a channel that never opened has to be harmless.
    Channel().CloseCommandChannel();

    Attach(1);
    // Attaching selects the unit, so the list is rebuilt by hand to get one that is listed but not
    // selected.
    session->devices.Clear();
    session->devices.Add("sim:unit-00");  // listed, not selected
    const Result<void> unselected = Channel().OpenCommandChannel();
    ASSERT_FALSE(unselected);
    EXPECT_EQ(unselected.Failure().message, "No device has been selected ");
    // The refusal comes before the unit is opened, so no handle is left behind.
    EXPECT_EQ(world->HidUnit(0).OpenHandleCount(), 0);
}

TEST_F(ChannelTest, FailedSendsNameTheCommandAndTheErrorCode) {
    // Each case gives the fault, the exact message and the time the pacer must have counted by
    // then.
    struct Case {
        const char* fault;
        std::string error;
        std::chrono::milliseconds waited;
    };
    const Case cases[] = {
        {"write-fail:1", "Send command 255 error 5", std::chrono::milliseconds(0)},
        {"echo-fail:1", "Send command 255 echo back error 5", std::chrono::milliseconds(0)},
        {"echo-timeout:1", "Send command 255 echo back error " + std::to_string(sim::kErrorTimedOut),
         std::chrono::milliseconds(10000)},
    };
    for (const Case& c : cases) {
        // A new simulation for each case starts the fault counter and the elapsed time from zero,
        // so the cases do not depend on their order.
        Attach(1, {c.fault});
        ASSERT_TRUE(Channel().OpenCommandChannel());
        // Reset is command 0xFF, shown as 255 in the messages.
        const Result<void> sent = Channel().ResetUnit();
        ASSERT_FALSE(sent) << c.fault;
        EXPECT_EQ(sent.Failure().message, c.error);
        Channel().CloseCommandChannel();
        // A time-out waits the whole limit (in slices that keep a window alive).
        EXPECT_EQ(Pacer().Elapsed(), c.waited) << c.fault;
        EXPECT_EQ(world->HidUnit(0).OpenHandleCount(), 0);
    }
}

TEST_F(ChannelTest, EchoTimeLimitIsSettable) {
    Attach(1, {"echo-timeout:1"});
    Settings settings;
    settings.echoTimeout = std::chrono::milliseconds(250);
    // A second session on the same backend and pacer, differing in its settings; its list starts
    // empty, so the unit is added and selected by hand.
    Session limited(world->Hid(), Ui(), Pacer(), sim->clock, settings);
    limited.devices.Add(sim::SimUnitPath(0));
    limited.devices.Select(0);
    ASSERT_TRUE(limited.channel.OpenCommandChannel());
    EXPECT_FALSE(limited.channel.ReadStatus());
    // The wait may overshoot by part of a slice, hence a range. The upper bound lies far below the
    // 10000 ms default, which shows that the setting was used.
    EXPECT_GE(Pacer().Elapsed(), std::chrono::milliseconds(250));
    EXPECT_LT(Pacer().Elapsed(), std::chrono::milliseconds(1000));
}

// A backend whose enumeration the test writes, for what the simulator does
// not show: foreign devices, several interfaces, an unopenable unit.
class ScriptedHid : public HidBackend {
public:
    HidEnumeration found;
    std::string unopenable;  // refused whatever the access
    std::string unreadable;  // refused for reading alone
    // Attempts are recorded before the path is judged, so refused ones appear here too.
    std::vector<std::string> opened;

    HidEnumeration Enumerate() override { return found; }
    // An unreadable path passes when opened for reading and writing and fails only in the later
    // open for reading, which lets a test break the second step of the scan alone.
    Result<std::unique_ptr<HidStream>> Open(const std::string& path, HidAccess access) override {
        opened.push_back(path);
        if (path == unopenable) return SystemFailure(EACCES, "cannot open " + path);
        if (path == unreadable && access == HidAccess::Read) return SystemFailure(EIO, "cannot open " + path);
        return std::make_unique<NullStream>();
    }
    UnitLockAttempt LockUnit(const std::string&) override { return {}; }

private:
    struct NullStream : HidStream {
        Result<void> Write(std::span<const std::uint8_t>) override { return {}; }
        HidReadResult Read(std::span<std::uint8_t>, std::chrono::milliseconds) override { return {}; }
    };
};

class ScanTest : public ::testing::Test {
protected:
    ScanReport Scan() {
        // Lines are appended, so the text of several scans in one test would add up.
        return ScanDevices(session, [this](std::string_view line) { diagnostics += line; });
    }
    ScriptedHid hid;
    RecordingSink ui;
    VirtualPacer pacer;
    FixedClock clock{0};
    // The session keeps referring to the members above, so it must be declared after them: they
    // are built before it and destroyed after it.
    Session session{hid, ui, pacer, clock};
    std::string diagnostics;
};

TEST_F(ScanTest, ListsSupportedUnitsSortedAndLogsThemInEnumerationOrder) {
    // The vendor alone is not enough: 0x00F7 shares 0x04B4 with the units and is still left out.
    // Two units with the same name and serial both stay, because the path tells them apart.
    hid.found.devices = {{"/dev/hidraw7", 0x04B4, 0x00F9, "Cam", "B2"},
                         {"/dev/hidraw1", 0x046D, 0xC31C, "Keyboard", ""},
                         {"/dev/hidraw3", 0x04B4, 0x00F7, "Other", "X"},
                         {"/dev/hidraw2", 0x04B4, 0x00F8, "Cam", "A1"},
                         {"/dev/hidraw5", 0x04B4, 0x00F8, "Cam", "A1"}};
    ScanReport report = Scan();
    // The list is sorted by path and its first entry is selected, while the log keeps the order in
    // which the devices were found.
    EXPECT_THAT(session.devices.Paths(), ElementsAre("/dev/hidraw2", "/dev/hidraw5", "/dev/hidraw7"));
    EXPECT_EQ(session.devices.Selected(), 0);
    EXPECT_EQ(ui.log, "Cam << B2 >> Connected\r\nCam << A1 >> Connected\r\nCam << A1 >> Connected\r\n");
    EXPECT_EQ(diagnostics, "ERROR_CODE = 0\n\r");
    EXPECT_EQ(report.units.size(), 3u);
    // Foreign devices are judged by the IDs the enumeration gave, never
    // opened; each unit is opened for reading and writing, then for reading.
    EXPECT_THAT(hid.opened, ElementsAre("/dev/hidraw7", "/dev/hidraw7", "/dev/hidraw2", "/dev/hidraw2", "/dev/hidraw5",
                                        "/dev/hidraw5"));
    EXPECT_EQ(ui.shownSelection, 0);
}

TEST_F(ScanTest, NoUnitLeavesTheListEmptyAndStillPrintsTheCode) {
    Scan();
    EXPECT_EQ(session.devices.Count(), 0);
    EXPECT_EQ(session.devices.Selected(), -1);
    EXPECT_EQ(ui.log, "");
    EXPECT_EQ(diagnostics, "ERROR_CODE = 0\n\r");
}

TEST_F(ScanTest, UnitThatCannotBeOpenedForReadingAndWritingIsSkippedAndTheScanGoesOn) {
    hid.found.devices = {{"/dev/hidraw4", 0x04B4, 0x00F8, "Cam", "1"},
                         {"/dev/hidraw2", 0x04B4, 0x00F8, "Cam", "2"},
                         {"/dev/hidraw3", 0x04B4, 0x00F8, "Cam", "3"}};
    // The refused unit is the middle one, so the test also sees that the scan reaches the unit
    // behind it.
    hid.unopenable = "/dev/hidraw2";
    ScanReport report = Scan();
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_THAT(session.devices.Paths(), ElementsAre("/dev/hidraw3", "/dev/hidraw4"));
    EXPECT_EQ(session.devices.Selected(), 0);
    EXPECT_EQ(ui.log, "Cam << 1 >> Connected\r\nCam << 3 >> Connected\r\n");
    EXPECT_EQ(diagnostics, "ERROR_CODE = 0\n\r");
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_EQ(report.skipped[0].path, "/dev/hidraw2");
    EXPECT_EQ(report.skipped[0].error, EACCES);
    // The expected text is built by the same function, as the system's wording for an error code
    // can differ.
    EXPECT_EQ(report.skipped[0].message, SystemFailure(EACCES, "cannot open /dev/hidraw2").message);
    EXPECT_THAT(PermissionHint(report), ::testing::HasSubstr("1 unit was skipped: permission denied"));
}

TEST_F(ScanTest, UnitThatCannotBeOpenedForReadingAloneStopsTheScanWithABox) {
    hid.found.devices = {{"/dev/hidraw4", 0x04B4, 0x00F8, "Cam", "1"},
                         {"/dev/hidraw2", 0x04B4, 0x00F8, "Cam", "2"},
                         {"/dev/hidraw3", 0x04B4, 0x00F8, "Cam", "3"}};
    hid.unreadable = "/dev/hidraw2";
    ScanReport report = Scan();
    EXPECT_THAT(ui.errors, ElementsAre("Device read open error"));
    // A unit enters the list before it is opened for reading, so hidraw2 is listed though it has
    // no Connected line. The scan ends there: hidraw3 is never reached and the closing code is not
    // printed.
    EXPECT_THAT(session.devices.Paths(), ElementsAre("/dev/hidraw2", "/dev/hidraw4"));
    EXPECT_EQ(session.devices.Selected(), 0);
    EXPECT_EQ(ui.log, "Cam << 1 >> Connected\r\n");
    EXPECT_EQ(diagnostics, "");
    EXPECT_EQ(report.openError, EIO);
    EXPECT_TRUE(report.skipped.empty());
    // The hint speaks of skipped units only, and a scan that stopped this way has none.
    EXPECT_EQ(PermissionHint(report), "");
}

TEST_F(ScanTest, ScanDeviceStartsAfreshAndUserSelectionIsLogged) {
    hid.found.devices = {{"/dev/hidraw2", 0x04B4, 0x00F8, "Cam", "1"}, {"/dev/hidraw1", 0x04B4, 0x00F8, "Cam", "2"}};
    ScanDevice(session);
    // The second scan must replace the list and the log of the first; if it added to them there
    // would be four units and four lines.
    ScanDevice(session);
    EXPECT_EQ(session.devices.Count(), 2);
    EXPECT_EQ(ui.log, "Cam << 1 >> Connected\r\nCam << 2 >> Connected\r\n");
    // Index 1 refers to the sorted list, so it means /dev/hidraw2. Only a choice made by the user
    // writes a selection line; the scan's own selection of the first unit does not.
    SelectDeviceByUser(session, 1);
    EXPECT_EQ(session.devices.Selected(), 1);
    EXPECT_EQ(ui.log, "Cam << 1 >> Connected\r\nCam << 2 >> Connected\r\n\n\rDevice #1 has been selected \n\r");
}

}  // namespace
}  // namespace kestrane
