#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "backends/linux/read_deadline_watch.h"
#include "base/pacer.h"

namespace kestrane {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// A pipe stands in for the unit's node: a read on it blocks until it has data.
class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe2(ends_, O_CLOEXEC), 0); }
    ~Pipe() {
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void Put(char byte) { ASSERT_EQ(::write(ends_[1], &byte, 1), 1); }
    // The read's result, and its errno when it failed.
    std::pair<ssize_t, int> Take() {
        char byte = 0;
        const ssize_t read = ::read(ends_[0], &byte, 1);
        return {read, read < 0 ? errno : 0};
    }

private:
    int ends_[2] = {-1, -1};
};

bool Pending(int signal) {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, signal) == 1;
}

class ReadDeadlineWatchTest : public testing::Test {
protected:
    SystemTimeline time_;
    ReadDeadlineWatch watch_{time_};
    Pipe pipe_;
};

TEST_F(ReadDeadlineWatchTest, AReadThatOutlivesItsDeadlineEndsWithEintr) {
    ReadDeadlineWatch::Reader reader(watch_);
    reader.Arm(milliseconds(5));
    const auto [read, error] = pipe_.Take();
    EXPECT_TRUE(reader.Disarm());
    EXPECT_EQ(read, -1);
    EXPECT_EQ(error, EINTR);
}

TEST_F(ReadDeadlineWatchTest, AReadAnsweredInTimeIsLeftAlone) {
    ReadDeadlineWatch::Reader reader(watch_);
    std::jthread unit([this] { pipe_.Put('e'); });
    reader.Arm(hours(1));
    const auto [read, error] = pipe_.Take();
    EXPECT_FALSE(reader.Disarm());
    EXPECT_EQ(read, 1);
    EXPECT_EQ(error, 0);
}

// The watcher may signal just as the read returns, once or more: each signal
// must be spent by Disarm, not cut short the thread's next system call that waits.
TEST_F(ReadDeadlineWatchTest, DisarmTakesASignalThatCameAfterTheRead) {
    const int signal = SIGRTMIN;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &only, &before), 0);  // keeps it pending where it lands
    ReadDeadlineWatch::Reader reader(watch_);
    reader.Arm(milliseconds(0));
    while (!Pending(signal)) std::this_thread::yield();
    // The watcher signals a signalled reader again at its next tick; a
    // blocked real-time signal queues once more each time.
    ASSERT_EQ(::pthread_kill(::pthread_self(), signal), 0);
    EXPECT_TRUE(reader.Disarm());
    EXPECT_FALSE(Pending(signal));
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);

    // And a read after it waits as it should.
    std::jthread unit([this] { pipe_.Put('e'); });
    EXPECT_EQ(pipe_.Take().first, 1);
}

// Each read has its own deadline: a reader that timed out once waits in full
// the next time, and readers on other threads are not disturbed by it.
TEST_F(ReadDeadlineWatchTest, ReadersKeepTheirOwnDeadlines) {
    ReadDeadlineWatch::Reader late(watch_);
    late.Arm(milliseconds(0));
    EXPECT_EQ(pipe_.Take().second, EINTR);
    EXPECT_TRUE(late.Disarm());

    Pipe other;
    std::pair<ssize_t, int> otherRead;
    bool otherLate = true;
    std::jthread patient([&] {
        ReadDeadlineWatch::Reader reader(watch_);
        reader.Arm(hours(1));
        otherRead = other.Take();
        otherLate = reader.Disarm();
    });
    late.Arm(milliseconds(5));
    EXPECT_EQ(pipe_.Take().second, EINTR);
    EXPECT_TRUE(late.Disarm());
    other.Put('e');
    patient.join();
    EXPECT_EQ(otherRead.first, 1);
    EXPECT_FALSE(otherLate);
}

}  // namespace
}  // namespace kestrane
