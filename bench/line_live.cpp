/*
 * Measures how many records a second several stations store at once over a slow link, and how old
 * a heartbeat gets meanwhile. Each station's sender connects to a local proxy, which passes the
 * bytes to a private PostgreSQL server through one delayed pipe for each direction, so a round
 * trip takes at least twice the delay. One feeder thread per station forwards records while a
 * watcher asks the server directly for the oldest heartbeat. Feeders are joined before the senders
 * are drained, and the senders go before the proxy.
 */
#include "line_live.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line_store/pg_connection.h"
#include "line_store/record_sender.h"
#include "line_store/schema.h"
#include "station/unit_record.h"
#include "support/private_postgres.h"
#include "support/scratch_folder.h"

namespace kestrane::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Copies one direction of a connection, each chunk handed on no sooner than
// `delay` after it arrived; the order and the bytes are kept.
class DelayedPipe {
public:
    DelayedPipe(int from, int to, std::chrono::milliseconds delay)
        : from_(from), to_(to), delay_(delay), reader_([this] { Read(); }), writer_([this] { Write(); }) {}
    // Only waits; it does not stop the threads. The owner must first bring the source to its end,
    // by shutting the sockets down, or the join does not return.
    ~DelayedPipe() {
        reader_.join();
        writer_.join();
    }

private:
    void Read() {
        char buffer[65536];
        for (;;) {
            // Reads without holding the lock, so the writer can send while this thread waits for
            // bytes.
            const ssize_t got = ::read(from_, buffer, sizeof buffer);
            std::lock_guard lock(mutex_);
            if (got <= 0) {
                // An end of stream and a read error are treated alike. Chunks already queued stay
                // there for the writer to send.
                ended_ = true;
                changed_.notify_all();
                return;
            }
            // The due time counts from arrival and not from the previous send, so delays overlap
            // as on a real link: with 20 ms, chunks that arrive at 0 and 5 ms are due at 20 and
            // 25.
            chunks_.push_back({Clock::now() + delay_, std::string(buffer, static_cast<std::size_t>(got))});
            changed_.notify_all();
        }
    }

    void Write() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return ended_ || !chunks_.empty(); });
            // An empty queue after the wait means the source has ended and everything has been
            // sent. The loop then ends, and shutting down the writing side passes the end on while
            // the other direction can continue.
            if (chunks_.empty()) break;
            const auto due = chunks_.front().first;
            if (Clock::now() < due) {
                // A newly queued chunk can wake this wait early, so the loop goes round and checks
                // the time again. New chunks join at the back, so the front one stays the earliest
                // due.
                changed_.wait_until(lock, due);
                continue;
            }
            const std::string chunk = std::move(chunks_.front().second);
            chunks_.pop_front();
            // The lock is released for the send, since a full socket would otherwise also block
            // the reader.
            lock.unlock();
            // A send may take only part of the chunk, so it repeats from where the last one
            // stopped. MSG_NOSIGNAL turns a closed peer into an error return in place of a SIGPIPE
            // that would end the process.
            for (std::size_t sent = 0; sent < chunk.size();) {
                const ssize_t put = ::send(to_, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL);
                if (put <= 0) break;
                sent += static_cast<std::size_t>(put);
            }
            lock.lock();
        }
        ::shutdown(to_, SHUT_WR);
    }

    const int from_;
    const int to_;
    const std::chrono::milliseconds delay_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<Clock::time_point, std::string>> chunks_;
    bool ended_ = false;
    // The threads come last because members are built in order of declaration: the lock, the
    // condition and the queue must exist before either thread starts.
    std::thread reader_;
    std::thread writer_;
};

// Listens on a loopback port and joins each client to the server's Unix
// socket through two delayed pipes.
class DelayProxy {
public:
    DelayProxy(std::string socketPath, std::chrono::milliseconds delay)
        : socketPath_(std::move(socketPath)), delay_(delay) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port is left at zero, so the system picks a free one and getsockname reads it back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~DelayProxy() {
        // The order matters: the acceptor is stopped and joined first so no more connections are
        // added, then the shutdowns end the pipes' reads so their threads can be joined.
        // Descriptors are closed last, when no thread uses them any more.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (const int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
        }
        pipes_.clear();
        for (const int fd : sockets_) ::close(fd);
        ::close(listener_);
    }
    int Port() const { return port_; }

private:
    void Accept() {
        while (!stopping_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            // Without this option the system could hold back small writes to the client and add a
            // wait beyond the chosen delay.
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The structure is zeroed and one byte is kept back, so the path ends in a null
            // character.
            std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(server);
                ::close(client);
                // A client that cannot be joined to the server is closed, and the proxy goes on
                // accepting others.
                continue;
            }
            std::lock_guard lock(mutex_);
            sockets_.insert(sockets_.end(), {client, server});
            pipes_.push_back(std::make_unique<DelayedPipe>(client, server, delay_));
            pipes_.push_back(std::make_unique<DelayedPipe>(server, client, delay_));
        }
    }

    const std::string socketPath_;
    const std::chrono::milliseconds delay_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::unique_ptr<DelayedPipe>> pipes_;
    std::thread acceptor_;
};

// Gives a station sixteen slots, 1-1 to 1-16, all shown as working.
station::LiveState Live(const std::string& host) {
    station::LiveState state{host, "run-" + host, {}, {}};
    for (int port = 1; port <= 16; ++port) {
        station::SlotView slot;
        slot.slot = "1-" + std::to_string(port);
        slot.state = station::SlotView::State::Working;
        state.ports.push_back(slot);
    }
    return state;
}

}  // namespace

LineUnderLoad MeasureStationsStoringAtOnce(int stations, int recordsEach, int delayMs) {
    LineUnderLoad measured;
    ::setenv("PGPASSWORD", testing::PrivatePostgres::kPassword, 1);
    testing::PrivatePostgres server;
    Result<std::unique_ptr<line::PgConnection>> db = line::PgConnection::Open(server.Conninfo());
    // The checks stop at the first failure, so the connection is only dereferenced when it was
    // opened.
    if (!server.Error().empty() || !db || !line::InitSchema(**db)) {
        measured.error = !server.Error().empty() ? server.Error() : "the bench's database could not be made";
        return measured;
    }
    // The name is the one PostgreSQL gives its Unix socket for port 5432.
    DelayProxy proxy((server.Folder() / ".s.PGSQL.5432").string(), std::chrono::milliseconds(delayMs));
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(proxy.Port()) +
                                 " user=" + testing::PrivatePostgres::kUser + " dbname=postgres sslmode=disable";
    testing::ScratchFolder folder;
    std::vector<std::unique_ptr<line::RecordSender>> senders;
    for (int station = 0; station < stations; ++station) {
        // A station's own settings: its heartbeat every five seconds.
        senders.push_back(std::make_unique<line::RecordSender>(
            line::RecordSender::Settings{conninfo, (folder.Path() / "none.jsonl").string()}));
        senders.back()->ShowLive(Live("line-" + std::to_string(station)));
    }
    // This drain comes before the clock is read, so time spent in it is not part of the rate.
    for (auto& sender : senders) sender->Drain(std::chrono::seconds(30));
    // The heartbeats' age, read beside the stores on a connection of its own.
    std::atomic<bool> storing{true};
    // Needs no lock: only the watcher writes it, and it is read after that thread has been joined.
    double oldest = 0;
    std::thread watcher([&] {
        Result<std::unique_ptr<line::PgConnection>> reader = line::PgConnection::Open(server.Conninfo());
        while (reader && storing) {
            // The largest age belongs to the station that has been silent longest; coalesce gives
            // 0 while the table has no rows.
            Result<line::PgRows> age = (*reader)->Query(
                "SELECT coalesce(max(extract(epoch FROM now() - heartbeat)), 0) FROM kestrane_stations");
            if (age && !age->rows.empty()) oldest = std::max(oldest, std::stod(age->rows[0][0].value_or("0")));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto start = Clock::now();
    std::vector<std::thread> feeders;
    for (int station = 0; station < stations; ++station) {
        // The station number is captured by value, since the loop changes it while the thread
        // runs. Each feeder uses only its own station's sender.
        feeders.emplace_back([&, station] {
            station::UnitRecord record;
            record.run = "20270103T070000Z-line-" + std::to_string(station);
            record.host = "line-" + std::to_string(station);
            record.slot = "1-1";
            record.start = "2027-01-03T07:00:00.000Z";
            record.end = "2027-01-03T07:00:40.000Z";
            record.outcome = station::UnitOutcome::Verified;
            for (int seq = 1; seq <= recordsEach; ++seq) {
                record.serial = "SN" + std::to_string(seq);
                senders[static_cast<std::size_t>(station)]->Forward(seq, station::ToJsonLine(record));
            }
        });
    }
    for (std::thread& thread : feeders) thread.join();
    bool all = true;
    // Drain stands left of the &&, so every sender is drained even after one has failed.
    for (auto& sender : senders) all = sender->Drain(std::chrono::minutes(5)) && all;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The time has already been taken, so the watcher's last sleep of up to 100 ms does not lower
    // the rate.
    storing = false;
    watcher.join();
    senders.clear();
    if (!all) measured.error = "not every record was stored in five minutes";
    // Eight stations with 500 records each, done in 4 seconds, give 1000 a second.
    measured.recordsPerSecond = all ? stations * recordsEach / seconds : 0;
    measured.oldestHeartbeatSeconds = oldest;
    return measured;
}

}  // namespace kestrane::bench
