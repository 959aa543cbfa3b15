/*
 * Checks that LockFile grants a path to one holder at a time, inside one process and between two,
 * and that a refused attempt names the holder. Each test works on one path in its own scratch
 * folder, and a helper process plays the other program.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "cli/cli_runner.h"
#include "platform/file_lock.h"
#include "support/lock_holder_process.h"

namespace kestrane::platform {
namespace {

using Status = UnitLockAttempt::Status;
using kestrane::testing::LockHolderProcess;
using kestrane::testing::ScratchFolder;

class FileLockTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::string Path() const { return (folder / "unit.lock").string(); }
};

TEST_F(FileLockTest, OneHolderAtATimeEvenWithinOneProcess) {
    UnitLockAttempt first = LockFile(Path(), LockTarget::CreateIfMissing);
    ASSERT_EQ(first.status, Status::Locked);
    ASSERT_NE(first.lock, nullptr);

    const UnitLockAttempt second = LockFile(Path(), LockTarget::CreateIfMissing);
    EXPECT_EQ(second.status, Status::InUse);
    EXPECT_EQ(second.lock, nullptr);
    ASSERT_TRUE(second.holder.has_value());
    EXPECT_EQ(second.holder->pid, ::getpid());
    EXPECT_EQ(second.holder->program, ThisProcess().program);

    // Destroying the lock object is what releases the file. The attempt on the next line is a
    // temporary, so its own lock is gone again when that statement ends.
    first.lock.reset();
    EXPECT_EQ(LockFile(Path(), LockTarget::CreateIfMissing).status, Status::Locked);
    EXPECT_TRUE(std::filesystem::exists(Path())) << "the lock file stays; only the lock says the unit is in use";
}

TEST_F(FileLockTest, NamesAnotherProcessThatHoldsIt) {
    LockHolderProcess holder(Path());
    ASSERT_TRUE(holder.Held());
    // Existing is enough here because the holder has already made the file; Held is asserted first
    // so that the attempt cannot run too early.
    const UnitLockAttempt attempt = LockFile(Path(), LockTarget::Existing);
    EXPECT_EQ(attempt.status, Status::InUse);
    ASSERT_TRUE(attempt.holder.has_value());
    EXPECT_EQ(attempt.holder->pid, holder.Pid());
    EXPECT_EQ(attempt.holder->program, ThisProcess().program) << "a forked child runs the same program";

    holder.Release();
    EXPECT_EQ(LockFile(Path(), LockTarget::Existing).status, Status::Locked);
}

TEST_F(FileLockTest, AKilledHolderLeavesNothingBehind) {
    LockHolderProcess holder(Path());
    ASSERT_TRUE(holder.Held());
    // There is no orderly release here as in the test above, so the lock has to end with the
    // process.
    holder.Kill();
    EXPECT_EQ(LockFile(Path(), LockTarget::Existing).status, Status::Locked);
}

// A missing path is reported as Unlockable with the system's error, not as InUse, so a caller can
// tell absence from a busy unit.
TEST_F(FileLockTest, AMissingNodeCannotBeLockedAndIsNotCreated) {
    const UnitLockAttempt attempt = LockFile(Path(), LockTarget::Existing);
    EXPECT_EQ(attempt.status, Status::Unlockable);
    EXPECT_EQ(attempt.error, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(Path()));
}

}  // namespace
}  // namespace kestrane::platform
