/*
 * Checks that a unit or boot-mode device can be held by one user at a time, both between simulated
 * worlds that share a state folder and inside a single world. Sharing builds such worlds on the
 * fixture's scratch folder and virtual clock. A test takes a lock in one world, tries it from
 * another, lets go and tries again. The state of a unit follows the lock: it is saved on release
 * and picked up by the next holder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/file_lock.h"
#include "sim_test_support.h"

namespace kestrane::sim::testing {
namespace {

using Status = UnitLockAttempt::Status;

// Worlds that share one state folder stand for programs that share it.
class SimLockTest : public SimTest {
protected:
    // All worlds built here use the same folder and pacer. Both are members of the fixture, so
    // they outlive the worlds, which are locals of the test body.
    std::unique_ptr<SimWorld> Sharing(int units, int bootDevices = 0) {
        return kestrane::testing::SimulatedHardware()
            .Units(units)
            .BootDevices(bootDevices)
            .StateFolder(dir.Path())
            .Build(pacer);
    }
    ScratchFolder dir;
};

TEST_F(SimLockTest, RunsSharingAStateFolderTakeAUnitInTurn) {
    auto first = Sharing(2);
    auto second = Sharing(2);
    // The lock lives as long as the attempt that carries it. It is kept in a non-const variable
    // here so that it can be released by hand below.
    UnitLockAttempt held = first->Hid().LockUnit(SimUnitPath(0));
    ASSERT_EQ(held.status, Status::Locked);

    const UnitLockAttempt refused = second->Hid().LockUnit(SimUnitPath(0));
    EXPECT_EQ(refused.status, Status::InUse);
#ifndef _WIN32  // Windows does not tell who holds a byte-range lock
    ASSERT_TRUE(refused.holder.has_value());
    EXPECT_EQ(refused.holder->pid, ::getpid());
#endif
    // The attempt is a temporary, so this lock is gone again at the end of the statement.
    EXPECT_EQ(second->Hid().LockUnit(SimUnitPath(1)).status, Status::Locked) << "the other unit is free";

    held.lock.reset();
    EXPECT_EQ(second->Hid().LockUnit(SimUnitPath(0)).status, Status::Locked);
    // With two units there is no unit 07; an unknown path is reported as Unlockable, not as InUse,
    // so a caller can tell the two apart.
    EXPECT_EQ(second->Hid().LockUnit("sim:unit-07").status, Status::Unlockable);
}

TEST_F(SimLockTest, AUnitWithTwoHidInterfacesIsListedTwiceAndLockedAsOne) {
    const auto twoInterfaces = [this] {
        return kestrane::testing::SimulatedHardware()
            .Units(2)
            .HidInterfacesPerUnit(2)
            .StateFolder(dir.Path())
            .Build(pacer);
    };
    auto first = twoInterfaces();
    auto second = twoInterfaces();
    const HidEnumeration listed = first->Hid().Enumerate();
    // Two units with two interfaces give four entries: 0 and 1 belong to the first unit, 2 and 3
    // to the second. The shared serial is what shows that two entries are one unit.
    ASSERT_EQ(listed.devices.size(), 4u);
    EXPECT_EQ(listed.devices[0].path, SimUnitPath(0));
    EXPECT_EQ(listed.devices[1].path, SimInterfacePath(SimUnitPath(0), 1));
    EXPECT_EQ(listed.devices[0].serial, listed.devices[1].serial);

    // Another program, or another job of this one, through the other interface.
    UnitLockAttempt held = first->Hid().LockUnit(listed.devices[0].path);
    ASSERT_EQ(held.status, Status::Locked);
    // The lock belongs to the unit and not to the path, so the second path is refused even in the
    // world that holds the first.
    EXPECT_EQ(first->Hid().LockUnit(listed.devices[1].path).status, Status::InUse);
    EXPECT_EQ(second->Hid().LockUnit(listed.devices[1].path).status, Status::InUse);
    EXPECT_EQ(second->Hid().LockUnit(listed.devices[2].path).status, Status::Locked) << "the other unit is free";
    held.lock.reset();
    EXPECT_EQ(second->Hid().LockUnit(listed.devices[1].path).status, Status::Locked);
}

// Without a folder there is nothing to share between worlds, so both attempts go to the same one.
TEST_F(SimLockTest, WithoutAStateFolderTheLockHoldsWithinTheRun) {
    Make(1);
    UnitLockAttempt held = world->Hid().LockUnit(SimUnitPath(0));
    ASSERT_EQ(held.status, Status::Locked);
    const UnitLockAttempt refused = world->Hid().LockUnit(SimUnitPath(0));
    EXPECT_EQ(refused.status, Status::InUse);
    ASSERT_TRUE(refused.holder.has_value());
    EXPECT_EQ(refused.holder->pid, platform::ThisProcess().pid);
    held.lock.reset();
    EXPECT_EQ(world->Hid().LockUnit(SimUnitPath(0)).status, Status::Locked);
}

TEST_F(SimLockTest, TheNextHolderWorksOnWhatTheLastOneLeftAndALookerOverwritesNothing) {
    auto looker = Sharing(1);  // loads the unit and never locks it
    auto first = Sharing(1);
    auto second = Sharing(1);
    {
        // The block sets the moment of release: leaving it closes the channel first and then drops
        // the lock, which saves the unit.
        const UnitLockAttempt held = first->Hid().LockUnit(SimUnitPath(0));
        ASSERT_EQ(held.status, Status::Locked);
        TestChannel channel(first->Hid(), SimUnitPath(0));
        ASSERT_TRUE(channel.Sent(Begin()));
        ASSERT_TRUE(channel.Sent(Erase(1, 0)));
        ASSERT_TRUE(channel.Sent(SetAddress(2, 0)));
        ASSERT_TRUE(channel.Sent(WriteBlock(3, 0x3C)));
        // I2C writes carry no sequence number, so this one can follow block 3 without disturbing
        // the count.
        ASSERT_TRUE(channel.Sent(Command(kUnnumbered, CommandCode::eftWriteI2C, 0, 3, {80, 16, 200})));
        // No flash end: what the holder did is saved when it lets go, not only at the end of a sequence.
    }
    // The looker still has the blank unit it loaded at the start. Destroying it after the first
    // holder has saved shows that a world without the lock does not write its old copy back.
    looker.reset();
    {
        const UnitLockAttempt held = second->Hid().LockUnit(SimUnitPath(0));
        ASSERT_EQ(held.status, Status::Locked);
        EXPECT_EQ(second->HidUnit(0).FlashRange(0, 512), std::vector<std::uint8_t>(512, 0x3C));
        EXPECT_EQ(second->HidUnit(0).I2cRegister(80, 16), std::optional<std::uint8_t>(200));
        TestChannel channel(second->Hid(), SimUnitPath(0));
        // The reset leaves a mark of the second holder, so the last check can tell its save from
        // the first one.
        ASSERT_TRUE(channel.Sent(Command(kUnnumbered, CommandCode::eftReset)));
    }
    first.reset();
    second.reset();

    // A new world has only the folder to load from, so these values prove what was saved and not
    // what some world still had in memory.
    auto after = Sharing(1);
    EXPECT_EQ(after->HidUnit(0).FlashRange(0, 512), std::vector<std::uint8_t>(512, 0x3C));
    EXPECT_EQ(after->HidUnit(0).I2cRegister(80, 16), std::optional<std::uint8_t>(200));
    EXPECT_EQ(after->HidUnit(0).ResetCount(), 1);
}

TEST_F(SimLockTest, BootModeDevicesLockTheSameWay) {
    auto first = Sharing(0, 1);
    auto second = Sharing(0, 1);
    const std::vector<UsbPortPath> ports = *first->Usb().EnumerateBootDevices();
    ASSERT_EQ(ports.size(), 1u);
    auto mine = first->Usb().OpenBootDevice(ports[0]);
    auto theirs = second->Usb().OpenBootDevice(ports[0]);
    ASSERT_TRUE(mine && theirs);
    UnitLockAttempt held = (*mine)->Lock();
    ASSERT_EQ(held.status, Status::Locked);
    EXPECT_EQ((*theirs)->Lock().status, Status::InUse);
    // A second handle from the first world is refused too, so the lock is tied to the device and
    // not to the handle.
    EXPECT_EQ((*first->Usb().OpenBootDevice(ports[0]))->Lock().status, Status::InUse) << "also within the run";
    held.lock.reset();
    EXPECT_EQ((*theirs)->Lock().status, Status::Locked);
}

}  // namespace
}  // namespace kestrane::sim::testing
