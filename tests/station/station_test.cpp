// The production station on simulated units and virtual time: every
// scenario runs the real core against the simulator, with units plugged in
// and pulled out on a schedule, and is judged by the record file it leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "base/timeline.h"
#include "bootload/boot_image_builder.h"
#include "cli/cli_runner.h"
#include "sim/sim_hotplug.h"
#include "sim/sim_world.h"
#include "support/simulated_hardware.h"
#include "support/test_files.h"
#include "station/core_steps.h"
#include "station/record_file.h"
#include "station/record_summary.h"
#include "station/run_figures.h"
#include "station/sha256.h"
#include "station/station.h"
#include "station/utc_time.h"
#include "support/code_pages.h"

namespace kestrane::station {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Pattern;
using testing::WriteBytes;

// Changed replaces the last snapshot on each call, so a state that passes during a run would be
// lost; percents and busyDetails therefore gather across calls. Nothing is cleared between runs: a
// test that calls Run twice on one fixture finds the events of both in the same lists.
class RecordingObserver final : public StationObserver {
public:
    void Changed(const std::vector<SlotView>& slots, const StationTotals& totals) override {
        lastSlots = slots;
        lastTotals = totals;
        for (const SlotView& slot : slots) {
            // A negative percent means the slot has no figure to show. It is left out so that the
            // check for figures going back compares real figures alone.
            if (slot.percent >= 0) percents[slot.slot].push_back({slot.step, slot.percent});
            if (slot.state == SlotView::State::Busy) busyDetails.insert(slot.detail);
        }
    }
    void Happened(const StationEvent& event) override {
        // An event that belongs to no slot leaves that part empty, so its line has two spaces in a
        // row, as in "stopping  taking no new units". Expected strings must keep both.
        events.push_back(std::string(StationEventName(event.kind)) + " " + event.slot + " " + event.text);
        // The whole event is kept as well, because the text line above drops the time, the serial
        // and the programmed-again flag.
        told.push_back(event);
    }
    struct Shown {
        std::string step;
        int percent = 0;
    };
    std::map<std::string, std::vector<Shown>> percents;  // by slot, every figure shown
    std::vector<std::string> events;
    std::vector<StationEvent> told;
    std::set<std::string> busyDetails;
    std::vector<SlotView> lastSlots;
    StationTotals lastTotals;
};

// With once set, a run ends by itself after an idle spell. Scenarios that replace the settings
// with {} schedule stop requests to end the run instead.
StationSettings OnceSettings() {
    StationSettings settings;
    settings.once = true;
    return settings;
}

// One scenario, written with designated initializers. These must follow the order of declaration,
// so moving a field breaks the scenarios that name it out of order, and a constructor would stop
// Bench from being an aggregate.
struct Bench {
    int units = 0;
    int bootDevices = 0;
    // A fault is a kind and the number of the report it strikes, with the unit's index after "@".
    // "write-fail:5@1" fails the 5th report of unit 1, which is SIM01 at port 2-2. The scenarios
    // that leave out the index have a single unit.
    std::vector<std::string> faults{};
    // Milliseconds, serial and port: "20:unit=LATE1@1-7" plugs LATE1 in at port 1-7 after 20 ms of
    // virtual time.
    std::vector<std::string> plugs{};    // --sim-plug
    // Milliseconds and port: "30@2-1" pulls whatever sits at port 2-1 after 30 ms.
    std::vector<std::string> unplugs{};  // --sim-unplug
    StationSettings settings = OnceSettings();
    // Stop requests at these virtual times.
    std::vector<std::chrono::milliseconds> stops{};
    // Unit 0 is held by someone else from the start until this virtual time.
    std::optional<std::chrono::milliseconds> firstUnitHeldUntil{};
    // Milliseconds since the epoch. One test matches event times against the day this falls on, so
    // a default on another day needs that pattern changed too.
    std::int64_t clockMilliseconds = 1'797'397'262'000;
    // Boot-mode device 0 is held by someone else (Initialize, `kestrane boot`) until this virtual time.
    std::optional<std::chrono::milliseconds> firstBootDeviceHeldUntil{};
    bool realisticTiming = false;
    // Done at these virtual times, beside the units' own schedule.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> actions{};
    // Units leave the bus after their reset, this long after answering it.
    bool reenumerate = true;
    std::chrono::milliseconds dropAfterReset{0};
    // Not owned: the object must outlive the call to Run.
    LineForwarder* line = nullptr;  // the line's database, when the station sends to one
};

// The line's database as a station sees it: it takes every record, and is
// out of reach while an outage is set.
class LineThatGoesAway final : public LineForwarder {
public:
    // Records are counted and dropped, and nothing lowers the count. Waiting is thus the number of
    // records handed over so far, whether or not an outage is set.
    void Forward(std::int64_t, std::string) override {
        std::lock_guard lock(mutex_);
        ++waiting_;
    }
    int Waiting() const override {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    std::string Outage() const override {
        std::lock_guard lock(mutex_);
        return outage_;
    }
    void ShowLive(LiveState) override {}
    // There is room for one callback; a second call replaces the first.
    void WatchWaiting(std::function<void()> changed) override {
        std::lock_guard lock(mutex_);
        changed_ = std::move(changed);
    }
    void SetOutage(std::string why) {
        // The callback is copied under the lock and called after it is released. It may well ask
        // for Outage or Waiting, which take the same mutex, and std::mutex cannot be locked twice
        // by one thread: calling it inside the block could hang the run.
        std::function<void()> changed;
        {
            std::lock_guard lock(mutex_);
            outage_ = std::move(why);
            changed = changed_;
        }
        // An outage may be set before anyone has registered, and calling an empty std::function
        // throws.
        if (changed) changed();
    }

private:
    // Mutable because the const getters lock it too.
    mutable std::mutex mutex_;
    int waiting_ = 0;
    std::string outage_;
    std::function<void()> changed_;
};

// SetUp writes the set of files, Run plays one Bench against them, and Records reads back what the
// station wrote. Each test gets a fresh folder, observer and record file, but several runs within
// one test share them.
class StationTest : public ::testing::Test {
protected:
    // Run names line.img and the boot image; line.bit and line.ini are picked up from beside
    // line.img. The sizes and seeds are repeated in the tests that compare flash contents, 3000
    // bytes of image and 5000 of bit file, so they must change together.
    void SetUp() override {
        WriteBytes(folder / "line.img", testing::FirmwareImageOfSize(3000, 1));
        WriteBytes(folder / "line.bit", Pattern(5000, 2));
        WriteBytes(folder / "line.ini", "[Parameters]\nPhone Volumn=64\nDevice #1=Line camera\nAudio Volumn=3\n");
        WriteBytes(folder / "cyfxuvc.img", testing::BuildBootImage({{0x40000000, testing::Pattern(5000)}}, 0x40000000));
    }

    // Plays the scenario to its end in virtual time, so waits of many seconds cost next to
    // nothing. Whatever is to happen during the run has to be queued on the timeline beforehand,
    // because station.Run() returns when the run is over. A second call appends to the same record
    // file.
    Station::Ran Run(const Bench& bench) {
        VirtualEventTimeline timeline;
        FixedClock clock(0);
        clock.SetMilliseconds(bench.clockMilliseconds);
        auto world = testing::SimulatedHardware()
                         .Units(bench.units)
                         .BootDevices(bench.bootDevices)
                         .FaultTexts(bench.faults)
                         .RealisticTiming(bench.realisticTiming)
                         .Reenumerating(bench.reenumerate)
                         .DropAfterReset(bench.dropAfterReset)
                         .Build(timeline);
        // Plugs are added before pulls whatever their times, so the list is not in order of time:
        // a plug at 5000 ms can stand ahead of a pull at 30 ms. Each step's own time decides when
        // it happens. The texts are dereferenced without a check, so they must be well formed.
        std::vector<sim::PlugStep> schedule;
        for (const std::string& text : bench.plugs) schedule.push_back(*sim::ParsePlugStep(text));
        for (const std::string& text : bench.unplugs) schedule.push_back(*sim::ParseUnplugStep(text));
        sim::SimHotplugMonitor hotplug(*world, timeline, schedule);
        // The files are read here, once, before the station exists. A test may then rewrite them
        // during the run and expect the units to get the earlier bytes.
        Result<StationInputs> inputs =
            LoadStationInputs({(folder / "line.img").string(), "", (folder / "cyfxuvc.img").string()},
                              clock.SecondsSinceEpoch(), testing::Windows1252());
        // The ASSERT macros leave a function with a plain return, which does not compile in one
        // that returns a value. Hence EXPECT here and for the writer and the locks below.
        EXPECT_TRUE(inputs) << inputs.Failure().message;
        // The header has to be filled in before the inputs are moved into CoreUnitSteps below;
        // after that move, the names and hashes could no longer be read from them.
        RecordHeader header{"bench",
                            RecordOf(*inputs->bootImage),
                            RecordOf(inputs->img),
                            RecordOf(inputs->bit),
                            inputs->parametersName,
                            inputs->parametersFileSha256};
        CoreUnitSteps steps(world->Hid(), world->Usb(), timeline, clock, Settings{}, std::move(*inputs));
        // Opening an existing file keeps its contents, which is why tests that loop over cases
        // remove the file before each run.
        auto writer = RecordWriter::Open(recordPath);
        EXPECT_TRUE(writer.writer) << writer.error;
        Station station(hotplug, steps, timeline, clock, *writer.writer, header, bench.settings, observer, bench.line);
        for (auto at : bench.stops) timeline.At(at, [&station] { station.RequestStop(); });
        for (const auto& [at, action] : bench.actions) timeline.At(at, action);
        // Declared outside the if so that the lock lasts past the block, and taken before
        // station.Run() so that the station finds the unit held at its first try. If the release
        // time lies beyond the end of the run, the lock goes when this variable leaves scope.
        UnitLockAttempt held;
        if (bench.firstUnitHeldUntil) {
            held = world->Hid().LockUnit(sim::SimUnitPath(0));
            EXPECT_EQ(held.status, UnitLockAttempt::Status::Locked);
            timeline.At(*bench.firstUnitHeldUntil, [&held] { held.lock.reset(); });
        }
        // The same arrangement for a boot-mode device, which has a lock of its own, taken through
        // the world rather than through its HID side.
        UnitLockAttempt bootHeld;
        if (bench.firstBootDeviceHeldUntil) {
            bootHeld = world->LockBootDevice(0);
            EXPECT_EQ(bootHeld.status, UnitLockAttempt::Status::Locked);
            timeline.At(*bench.firstBootDeviceHeldUntil, [&bootHeld] { bootHeld.lock.reset(); });
        }
        Station::Ran ran = station.Run();
        // The world is kept so that tests can look at flash, violations and reset counts
        // afterwards. The timeline ends with this function, so world_ is for reading state and not
        // for driving units further.
        world_ = std::move(world);
        return ran;
    }

    // Also fails the test if any line could not be read. A scenario that leaves a broken line on
    // purpose has to call ReadRecordFile itself.
    std::vector<UnitRecord> Records() {
        RecordFileContents contents = ReadRecordFile(recordPath);
        EXPECT_THAT(contents.skipped, IsEmpty());
        return contents.records;
    }

    // Turns each record into one line to compare, such as "2-2 SIM01 failed at download" or "2-5
    // SIM00 verified (again)". A board pulled before its serial was known leaves two spaces after
    // the slot: "1-1  unplugged during boot".
    static std::vector<std::string> Outcomes(const std::vector<UnitRecord>& records) {
        std::vector<std::string> outcomes;
        for (const UnitRecord& record : records) {
            std::string text = record.slot + " " + record.serial + " " + std::string(UnitOutcomeName(record.outcome));
            if (record.outcome == UnitOutcome::Failed) text += " at " + record.failedStep;
            // Filled in for jobs cut off by a pull or an interruption; a failed job names its step
            // through failedStep instead.
            if (!record.reached.empty()) text += " during " + record.reached;
            if (record.programmedAgain) text += " (again)";
            outcomes.push_back(text);
        }
        // Sorted as plain text, so that expectations do not depend on which unit finished first.
        // "2-1 NEXT verified" comes before "2-1 SIM00 unplugged during download" although NEXT was
        // plugged in later.
        std::sort(outcomes.begin(), outcomes.end());
        return outcomes;
    }

    // Left in the order of the record, unlike Outcomes, so a comparison with ElementsAre checks
    // the order of the steps as well as their results.
    static std::vector<std::string> StepNames(const UnitRecord& record) {
        std::vector<std::string> names;
        for (const StepRecord& step : record.steps)
            names.push_back(step.step + ":" + std::string(StepResultName(step.result)));
        return names;
    }

    // Must stay ahead of recordPath, whose initializer uses it: members are initialized in order
    // of declaration.
    testing::ScratchFolder folder;
    std::string recordPath = (folder / "records.jsonl").string();
    RecordingObserver observer;
    // Null until the first Run, and replaced by each later one.
    std::unique_ptr<sim::SimWorld> world_;
};

TEST_F(StationTest, WorksUnitsPresentAndArrivingWhileOthersAreInProgress) {
    const Station::Ran ran = Run({.units = 2, .plugs = {"20:unit=LATE1@1-7"}});
    ASSERT_EQ(ran.error, "");
    EXPECT_TRUE(ran.result.AllVerified());
    EXPECT_EQ(ran.result.worked, 3);
    const auto records = Records();
    EXPECT_THAT(Outcomes(records), ElementsAre("1-7 LATE1 verified", "2-1 SIM00 verified", "2-2 SIM01 verified"));
    // The late unit began while the first two were still being worked.
    const auto late = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.serial == "LATE1"; });
    ASSERT_NE(late, records.end());
    // LATE1 arrives at 20 ms, while a job lasts more than a second because the unit leaves the bus
    // after its reset. Its start must therefore fall before the end of the first record in the
    // file.
    EXPECT_LT(*ParseUtc(late->start), *ParseUtc(records.front().end));
    for (const UnitRecord& record : records) {
        EXPECT_THAT(StepNames(record), ElementsAre("download:ok", "reset:ok", "wait-after-reset:ok", "status:ok"));
        EXPECT_EQ(record.host, "bench");
        ASSERT_TRUE(record.parametersSha256);
        // A SHA-256 is 32 bytes, written as 64 hex digits.
        EXPECT_EQ(record.parametersSha256->size(), 64u);
        // The units of one run share its id, the late one included.
        EXPECT_EQ(record.run, records.front().run);
    }
    // Each unit holds the set in flash, and the parameters behind it.
    for (int i = 0; i < world_->HidUnitCount(); ++i) {
        EXPECT_EQ(world_->HidUnit(i).FlashRange(0, 3000), testing::FirmwareImageOfSize(3000, 1));
        EXPECT_EQ(world_->HidUnit(i).FlashRange(0x200100, 5000), Pattern(5000, 2));
        EXPECT_THAT(world_->HidUnit(i).Violations(), IsEmpty());
    }
    EXPECT_EQ(observer.lastTotals.verified, 3);
}

TEST_F(StationTest, ABootModeBoardIsBootedAndThenWorkedAsTheUnitItBecomesAtTheSamePort) {
    const Station::Ran ran = Run({.units = 1, .bootDevices = 2});
    const auto records = Records();
    // Checked ahead of the outcomes so that a failure prints the station's own error text and not
    // just a wrong outcome.
    for (const auto& record : records) EXPECT_EQ(record.error, "") << record.slot;
    EXPECT_TRUE(ran.result.AllVerified());
    EXPECT_THAT(Outcomes(records),
                ElementsAre("1-1 SIMBOOT00 verified", "1-2 SIMBOOT01 verified", "2-1 SIM00 verified"));
    const auto booted = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.slot == "1-1"; });
    // Booting adds two steps in front of the usual four, all in one record: the board and the unit
    // it becomes are a single job at one port.
    EXPECT_THAT(StepNames(*booted), ElementsAre("boot:ok", "wait-after-boot:ok", "download:ok", "reset:ok",
                                                "wait-after-reset:ok", "status:ok"));
    ASSERT_TRUE(booted->bootImage);
    EXPECT_EQ(std::filesystem::path(booted->bootImage->name).filename(), "cyfxuvc.img");
}

TEST_F(StationTest, APullAtTheBootModeBoardsPortReachesTheUnitItBecame) {
    // The unit the board became (unit 0: there are no others) vanishes at its 12th report.
    const Station::Ran ran = Run({.bootDevices = 1, .faults = {"unplug:12"}});
    // The board and the unit it became count once, not as two units.
    EXPECT_EQ(ran.result.worked, 1);
    EXPECT_THAT(Outcomes(Records()), ElementsAre("1-1 SIMBOOT00 unplugged during download"));
}

TEST_F(StationTest, AUnitPulledOutDuringDownloadIsRecordedUnpluggedAndTheSlotWorksTheNextBoard) {
    // The pull at 30 ms falls in SIM00's download, and NEXT arrives at the same port at 5000 ms.
    // One slot must give two records, and the second job must take nothing over from the first.
    const Station::Ran ran = Run({.units = 1, .plugs = {"5000:unit=NEXT@2-1"}, .unplugs = {"30@2-1"}});
    EXPECT_FALSE(ran.result.AllVerified());
    const auto records = Records();
    EXPECT_THAT(Outcomes(records), ElementsAre("2-1 NEXT verified", "2-1 SIM00 unplugged during download"));
    EXPECT_THAT(observer.events, ::testing::Contains("left 2-1 SIM00"));
}

// The system's report of a pull may come before or after the job saw its
// exchange fail: the tile ends the same either way.
TEST_F(StationTest, ATilePulledDuringItsDownloadStaysUnpluggedWheneverItsLeavingIsTold) {
    // A scheduled pull is announced by the hotplug monitor at once; the fault makes the unit
    // vanish in the middle of an exchange.
    const struct {
        const char* how;
        Bench bench;
    } cases[] = {
        {"pulled by hand, told at once", {.units = 1, .unplugs = {"30@2-1"}}},
        {"gone silently, found missing after the job ended", {.units = 1, .faults = {"unplug:12"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Without this, the second case would also find the first case's record, since a run
        // appends.
        std::filesystem::remove(recordPath);
        Run(c.bench);
        EXPECT_THAT(Outcomes(Records()), ElementsAre("2-1 SIM00 unplugged during download"));
        ASSERT_EQ(observer.lastSlots.size(), 1u);
        EXPECT_EQ(observer.lastSlots[0].state, SlotView::State::Unplugged);
        // An unplugged tile's detail is the step that the pull cut off.
        EXPECT_EQ(observer.lastSlots[0].detail, "download");
    }
}

// A unit that is not back and well after its reset fails at that step, its
// status never read from the instance that was reset.
TEST_F(StationTest, AUnitNotBackAfterItsResetFailsThereWithoutItsStatusRead) {
    // Both cases end at the same step for opposite reasons: one unit returns but stays silent, the
    // other stays on the bus throughout. The error text tells them apart. Fault numbers such as 34
    // count the reports of the whole job, so a change in what the download sends shifts them.
    const struct {
        const char* what;
        Bench bench;
        const char* error;
    } cases[] = {
        // Back on the bus after its reset, it leaves no more, but does not answer.
        {"does not answer",
         {.units = 1, .faults = {"echo-timeout:34"}},
         "did not answer at port 2-1 within 10 s after Reset"},
        {"never leaves the bus",
         {.units = 1, .reenumerate = false},
         "did not leave the bus at port 2-1 within 10 s after Reset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(recordPath);
        const Station::Ran ran = Run(c.bench);
        EXPECT_FALSE(ran.result.AllVerified());
        const auto records = Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_THAT(Outcomes(records), ElementsAre("2-1 SIM00 failed at wait-after-reset"));
        // The list ends at the failed step: no status step follows it.
        EXPECT_THAT(StepNames(records[0]), ElementsAre("download:ok", "reset:ok", "wait-after-reset:failed"));
        EXPECT_THAT(records[0].error, HasSubstr(c.error));
        // No status words at all, which shows that the status of the instance that was reset did
        // not slip into the record.
        EXPECT_FALSE(records[0].statusWords);
    }
}

// The unit answers Reset and only then drops off the bus; until it does,
// what answers at its port is the instance that was reset, and its status
// says nothing of the unit that comes back.
TEST_F(StationTest, AUnitWhoseDropLagsItsResetIsReadOnlyOnceBackAndWorkedOnce) {
    // Three lags on two timings give six runs. The lag opens a gap in which the old instance still
    // answers at the port, so a station that took the first answer after Reset for the returned
    // unit would go wrong here.
    for (const auto lag : {1ms, 5ms, 30ms}) {
        SCOPED_TRACE(std::to_string(lag.count()) + " ms");
        for (const bool realistic : {false, true}) {
            SCOPED_TRACE(realistic ? "realistic timing" : "instant units");
            std::filesystem::remove(recordPath);
            const Station::Ran ran = Run({.units = 3, .realisticTiming = realistic, .dropAfterReset = lag});
            EXPECT_TRUE(ran.result.AllVerified());
            const auto records = Records();
            EXPECT_THAT(Outcomes(records),
                        ElementsAre("2-1 SIM00 verified", "2-2 SIM01 verified", "2-3 SIM02 verified"));
            for (const UnitRecord& record : records) {
                EXPECT_THAT(StepNames(record),
                            ElementsAre("download:ok", "reset:ok", "wait-after-reset:ok", "status:ok"));
                // Read from the unit that came back, a second after it left.
                ASSERT_EQ(record.steps.size(), 4u);
                // Index 2 is wait-after-reset. A value near the lag, say 5 ms, would mean that the
                // old instance had been taken for the new one.
                EXPECT_GE(record.steps[2].milliseconds, 1000) << record.serial;
            }
            // A unit coming back on the bus looks like an arrival. A second reset would show that
            // the station had taken it for a new board and worked it again.
            for (int i = 0; i < world_->HidUnitCount(); ++i) EXPECT_EQ(world_->HidUnit(i).ResetCount(), 1) << i;
        }
    }
}

// The database goes while units are worked, fails again while away, and
// comes back: said once each way, with the records waiting.
TEST_F(StationTest, TheLinesDatabaseGoingAndComingBackIsToldOnceEachWay) {
    // Declared here because both the station and the queued actions refer to it until Run returns.
    LineThatGoesAway line;
    Bench bench{.units = 2, .line = &line};
    // At 30 ms no unit has finished, so 0 records wait when the loss is told. The second reason at
    // 500 ms comes during the same outage and must produce no event. By 2500 ms both units have
    // ended, so the return is told with 2 records waiting.
    bench.actions = {{30ms, [&line] { line.SetOutage("server closed the connection unexpectedly"); }},
                     {500ms, [&line] { line.SetOutage("cannot connect to the database: Connection refused"); }},
                     {2500ms, [&line] { line.SetOutage(""); }}};
    Run(bench);
    std::vector<std::string> told;
    for (const std::string& event : observer.events) {
        // The other events of the run are of no interest here, and the units' own are mixed in
        // with these.
        if (event.starts_with("database")) told.push_back(event);
    }
    EXPECT_THAT(told, ElementsAre("database-lost  the line's database cannot be reached (server closed the "
                                  "connection unexpectedly); records go on to the file, 0 records wait",
                                  "database-back  the line's database answers again; 2 records wait"));
}

TEST_F(StationTest, AFailedDownloadNamesTheStepAndTheUnitsError) {
    const Station::Ran ran = Run({.units = 2, .faults = {"write-fail:5@1"}});
    EXPECT_EQ(ran.result.verified, 1);
    const auto records = Records();
    EXPECT_THAT(Outcomes(records), ElementsAre("2-1 SIM00 verified", "2-2 SIM01 failed at download"));
    const auto failed = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.serial == "SIM01"; });
    EXPECT_THAT(failed->error, HasSubstr("error"));
    // A job that failed in its download must not claim any parameters for the unit.
    EXPECT_FALSE(failed->parametersSha256);
}

TEST_F(StationTest, TheSameSerialTwiceIsWorkedAgainAndFlagged) {
    // SIM00 is done by 2000 ms, when it is pulled, and comes back at 3000 ms at another port. The
    // flag must therefore follow the serial and not the slot.
    const Station::Ran ran = Run({.units = 1, .plugs = {"3000:unit=SIM00@2-5"}, .unplugs = {"2000@2-1"}});
    EXPECT_TRUE(ran.result.AllVerified());
    EXPECT_THAT(Outcomes(Records()), ElementsAre("2-1 SIM00 verified", "2-5 SIM00 verified (again)"));
}

TEST_F(StationTest, AUnitHeldByAnotherProgramIsShownBusyAndWorkedOnceFree) {
    const Station::Ran ran = Run({.units = 1, .firstUnitHeldUntil = std::chrono::milliseconds(3000)});
    EXPECT_TRUE(ran.result.AllVerified());
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    // The tries made while the unit was held leave no steps behind: the record shows one complete
    // job.
    EXPECT_THAT(StepNames(records[0]), ElementsAre("download:ok", "reset:ok", "wait-after-reset:ok", "status:ok"));
    EXPECT_THAT(observer.events, ::testing::Contains(HasSubstr("busy 2-1")));
    EXPECT_THAT(world_->HidUnit(0).Violations(), IsEmpty());
    EXPECT_EQ(world_->HidUnit(0).FlashRange(0, 3000), testing::FirmwareImageOfSize(3000, 1));
}

TEST_F(StationTest, JobsLimitsTheUnitsWorkedAtOnce) {
    Bench bench{.units = 3};
    // With one job at a time, three units have to follow one another, so each record's start must
    // not lie before the end of the one ahead of it. Equal times are allowed.
    bench.settings.jobs = 1;
    Run(bench);
    const auto records = Records();
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t i = 1; i < records.size(); ++i)
        EXPECT_GE(*ParseUtc(records[i].start), *ParseUtc(records[i - 1].end));
}

TEST_F(StationTest, FirstStopLetsUnitsInProgressFinishAndTakesNoNewOnes) {
    // The stop at 20 ms catches both units in their download and LATE arrives at 60 ms, after it.
    // AllVerified still holds, as a board that was not taken does not count against the run.
    const Station::Ran ran = Run({.units = 2, .plugs = {"60:unit=LATE@1-9"}, .settings = {}, .stops = {20ms}});
    EXPECT_TRUE(ran.result.AllVerified());
    EXPECT_THAT(Outcomes(Records()), ElementsAre("2-1 SIM00 verified", "2-2 SIM01 verified"));
}

TEST_F(StationTest, SecondStopInterruptsTheUnitsInProgress) {
    // The second request comes 5 ms after the first, with both downloads still under way.
    // Interrupted units still get a record, naming the step they were in.
    const Station::Ran ran = Run({.units = 2, .settings = {}, .stops = {20ms, 25ms}});
    EXPECT_FALSE(ran.result.AllVerified());
    EXPECT_THAT(Outcomes(Records()),
                ElementsAre("2-1 SIM00 interrupted during download", "2-2 SIM01 interrupted during download"));
}

TEST_F(StationTest, ARecordFileCutShortByACrashIsReadAndTheNextRunAppends) {
    UnitRecord before;
    before.start = "2026-12-16T05:00:00.000Z";
    before.end = "2026-12-16T05:00:01.000Z";
    before.slot = "9-9";
    before.outcome = UnitOutcome::Verified;
    // Written once whole and once cut after 40 characters with no newline, as a crash in the
    // middle of a write would leave it.
    const std::string earlier = ToJsonLine(before);
    { std::ofstream(recordPath, std::ios::binary) << earlier << "\n" << earlier.substr(0, 40); }
    Run({.units = 1});
    // Read directly, because Records would fail the test over the broken line.
    const RecordFileContents contents = ReadRecordFile(recordPath);
    ASSERT_EQ(contents.records.size(), 2u);
    EXPECT_EQ(contents.records[0].slot, "9-9");
    // The new record must start on a line of its own. Appended straight to the fragment, it would
    // be lost together with it, leaving one readable record.
    EXPECT_EQ(contents.records[1].serial, "SIM00");
    ASSERT_EQ(contents.skipped.size(), 1u);
    EXPECT_EQ(contents.skipped[0].lineNumber, 2);
}

TEST_F(StationTest, IdleExitCountsFromTheLastActivity) {
    // Plugged at 9 s, within the 10 s of the first units' end: worked.
    // Plugged 30 s later: the station has gone.
    const Station::Ran ran = Run({.units = 1, .plugs = {"9000:unit=NINE@1-3", "60000:unit=LATE@1-4"}});
    EXPECT_EQ(ran.result.worked, 2);
    EXPECT_THAT(Outcomes(Records()), ElementsAre("1-3 NINE verified", "2-1 SIM00 verified"));
}

TEST_F(StationTest, TimesAreUtcWithMillisecondsAndEachRunHasAnIdOfItsOwn) {
    // Ends in 345 rather than 000, so that a time cut down to whole seconds would not match.
    const std::int64_t started = 1'797'397'262'345;
    Run({.units = 1, .clockMilliseconds = started});
    Run({.units = 1, .clockMilliseconds = started});
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    // Started in the same millisecond on the same host, yet two runs.
    EXPECT_NE(records[0].run, records[1].run);
    for (const UnitRecord& record : records) {
        // The id is the start time, the host and a last part after the second slash. With time and
        // host the same in both runs, that last part alone keeps them apart.
        EXPECT_THAT(record.run, ::testing::StartsWith(FormatUtc(started) + "/bench/"));
        EXPECT_EQ(record.start, FormatUtc(started));
        EXPECT_THAT(record.end, ::testing::EndsWith("Z"));
        // Strictly later: the time that passes in the run must reach the record's end, although
        // both runs begin at the same fixed instant.
        EXPECT_GT(*ParseUtc(record.end), started);
    }
    ASSERT_FALSE(observer.told.empty());
    EXPECT_EQ(observer.told.front().at, FormatUtc(started));
}

TEST_F(StationTest, EventsNameTheUnitItsStatusStepAndWhetherItWasProgrammedAgain) {
    Run({.units = 1, .plugs = {"3000:unit=SIM00@2-5"}, .unplugs = {"2000@2-1"}});
    std::vector<std::string> ended;
    for (const StationEvent& event : observer.told) {
        EXPECT_THAT(event.at, ::testing::MatchesRegex("2026-12-16T[0-9:]+\\.[0-9]{3}Z")) << event.text;
        if (event.kind == StationEvent::Kind::Ended) {
            ended.push_back(event.slot + " " + event.serial + (event.programmedAgain ? " again" : ""));
        }
    }
    // Not sorted, so this also checks that the events come in the order in which the jobs ended.
    EXPECT_THAT(ended, ElementsAre("2-1 SIM00", "2-5 SIM00 again"));
    EXPECT_THAT(observer.events, ::testing::Contains("step 2-1 status"));
}

TEST_F(StationTest, AUnitHeldByAnotherProgramIsToldOnceNotAtEveryRetry) {
    Run({.units = 1, .firstUnitHeldUntil = std::chrono::milliseconds(3000)});
    // Counts events whose whole line matches; the busy event carries more text after the slot, so
    // it is counted by its beginning instead.
    const auto count = [this](const std::string& event) {
        return std::count(observer.events.begin(), observer.events.end(), event);
    };
    // The unit stays held for 3000 ms and is tried again in that time, yet the operator is told
    // once.
    EXPECT_EQ(std::count_if(observer.events.begin(), observer.events.end(),
                            [](const std::string& event) { return event.starts_with("busy 2-1"); }),
              1);
    // Once when its turn came, once when the other program let go.
    EXPECT_LE(count("step 2-1 download"), 2);
}

TEST_F(StationTest, UnitsPerHourIsOfVerifiedUnitsAndTheSameAsTheRecordFileGives) {
    const Station::Ran ran = Run({.units = 3, .faults = {"write-fail:5@1"}});
    const RecordSummary summary = Summarize(Records());
    // Guards the figures below: with unit 1 failing, two of the three units must be left to count.
    ASSERT_EQ(summary.verified, 2);
    ASSERT_TRUE(ran.totals.unitsPerHour);
    ASSERT_TRUE(summary.unitsPerHour);
    // The station's running total and the summary made from the file are separate results that
    // must agree.
    EXPECT_DOUBLE_EQ(*ran.totals.unitsPerHour, *summary.unitsPerHour);
    // Two verified units over the run's time, the failed one not counted.
    const std::int64_t runMs = *ParseUtc(summary.lastEnd) - *RunStartOf(Records().front().run);
    // 3,600,000 is the number of milliseconds in an hour. Two verified units in a run of 1,200 ms
    // would give 2 * 3,600,000 / 1,200 = 6,000 an hour. The time runs from the start held in the
    // run id, not from the first record's start.
    EXPECT_DOUBLE_EQ(*ran.totals.unitsPerHour, 2 * 3'600'000.0 / static_cast<double>(runMs));
}

TEST_F(StationTest, EachUnitHasOneFigureForItsWholeJobThatNeverGoesBack) {
    Run({.units = 1, .bootDevices = 1});
    // One entry for the unit at 2-1 and one for the board at 1-1. The board keeps its slot when it
    // becomes a unit, so its figures from boot to status form one series that must not start again
    // at the download.
    ASSERT_EQ(observer.percents.size(), 2u);
    for (const auto& [slot, shown] : observer.percents) {
        ASSERT_FALSE(shown.empty()) << slot;
        for (std::size_t i = 1; i < shown.size(); ++i) {
            EXPECT_GE(shown[i].percent, shown[i - 1].percent)
                << slot << " went back at " << shown[i].step << " from " << shown[i - 1].percent;
        }
        // The download climbs the most of the way, and never claims to be done.
        int downloadMost = 0;
        for (const auto& figure : shown) {
            // The highest figure shown during the download is kept, as later steps push the slot's
            // figure further up.
            if (figure.step == step::kDownload) downloadMost = std::max(downloadMost, figure.percent);
        }
        EXPECT_GE(downloadMost, 90) << slot;
        EXPECT_LT(shown.back().percent, 100) << slot;
    }
}

TEST_F(StationTest, BoardsPluggedInAfterTheFirstStopAreShownNotTakenAndNamed) {
    const Station::Ran ran = Run({.units = 2, .plugs = {"60:unit=LATE@1-9"}, .settings = {}, .stops = {20ms}});
    // A board that came too late gets no record; it is named by port and serial here so that the
    // operator knows it was left unworked.
    EXPECT_THAT(ran.result.notTaken, ElementsAre("1-9 LATE"));
    const auto late = std::find_if(observer.lastSlots.begin(), observer.lastSlots.end(),
                                   [](const SlotView& slot) { return slot.slot == "1-9"; });
    ASSERT_NE(late, observer.lastSlots.end());
    EXPECT_EQ(late->state, SlotView::State::NotTaken);
    EXPECT_THAT(observer.events, ::testing::Contains("stopping  taking no new units; 2 units finishing"));
}

TEST_F(StationTest, SlotsAreShownInPortOrder) {
    // The ports arrive out of order on purpose, and the unit at 2-1 is there first. Sorting by
    // arrival or as plain text would fail: as text, "1-10" comes before "1-2".
    Run({.units = 1, .plugs = {"10:unit=A@1-10", "20:unit=B@1-2", "30:unit=C@1-2.1", "40:unit=D@1-9"}});
    std::vector<std::string> order;
    for (const SlotView& slot : observer.lastSlots) order.push_back(slot.slot);
    EXPECT_THAT(order, ElementsAre("1-2", "1-2.1", "1-9", "1-10", "2-1"));
}

TEST(PortOrder, NumbersCountAsNumbers) {
    // Parts are compared as numbers from left to right: "1-9.10" against "1-9.2" is decided by 10
    // > 2. When one port is the beginning of the other, the shorter comes first, so a hub's port
    // stands ahead of those below it. Equal ports give false, as a strict ordering for sorting
    // requires.
    const struct {
        const char* left;
        const char* right;
        bool less;
    } cases[] = {
        {"1-2", "1-10", true},      {"1-10", "1-2", false}, {"1-2", "1-2.1", true}, {"1-2.1", "1-3", true},
        {"1-9.10", "1-9.2", false}, {"2-1", "10-1", true},  {"1-2", "1-2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(PortOrderLess(c.left, c.right), c.less) << c.left << " < " << c.right;
}

TEST_F(StationTest, AFailedSlotSaysWhatToDoAndABusyOneWhoHoldsIt) {
    // The two units show the two states in one run: unit 1 fails on its 5th report, while unit 0
    // is held for the first 1000 ms.
    Run({.units = 2, .faults = {"echo-timeout:5@1"}, .firstUnitHeldUntil = std::chrono::milliseconds(1000)});
    const auto failed = std::find_if(observer.lastSlots.begin(), observer.lastSlots.end(),
                                     [](const SlotView& slot) { return slot.state == SlotView::State::Failed; });
    ASSERT_NE(failed, observer.lastSlots.end());
    EXPECT_EQ(failed->advice, "echo time-out: reseat the board and plug it in again");
    // Looked up in the gathered details, because the slot was let go at 1000 ms and is no longer
    // busy in the last snapshot.
    EXPECT_THAT(observer.busyDetails, ::testing::Contains(HasSubstr("in use by")));
}

TEST(OperatorAdvice, FitsTheStepAndTheError) {
    // Step and error text decide together. The first and last rows share the download step, yet
    // "echo back error 110" gives the time-out advice and "error 5" the general one. The wait and
    // status rows get advice that belongs to their step.
    const struct {
        std::string_view step;
        const char* error;
        const char* advice;
    } cases[] = {
        {step::kDownload, "Send command 17 echo back error 110", "echo time-out: reseat"},
        {step::kBoot, "no boot image: name one with --boot-image", "no boot image: stop the station"},
        {step::kWaitAfterBoot, "no unit came up at port 1-1 within 10 s", "did not start from the boot image"},
        {step::kWaitAfterReset, "the unit did not answer", "did not come back after reset"},
        {step::kStatus, "status words 0x1 0x2", "set the board aside for repair"},
        {step::kDownload, "Send command 17 error 5", "plug the board in again"},
    };
    for (const auto& c : cases) EXPECT_THAT(OperatorAdvice(c.step, c.error), HasSubstr(c.advice)) << c.error;
}

TEST_F(StationTest, ABoardSwappedInWhileAHeldOneIsGivenUpIsWorked) {
    // SIM00 is held for 100 s and pulled at 1000 ms, before the station could begin on it; NEW
    // takes its port 200 ms later. Giving up the wait for the first board must not swallow the
    // arrival of the second.
    const Station::Ran ran = Run({.units = 1,
                                  .plugs = {"1200:unit=NEW@2-1"},
                                  .unplugs = {"1000@2-1"},
                                  .firstUnitHeldUntil = std::chrono::milliseconds(100'000)});
    // The board that was held counts as not worked and leaves no record, as no step was ever done
    // on it.
    EXPECT_EQ(ran.result.notWorked, 1);
    EXPECT_THAT(Outcomes(Records()), ElementsAre("2-1 NEW verified"));
}

TEST_F(StationTest, TwoBoardsOfOneSerialOnTheLineAtOnceAreFlaggedInBothRecords) {
    // The second SIM00 arrives at 20 ms, in the middle of the first one's job. The record for 2-1
    // must therefore name a board that was not there when that job started.
    Run({.units = 2, .plugs = {"20:unit=SIM00@1-4"}});
    std::map<std::string, std::vector<std::string>> flagged;
    for (const UnitRecord& record : Records()) flagged[record.slot] = record.sameSerialAt;
    // Each record names the other board's port, not its own.
    EXPECT_THAT(flagged["2-1"], ElementsAre("1-4"));
    EXPECT_THAT(flagged["1-4"], ElementsAre("2-1"));
    EXPECT_THAT(flagged["2-2"], IsEmpty());
}

// Pulls and swaps at every step, on realistic timing: the boot of a 400 KiB
// image takes some 40 ms, the download some 150 ms, and a unit is off the bus
// for a second after its boot and after its reset.
TEST_F(StationTest, EveryBoardPluggedHasOneTrueRecordWhateverIsPulledOrSwappedAtAnyStep) {
    // Replaces the 5000-byte image from SetUp, whose boot would be too short for a pull at 10 ms
    // to land in it reliably.
    WriteBytes(folder / "cyfxuvc.img",
               testing::BuildBootImage({{0x40000000, testing::Pattern(400 * 1024)}}, 0x40000000));
    struct Case {
        std::string step;
        Bench bench;
        // In the order that Outcomes sorts them, as the comparison goes element by element.
        std::vector<std::string> outcomes;
    };
    // The pull times follow from the durations above. With the boot done at about 40 ms, 500 ms
    // falls in the second off the bus; with the download done at about 150 ms, 600 ms falls in the
    // wait after reset. OTHER arrives at 800 ms, when SIM00 would still be expected back, so the
    // station must tell them apart by more than their port.
    const std::vector<Case> cases = {
        {"boot", {.bootDevices = 1, .unplugs = {"10@1-1"}}, {"1-1  unplugged during boot"}},
        {"wait-after-boot",
         {.bootDevices = 1, .plugs = {"2000:unit=NEW777@1-1"}, .unplugs = {"500@1-1"}},
         {"1-1  unplugged during wait-after-boot", "1-1 NEW777 verified"}},
        {"download", {.units = 1, .unplugs = {"50@2-1"}}, {"2-1 SIM00 unplugged during download"}},
        {"reset (the unit gone at its reset report)",
         {.units = 1, .faults = {"unplug:33"}},
         {"2-1 SIM00 unplugged during reset"}},
        {"wait-after-reset", {.units = 1, .unplugs = {"600@2-1"}}, {"2-1 SIM00 unplugged during wait-after-reset"}},
        {"wait-after-reset, another board put in its place",
         {.units = 1, .plugs = {"800:unit=OTHER@2-1"}, .unplugs = {"600@2-1"}},
         {"2-1 OTHER verified", "2-1 SIM00 unplugged during wait-after-reset"}},
        {"status (the unit gone at its Read Status)",
         {.units = 1, .faults = {"unplug:34"}},
         {"2-1 SIM00 unplugged during status"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        std::filesystem::remove(recordPath);
        Bench bench = c.bench;
        bench.realisticTiming = true;
        Run(bench);
        const auto records = Records();
        EXPECT_THAT(Outcomes(records), ::testing::ElementsAreArray(c.outcomes));
        for (const UnitRecord& record : records) {
            // Only a board worked through every step is named verified.
            if (record.outcome != UnitOutcome::Verified) continue;
            // Together with the status words below, this shows that the verdict rests on a status
            // that was really read.
            EXPECT_EQ(StepNames(record).back(), "status:ok");
            EXPECT_TRUE(record.statusWords);
        }
    }
}

// The set on disk is replaced while the station works: every unit gets the
// bytes read at the start, and every record names those bytes.
TEST_F(StationTest, ASetReplacedDuringTheRunChangesNeitherWhatIsSentNorWhatIsRecorded) {
    const auto img = testing::FirmwareImageOfSize(3000, 1);
    const auto bit = Pattern(5000, 2);
    // The first unit is in its download when the files change at 20 ms, and LATE arrives long
    // after, at 4000 ms. The two cover a job under way and one begun later.
    Bench bench{.units = 1, .plugs = {"4000:unit=LATE@1-4"}};
    bench.actions.push_back({std::chrono::milliseconds(20), [this] {
                                 // Sizes and contents both differ from the first set, so a mix of
                                 // old and new bytes would show in the hash, the size or the
                                 // flash.
                                 WriteBytes(folder / "line.img", testing::FirmwareImageOfSize(2000, 7));
                                 WriteBytes(folder / "line.bit", Pattern(6000, 8));
                                 WriteBytes(folder / "line.ini", "[Parameters]\nPhone Volumn=64\nDevice #1=Other\n");
                             }});
    const Station::Ran ran = Run(bench);
    EXPECT_TRUE(ran.result.AllVerified());
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    for (const UnitRecord& record : records) {
        ASSERT_TRUE(record.img && record.bit);
        EXPECT_EQ(record.img->sha256, Sha256Hex(img));
        EXPECT_EQ(record.img->size, 3000u);
        EXPECT_EQ(record.bit->sha256, Sha256Hex(bit));
        // Equal to each other here; the flash check below ties the shared value to what the units
        // really hold.
        EXPECT_EQ(record.parametersSha256, records[0].parametersSha256);
    }
    for (int i = 0; i < world_->HidUnitCount(); ++i) {
        EXPECT_EQ(world_->HidUnit(i).FlashRange(0, 3000), img);
        EXPECT_EQ(world_->HidUnit(i).FlashRange(0x200100, 5000), bit);
        // The recorded hash must be that of the 292 bytes stored at 0x070000, so the record speaks
        // of what reached the unit and not of the text in line.ini.
        EXPECT_EQ(Sha256Hex(world_->HidUnit(i).FlashRange(0x070000, 292)), *records[0].parametersSha256);
    }
}

// The boot step takes the boot-mode device's lock, as Initialize does: while
// another program holds it, not one memory request goes to the board.
TEST_F(StationTest, ABootModeBoardHeldByAnotherProgramIsBootedOnlyOnceFree) {
    // The holder lets go at 3000 ms of virtual time, well within what the station will wait for a
    // busy board.
    const Station::Ran ran = Run({.bootDevices = 1, .firstBootDeviceHeldUntil = std::chrono::milliseconds(3000)});
    EXPECT_TRUE(ran.result.AllVerified());
    EXPECT_THAT(observer.events, ::testing::Contains(HasSubstr("busy 1-1")));
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_THAT(StepNames(records[0]), ElementsAre("boot:ok", "wait-after-boot:ok", "download:ok", "reset:ok",
                                                   "wait-after-reset:ok", "status:ok"));
    // Booted after the holder let go: the board came up as a unit a second later.
    EXPECT_GE(*ParseUtc(records[0].end) - *ParseUtc(records[0].start), 3000);
}

}  // namespace
}  // namespace kestrane::station
