/*
 * Checks that a batch programs the same firmware set and parameters into several simulated units
 * and that trouble with one unit stays with that unit. The fixture writes the files and the tests
 * put their paths on the panel, run VolumeDownload or ParallelBatch, and read flash, resets and
 * received reports back from the simulator. With one job the events go to the session's own sink;
 * with more, each unit gets a sink from a factory. Several tests compare the two ways, which must
 * show the same events and send the same reports.
 */
#include "firmware/batch.h"
#include "protocol/flash_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "firmware/parallel_batch.h"
#include "unit_commands/unit_commands.h"
#include "firmware_fixture.h"

namespace kestrane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Command codes as they stand in a report: one opens a flash sequence, the other resets the unit.
constexpr std::uint8_t kBegin = 0x15, kReset = 0xFF;

int Count(const std::vector<Report>& reports, std::uint8_t code) {
    return static_cast<int>(
        std::count_if(reports.begin(), reports.end(), [&](const Report& r) { return Code(r) == code; }));
}

// Passes everything on to a recorder the test keeps after the unit is done.
class ForwardingSink final : public EventSink {
public:
    // The target is only borrowed and must outlive this sink. The batch owns the sink and may
    // destroy it as soon as its unit is done, while the recorder stays with the test.
    explicit ForwardingSink(RecordingSink& target) : target_(target) {}
    void Notify(OperationEvent event) override { target_.Notify(std::move(event)); }
    void Acknowledge(const FailureBox& failure) override { target_.Acknowledge(failure); }

private:
    RecordingSink& target_;
};

class BatchTest : public ::testing::Test {
protected:
    // Files of the set, in a folder of the test; the units' session chooses them.
    void ChooseFiles(SimulatedUnits& units) {
        units.panel.firmware.imgPath = folder.File("fw.img");
        units.panel.firmware.bitPath = folder.File("fw.bit");
    }
    void SetUp() override {
        WriteBytes(folder.File("fw.img"), img);
        WriteBytes(folder.File("fw.bit"), bit);
    }
    // Expects simulated units that have been through exactly one batch: a second run would double
    // the resets and the begin commands counted here.
    void ExpectProgrammed(SimulatedUnits& units, int unit) {
        sim::SimUnit& sim = units.world->HidUnit(unit);
        EXPECT_EQ(sim.FlashRange(kFirmwareSetLayout.img.flashAddress, img.size()), img) << "unit " << unit;
        EXPECT_EQ(sim.FlashRange(kFirmwareSetLayout.bit.flashAddress, bit.size()), bit) << "unit " << unit;
        // The parameters are compared with the panel's block, as they come from there and not from
        // a file of the set.
        EXPECT_EQ(sim.FlashRange(kParameterFlashAddress, kParameterBlockSize),
                  std::vector<std::uint8_t>(units.panel.parameterBlock.begin(), units.panel.parameterBlock.end()))
            << "unit " << unit;
        EXPECT_EQ(sim.ResetCount(), 1) << "unit " << unit;
        EXPECT_TRUE(sim.Violations().empty()) << "unit " << unit;
        // Each step opens the unit for itself, so a handle left open by one of them would show
        // here.
        EXPECT_EQ(sim.OpenHandleCount(), 0) << "unit " << unit;
        const auto reports = sim.ReceivedReports();
        // .img, .bit, the parameter write of Download Firmware and the second one.
        EXPECT_EQ(Count(reports, kBegin), 4) << "unit " << unit;
        EXPECT_EQ(Count(reports, kReset), 1) << "unit " << unit;
        // The reset must be the last report; anything sent after it would reach a unit that is
        // already restarting.
        EXPECT_EQ(Code(reports.back()), kReset) << "unit " << unit;
    }

    ScratchFolder folder;
    // Neither size is a multiple of the 512-byte data block: 2345 is 4 blocks and 297 bytes, 5432
    // is 10 blocks and 312 bytes. So the last block of each file is a partial one. The two
    // patterns differ, which makes swapped files show up.
    const std::vector<std::uint8_t> img = Pattern(2345, 11);
    const std::vector<std::uint8_t> bit = Pattern(5432, 22);
};

// One combination of missing preconditions, with the boxes and the log text it must produce.
struct RefusalCase {
    const char* name;
    int units;
    bool parametersLoaded;
    bool img;
    bool bit;
    std::vector<std::string> errors;
    std::string log;
};

class VolumeDownloadRefusalTest : public BatchTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(VolumeDownloadRefusalTest, OnlyTheFirstFailingCheckIsReportedAndNothingIsSent) {
    const RefusalCase& c = GetParam();
    // The checks must give the same result whether the batch runs in turn or in parallel.
    for (int jobs : {1, 3}) {
        SimulatedUnits units(c.units);
        units.panel.parametersLoaded = c.parametersLoaded;
        if (c.img) units.panel.firmware.imgPath = folder.File("fw.img");
        if (c.bit) units.panel.firmware.bitPath = folder.File("fw.bit");
        // A refused batch must stop before it asks for a sink, since a caller may open a log or a
        // window for each one.
        bool factoryCalled = false;
        const BatchReport report =
            ParallelBatch(*units.session, units.panel, units.controls, jobs, [&](int, const std::string&) {
                factoryCalled = true;
                return std::make_unique<RecordingSink>();
            });
        EXPECT_FALSE(report.started);
        EXPECT_FALSE(report.outcome.Ok());
        // No entries at all, rather than entries marked as failed: the batch never started.
        EXPECT_TRUE(report.units.empty());
        EXPECT_EQ(units.ui.errors, c.errors) << "jobs " << jobs;
        EXPECT_EQ(units.ui.log, c.log) << "jobs " << jobs;
        EXPECT_FALSE(factoryCalled);
        for (int i = 0; i < c.units; ++i) EXPECT_TRUE(units.Sent(i).empty());
    }
}

// The order of the checks shows in the first case, where units and parameters are both missing and
// only the units are reported. Missing parameters give a log line instead of a box. One missing
// path is refused just like two.
INSTANTIATE_TEST_SUITE_P(
    Checks, VolumeDownloadRefusalTest,
    ::testing::Values(
        RefusalCase{"NoUnitsNoParameters", 0, false, true, true, {"No Device has been found "}, ""},
        RefusalCase{"ParametersNotLoaded", 2, false, true, true, {}, "Parameters has not been loaded\r\n"},
        RefusalCase{"NoFiles", 2, true, false, false, {"No Firmware files has been selected to be downloaded "}, ""},
        RefusalCase{"NoBitPath", 1, true, true, false, {"No Firmware files has been selected to be downloaded "}, ""},
        RefusalCase{"NoImgPath", 1, true, false, true, {"No Firmware files has been selected to be downloaded "}, ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(BatchTest, TwoUnitsAreEachProgrammedWithTheLogClearedBeforeEach) {
    SimulatedUnits units(2);
    ChooseFiles(units);

    const BatchReport report = VolumeDownload(*units.session, units.panel, units.controls);

    EXPECT_TRUE(report.started);
    EXPECT_TRUE(report.outcome.Ok());
    ASSERT_EQ(report.units.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // Entries stand in the order of the device list, so position, index and path must agree.
        EXPECT_EQ(report.units[static_cast<std::size_t>(i)].index, i);
        EXPECT_EQ(report.units[static_cast<std::size_t>(i)].path, sim::SimUnitPath(i));
        EXPECT_TRUE(report.units[static_cast<std::size_t>(i)].Succeeded());
        ExpectProgrammed(units, i);
    }
    const auto& events = units.ui.events;
    EXPECT_EQ(std::count(events.begin(), events.end(), "clear"), 2);
    // Finds where the second unit starts. The event just before it must be the clearing, so that
    // the selection line itself survives in the log.
    const auto second = std::find(events.begin(), events.end(), "log:Device #1 has been selected\r\n");
    ASSERT_NE(second, events.end());
    EXPECT_EQ(*(second - 1), "clear");
    EXPECT_EQ(events.front(), "clear");
    EXPECT_EQ(events[1], "log:Device #0 has been selected\r\n");
    // The log holds only the last unit's lines; no selection line of a person's choice.
    EXPECT_THAT(units.ui.log, StartsWith("Device #1 has been selected\r\n\n\rErasing blocks"));
    EXPECT_THAT(units.ui.log, ::testing::Not(HasSubstr("Device #0")));
    // The batch moves the session's selection along and leaves it on the last unit.
    EXPECT_EQ(units.session->devices.Selected(), 1);
    EXPECT_EQ(units.ui.shownSelection, 1);
    EXPECT_TRUE(units.ui.errors.empty());
}

TEST_F(BatchTest, AUnitThatCannotBeOpenedShowsItsBoxesAndTheNextUnitIsStillProgrammed) {
    SimulatedUnits units(2);
    ChooseFiles(units);
    // Unplugged after the list was made, so the unit is still listed and fails only when the batch
    // tries to open it.
    units.world->HidUnit(0).Unplug();

    const BatchReport report = VolumeDownload(*units.session, units.panel, units.controls);

    EXPECT_FALSE(report.outcome.Ok());
    ASSERT_EQ(report.units.size(), 2u);
    EXPECT_FALSE(report.units[0].Succeeded());
    EXPECT_TRUE(report.units[1].Succeeded());
    // Two files, two parameter writes and the reset each fail to open.
    EXPECT_EQ(units.ui.errors.size(), 5u);
    ExpectProgrammed(units, 1);
}

// Keeps one recorder for each unit beyond the life of the batch and hands out sinks that forward
// to them.
class RecordingFactory {
public:
    // The vector gets its full size here and never grows, so the references held by the sinks stay
    // valid.
    explicit RecordingFactory(int units) : recorders_(static_cast<std::size_t>(units)) {}
    UnitSinkFactory Factory() {
        // The function captures this object, which therefore has to outlive the batch.
        return [this](int index, const std::string& path) -> std::unique_ptr<EventSink> {
            // Units may ask for their sinks from several threads at once, and adding to paths must
            // not overlap. The paths stand in the order of the calls, not of the units.
            std::lock_guard lock(mutex_);
            paths.emplace_back(path);
            // The checked access makes an index outside the batch throw instead of reaching past
            // the recorders.
            return std::make_unique<ForwardingSink>(recorders_.at(static_cast<std::size_t>(index)));
        };
    }
    RecordingSink& Unit(int index) { return recorders_.at(static_cast<std::size_t>(index)); }
    std::vector<std::string> paths;

private:
    std::mutex mutex_;
    std::vector<RecordingSink> recorders_;
};

TEST_F(BatchTest, ParallelBatchProgramsFourUnitsEachOnItsOwnSink) {
    SimulatedUnits units(4);
    ChooseFiles(units);
    RecordingFactory recorders(4);

    // As many jobs as units, so all four can be in work at the same time.
    const BatchReport report = ParallelBatch(*units.session, units.panel, units.controls, 4, recorders.Factory());

    EXPECT_TRUE(report.outcome.Ok());
    ASSERT_EQ(report.units.size(), 4u);
    EXPECT_EQ(recorders.paths.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(report.units[static_cast<std::size_t>(i)].Succeeded()) << i;
        ExpectProgrammed(units, i);
        EXPECT_THAT(recorders.Unit(i).log, StartsWith("Device #" + std::to_string(i) + " has been selected\r\n"));
        EXPECT_TRUE(recorders.Unit(i).errors.empty());
    }
    // The shared sink must stay silent, or lines of different units would mix there.
    EXPECT_TRUE(units.ui.log.empty());
    // The session ends with the last unit selected, as after a batch that runs in turn.
    EXPECT_EQ(units.session->devices.Selected(), 3);
}

TEST_F(BatchTest, ParallelUnitsSeeExactlyWhatTheSequentialBatchShowsForTheirEntry) {
    SimulatedUnits sequential(3);
    ChooseFiles(sequential);
    VolumeDownload(*sequential.session, sequential.panel, sequential.controls);
    // The sequential events, cut at each clearing of the log.
    std::vector<std::vector<std::string>> entries;
    for (const std::string& event : sequential.ui.events) {
        // The clearing opens a new entry and is also stored as its first event. This relies on the
        // first event of all being a clearing, for otherwise there would be no entry to add to.
        if (event == "clear") entries.emplace_back();
        entries.back().push_back(event);
    }
    ASSERT_EQ(entries.size(), 3u);

    SimulatedUnits parallel(3);
    ChooseFiles(parallel);
    RecordingFactory recorders(3);
    ParallelBatch(*parallel.session, parallel.panel, parallel.controls, 3, recorders.Factory());

    for (int i = 0; i < 3; ++i) {
        // The recorder's events must therefore begin with a clearing of their own, although each
        // unit here has a log to itself.
        EXPECT_EQ(recorders.Unit(i).events, entries[static_cast<std::size_t>(i)]) << "unit " << i;
        // Not only the display but also the reports sent must be the same, byte for byte.
        EXPECT_EQ(parallel.Sent(i), sequential.Sent(i)) << "unit " << i;
    }
}

TEST_F(BatchTest, OneJobIsVolumeDownloadItself) {
    SimulatedUnits viaVolume(2);
    ChooseFiles(viaVolume);
    // The reference run, on its own simulation so that neither run finds flash the other has
    // written.
    const BatchReport expected = VolumeDownload(*viaVolume.session, viaVolume.panel, viaVolume.controls);

    SimulatedUnits viaParallel(2);
    ChooseFiles(viaParallel);
    bool factoryCalled = false;
    const BatchReport report = ParallelBatch(*viaParallel.session, viaParallel.panel, viaParallel.controls, 1,
                                             [&](int, const std::string&) -> std::unique_ptr<EventSink> {
                                                 factoryCalled = true;
                                                 return std::make_unique<RecordingSink>();
                                             });

    // With one job the given factory is ignored and everything shows on the session's sink.
    EXPECT_FALSE(factoryCalled);
    // The events are compared as a sequence, so the order of log lines, clearings and selections
    // counts too.
    EXPECT_EQ(viaParallel.ui.events, viaVolume.ui.events);
    EXPECT_EQ(viaParallel.ui.log, viaVolume.ui.log);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(viaParallel.Sent(i), viaVolume.Sent(i));
    EXPECT_EQ(report.outcome.Ok(), expected.outcome.Ok());
    EXPECT_EQ(report.outcome.Done(), expected.outcome.Done());
    EXPECT_EQ(report.units.size(), expected.units.size());
}

TEST_F(BatchTest, AFailingUnitInAParallelBatchFailsOnlyItselfAndTheOutcome) {
    // Unit 2's fifth report write is the .img's first data block.
    SimulatedUnits units(4, {sim::Fault{sim::FaultKind::WriteFail, 5, 2}});
    ChooseFiles(units);
    RecordingFactory recorders(4);

    // Eight jobs for four units: a limit above the number of units must do no harm.
    const BatchReport report = ParallelBatch(*units.session, units.panel, units.controls, 8, recorders.Factory());

    EXPECT_FALSE(report.outcome.Ok());
    for (int i = 0; i < 4; ++i) {
        // Only unit 2 may fail; the other three must be complete in flash, parameters and reset.
        EXPECT_EQ(report.units[static_cast<std::size_t>(i)].Succeeded(), i != 2) << i;
        if (i != 2) ExpectProgrammed(units, i);
    }
    // A failed file does not end the work on its unit: the separate parameter write and the reset
    // still run and succeed. The three results are kept apart, and one failure is enough to fail
    // the unit.
    EXPECT_FALSE(report.units[2].firmware.Ok());
    EXPECT_TRUE(report.units[2].parameters.Ok());
    EXPECT_TRUE(report.units[2].reset.Ok());
    EXPECT_THAT(recorders.Unit(2).errors, ::testing::Contains("Write data 512 error"));
}

// The state a unit of a batch or a station works with comes from one call;
// nothing of the shared session's is left behind on the way.
TEST(SessionForUnit, KeepsThePortsSettingsAndListWithAChannelOfItsOwn) {
    SimulatedUnits units(2);
    Settings settings;
    // Unusual values, so that a session built with default settings could not pass the comparison
    // below.
    settings.echoTimeout = std::chrono::milliseconds{1234};
    settings.blockPause = std::chrono::microseconds{77};
    settings.unitWait = std::chrono::milliseconds{5678};
    // A pacer different from the one for the other pauses, so the test notices if the two are
    // mixed up on the way.
    VirtualPacer waits;
    Session shared(units.world->Hid(), units.ui, units.pacer, units.clock, settings, &waits);
    shared.devices = units.session->devices;
    // The second unit is chosen because a selection that fell back to the first would otherwise go
    // unnoticed.
    shared.devices.Select(1);

    RecordingSink person;
    const std::unique_ptr<Session> unit = shared.ForUnit(person);
    // Addresses are compared, as the new session must use the very same objects and not equal
    // copies. Only the sink is another one.
    EXPECT_EQ(&unit->hid, &shared.hid);
    EXPECT_EQ(&unit->pacer, &shared.pacer);
    EXPECT_EQ(&unit->clock, &shared.clock);
    EXPECT_EQ(&unit->waitPacer, &waits);
    EXPECT_EQ(&unit->events, &person);
    EXPECT_EQ(unit->settings.echoTimeout, settings.echoTimeout);
    EXPECT_EQ(unit->settings.blockPause, settings.blockPause);
    EXPECT_EQ(unit->settings.unitWait, settings.unitWait);
    EXPECT_EQ(unit->devices.Paths(), shared.devices.Paths());
    EXPECT_EQ(unit->devices.Selected(), 1);

    // A real command shows that the new session's channel follows its own list: the reset reaches
    // unit 1 and leaves unit 0 alone.
    EXPECT_TRUE(Reset(*unit).Ok());
    EXPECT_EQ(units.world->HidUnit(1).ResetCount(), 1);
    EXPECT_EQ(units.world->HidUnit(0).ResetCount(), 0);
}

}  // namespace
}  // namespace kestrane::testing

namespace kestrane::testing {
namespace {

TEST_F(BatchTest, AUnitInUseIsRecordedBusyAndLeftAloneWhileTheOthersAreProgrammed) {
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        // New units for each round, because the flash, resets and reports of the first round would
        // spoil the counts of the second.
        SimulatedUnits units(3);
        ChooseFiles(units);
        // Stands for another program using unit 1. The lock lasts as long as this variable, so it
        // covers the whole batch and ends with the round.
        const UnitLockAttempt other = units.world->HidUnit(1).Lock();
        ASSERT_EQ(other.status, UnitLockAttempt::Status::Locked);
        RecordingFactory recorders(3);

        const BatchReport report =
            ParallelBatch(*units.session, units.panel, units.controls, jobs, recorders.Factory());

        // A busy unit counts against the outcome even though the other two were programmed.
        EXPECT_FALSE(report.outcome.Ok());
        ASSERT_EQ(report.units.size(), 3u);
        EXPECT_FALSE(report.units[0].busy);
        EXPECT_TRUE(report.units[1].busy);
        EXPECT_FALSE(report.units[2].busy);
        ExpectProgrammed(units, 0);
        ExpectProgrammed(units, 2);
        // The lock is tried before the first command, so the unit receives no report at all, not
        // even a reset.
        EXPECT_TRUE(units.Sent(1).empty());
        // One job shows the box on the session's sink, several show it on the unit's own. It must
        // be a single box: the unit is given up as a whole, not once for each step.
        const std::vector<std::string>& errors = jobs == 1 ? units.ui.errors : recorders.Unit(1).errors;
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_THAT(errors[0], StartsWith("sim:unit-01 is in use by "));
    }
}

}  // namespace
}  // namespace kestrane::testing
