/*
 * Checks that the operations on a unit take its lock before they open it, hold it once for the
 * whole operation and let it go at the end. The same two tests run over a table of operations: one
 * with the unit already locked by another holder, one with a backend that probes the lock at each
 * opening. A last test uses a pacer that frees the lock after some pauses, to show how long an
 * operation waits and that it goes on once the unit is free.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "firmware/batch.h"
#include "firmware/download.h"
#include "firmware/erase.h"
#include "firmware_fixture.h"
#include "params/parameter_write.h"
#include "unit_commands/unit_commands.h"
#include "platform/file_lock.h"

namespace kestrane::testing {
namespace {

using ::testing::HasSubstr;
using Status = UnitLockAttempt::Status;

// Checks, at every opening of a unit, that the unit is locked by then: a
// lock of its own taken at that moment must find it in use.
class LockCheckingHid final : public HidBackend {
public:
    // Keeps only a reference, so the wrapped backend must outlive this object.
    explicit LockCheckingHid(HidBackend& inner) : inner_(inner) {}
    HidEnumeration Enumerate() override { return inner_.Enumerate(); }
    Result<std::unique_ptr<HidStream>> Open(const std::string& path, HidAccess access) override {
        ++opens;
        // The probe goes to inner_ directly, so it does not count in locks. If it does get the
        // lock, the temporary holding it ends with this statement, before the unit is opened.
        if (inner_.LockUnit(path).status != Status::InUse) ++opensUnlocked;
        return inner_.Open(path, access);
    }
    UnitLockAttempt LockUnit(const std::string& path) override {
        ++locks;
        return inner_.LockUnit(path);
    }
    int opens = 0;
    int opensUnlocked = 0;
    int locks = 0;

private:
    HidBackend& inner_;
};

// Frees the unit after a given number of pauses, as another program that
// finishes while this one waits.
class ReleasingPacer final : public Pacer {
public:
    // Takes the test's own pointer by reference, because resetting that pointer is what releases
    // the lock.
    ReleasingPacer(std::unique_ptr<UnitLock>& held, int pausesUntilFree) : held_(held), left_(pausesUntilFree) {}
    void Pause(std::chrono::microseconds duration) override {
        waited += duration;
        // Equality with zero matters: a count of 3 frees the unit in the third pause, while a
        // count of 0 goes to -1 at the first pause and so never frees it.
        if (--left_ == 0) held_.reset();
    }
    // Time moves on only through Pause, so a wait of a second costs the test no real time.
    std::chrono::nanoseconds Now() override { return waited; }
    std::chrono::microseconds waited{0};

private:
    std::unique_ptr<UnitLock>& held_;
    int left_;
};

struct OperationCase {
    const char* name;
    std::function<Outcome(Session&, PanelState&, const ParameterSet&)> run;
};

// Each operation is wrapped to one signature so that the tests can run them alike; those that need
// no panel or controls ignore them.
const OperationCase kOperations[] = {
    {"WriteParameters", [](Session& s, PanelState& p, const ParameterSet& c) { return WriteParameters(s, p, c); }},
    {"DownloadFirmware", [](Session& s, PanelState& p, const ParameterSet& c) { return DownloadFirmware(s, p, c); }},
    {"Erase", [](Session& s, PanelState&, const ParameterSet&) { return Erase(s); }},
    {"WriteI2C",
     [](Session& s, PanelState&, const ParameterSet&) {
         return WriteI2C(s, RegisterTexts{"80", "16", "200"});
     }},
    {"Reset", [](Session& s, PanelState&, const ParameterSet&) { return Reset(s); }},
    {"ReadStatus", [](Session& s, PanelState&, const ParameterSet&) { return ReadStatus(s).outcome; }},
};

class UnitLockTest : public ::testing::TestWithParam<OperationCase> {
protected:
    // DownloadFirmware needs files to send. They are set up for each operation, as the test body
    // does not know which one it runs.
    void ChooseFiles(SimulatedUnits& units) {
        WriteBytes(folder.File("fw.img"), Pattern(3000, 1));
        WriteBytes(folder.File("fw.bit"), Pattern(2000, 2));
        units.panel.firmware.imgPath = folder.File("fw.img");
        units.panel.firmware.bitPath = folder.File("fw.bit");
    }
    ScratchFolder folder;
};

TEST_P(UnitLockTest, AUnitInUseIsNotTouchedAndTheBoxNamesTheHolder) {
    SimulatedUnits units(1);
    ChooseFiles(units);
    // Must stay alive to the end of the test: the lock lasts as long as this attempt.
    UnitLockAttempt other = units.world->HidUnit(0).Lock();
    ASSERT_EQ(other.status, Status::Locked);

    EXPECT_FALSE(GetParam().run(*units.session, units.panel, units.controls).Ok());

    // The holder is this same process, so its own program name and pid are what the box has to
    // show.
    const UnitHolder self = platform::ThisProcess();
    EXPECT_EQ(units.ui.errors, std::vector<std::string>{"sim:unit-00 is in use by " + self.program + " (pid " +
                                                        std::to_string(self.pid) + ")"});
    EXPECT_TRUE(units.Sent().empty());
    EXPECT_EQ(units.world->HidUnit(0).OpenHandleCount(), 0);
    EXPECT_EQ(units.session->channel.LastOpenError(), EBUSY);
    EXPECT_FALSE(units.session->channel.IsOpen());
}

TEST_P(UnitLockTest, EveryOpeningIsLockedAndTheLockEndsWithTheOperation) {
    SimulatedUnits units(1);
    ChooseFiles(units);
    LockCheckingHid checking(units.world->Hid());
    Session session(checking, units.ui, units.pacer, units.clock);
    // The new session has listed no units itself, so it takes over the list of the fixture's
    // session.
    session.devices = units.session->devices;

    EXPECT_TRUE(GetParam().run(session, units.panel, units.controls).Ok()) << ::testing::PrintToString(units.ui.errors);

    EXPECT_GT(checking.opens, 0);
    EXPECT_EQ(checking.opensUnlocked, 0);
    // Download Firmware opens the channel three times under one lock.
    EXPECT_EQ(checking.locks, 1);
    // A fresh attempt succeeds only if the operation has given the lock back, although the session
    // still exists.
    EXPECT_EQ(units.world->HidUnit(0).Lock().status, Status::Locked);
}

INSTANTIATE_TEST_SUITE_P(Operations, UnitLockTest, ::testing::ValuesIn(kOperations),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(UnitWait, AnOperationWaitsForTheUnitAsLongAsAllowed) {
    struct Case {
        const char* name;
        int pausesUntilFree;  // 0: never
        bool succeeds;
        std::chrono::milliseconds waited;
    };
    const Case cases[] = {
        {"freed while waiting", 3, true, std::chrono::milliseconds{300}},
        {"still held after the wait", 0, false, std::chrono::milliseconds{1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedUnits units(1);
        std::unique_ptr<UnitLock> other = units.world->HidUnit(0).Lock().lock;
        ASSERT_NE(other, nullptr);
        ReleasingPacer waiting(other, c.pausesUntilFree);
        Settings settings;
        settings.unitWait = std::chrono::milliseconds{1000};
        // Two pacers keep the pauses apart: units.pacer serves the unit's own pauses, waiting the
        // wait for the lock.
        Session session(units.world->Hid(), units.ui, units.pacer, units.clock, settings, &waiting);
        session.devices = units.session->devices;

        EXPECT_EQ(Reset(session).Ok(), c.succeeds);
        // Each pause comes to 100 ms: the third frees the unit at 300 ms, and without a release
        // the wait ends at the allowed 1000 ms.
        EXPECT_EQ(waiting.waited, c.waited);
        EXPECT_THAT(units.ui.log, HasSubstr("sim:unit-00 is in use by "));
        EXPECT_THAT(units.ui.log, HasSubstr(", waiting for it\n\r"));
        EXPECT_EQ(units.world->HidUnit(0).ResetCount(), c.succeeds ? 1 : 0);
        EXPECT_EQ(units.pacer.Elapsed().count(), 0) << "the unit's own pauses are not the wait";
    }
}

}  // namespace
}  // namespace kestrane::testing
