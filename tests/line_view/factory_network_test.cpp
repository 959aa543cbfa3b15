// The line view as a factory's network meets it: a record nobody should
// have stored, clients that send half a request or far too much, a database
// that hangs, forged Host names, tokens as people type them, TLS, guesses.
// Against the real PostgreSQL the suite starts and the real server on
// loopback; every wait is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bootload/boot_image_builder.h"
#include "cli/cli_runner.h"
#include "line_store/live_state.h"
#include "line_store/pg_connection.h"
#include "line_store/record_store.h"
#include "line_store/schema.h"
#include "line_view/line_server.h"
#include "line_view/sign_in.h"
#include "support/line_database_test.h"
#include "station/run_figures.h"
#include "station/utc_time.h"
#include "support/scratch_folder.h"

namespace kestrane::testing {
namespace {

using line::PgConnection;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Made of letters, digits, "-" and "_", so the tests can put it into a query or a header without
// escaping. Its 24 characters are above the shortest length a token may have.
constexpr const char* kToken = "factory-token_0123456789";

// A connected TCP socket to the view, from `from` (any address of the
// loopback network: each is another client to the view).
int Dial(int port, const char* from = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the bind below fixes only the address the connection comes from and
    // leaves the port to the system. It has to come before connect, which would otherwise choose
    // the address itself.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        // The socket is already closed here. On success the caller owns the descriptor and has to
        // close it.
        return -1;
    }
    return fd;
}

// True only if the system took the whole text in one call; a partial send is not resumed.
// MSG_NOSIGNAL turns writing to a connection the view has closed into a false result, where
// SIGPIPE would end the whole test program.
bool SendText(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Everything the view sends until it closes, or until `patience` passes.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds patience) {
    std::string text;
    const Clock::time_point deadline = Clock::now() + patience;
    for (;;) {
        // The time left is worked out anew each round, so a server that sends a few bytes at a
        // time cannot stretch the wait past the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is the view's orderly close and a negative value an error such as a reset. Either
        // way the text received so far is returned.
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// One request as a client writes it, its answer read to the end.
std::string RawRequest(int port, const std::string& request, const char* from = "127.0.0.1") {
    const int fd = Dial(port, from);
    // An empty answer fails a caller's check of the status line, so a failed connection shows up
    // there.
    if (fd < 0) return {};
    SendText(fd, request);
    // The callers send "Connection: close", so this normally ends when the server closes. Without
    // that header a connection kept alive could hold the read for the full ten seconds.
    std::string answer = ReadUntilClosed(fd, std::chrono::seconds(10));
    ::close(fd);
    return answer;
}

// The line break in front keeps the name from matching the end of a longer one, and the name must
// be written as the server writes it. The 4 covers that line break and the ": ". For "Allow" found
// at 0 the value starts at 9. A missing header gives an empty string.
std::string Header(const std::string& answer, const std::string& name) {
    const std::size_t at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 4;
    return answer.substr(start, answer.find("\r\n", start) - start);
}

// A database server that answers nothing: it takes connections and keeps
// them, or, once it has forwarded them to the real server for a while,
// stops passing anything on.
class StallingProxy {
public:
    // `forwardTo`: the real server's Unix socket; empty for one that never answers.
    explicit StallingProxy(std::string forwardTo = {}) : forwardTo_(std::move(forwardTo)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 64);
        // The socket was bound with port 0, so the port the system chose has to be read back
        // before Port() can tell it.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because Accept works on the listener that the lines above set up.
        accepting_ = std::thread([this] { Accept(); });
    }
    // The order matters. stopping_ is set first so that the pumps leave their loops, and the
    // shutdown wakes the accept4 that is waiting. Accept has to be joined before pumps_ is walked,
    // since it adds to that vector. The held sockets are closed last, when no pump uses them any
    // more.
    ~StallingProxy() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        accepting_.join();
        for (std::thread& pump : pumps_) pump.join();
        for (const int fd : held_) ::close(fd);
    }

    int Port() const { return port_; }
    // From now on nothing passes, either way, on any connection.
    void Freeze() { frozen_ = true; }
    // Pump reads nothing while frozen, so bytes sent in the meantime wait in the socket buffers
    // and are passed on after this call. No connection is dropped.
    void Thaw() { frozen_ = false; }

private:
    void Accept() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            const std::lock_guard lock(mutex_);
            held_.push_back(client);
            // Without a server to forward to, the client is just kept in held_. Its connection
            // stays open and silent, so it sees neither an answer nor a close.
            if (forwardTo_.empty()) continue;
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The copy stops one byte short of the array. As the address was zeroed, the path
            // always ends in a null character.
            forwardTo_.copy(address.sun_path, sizeof address.sun_path - 1);
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) continue;
            held_.push_back(server);
            pumps_.emplace_back([this, client, server] { Pump(client, server); });
        }
    }

    // Passes bytes both ways for one connection, on a thread of its own, until either side closes
    // or the proxy stops. It closes no descriptor itself; the destructor does that.
    void Pump(int client, int server) {
        char buffer[8192];
        while (!stopping_) {
            pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            // The 50 ms limit is how soon a quiet connection notices stopping_. While frozen the
            // round ends before anything is read, which leaves the data where it is.
            if (::poll(both, 2, 50) <= 0 || frozen_) continue;
            for (int side = 0; side < 2; ++side) {
                // A hang-up is read like data, so that the last bytes sent before a close are
                // still passed on; the read that follows then returns 0 and ends the pump.
                if ((both[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const ssize_t got = ::recv(both[side].fd, buffer, sizeof buffer, 0);
                if (got <= 0) return;
                // With two entries, 1 - side is the other end: what the client (0) sent goes to
                // the server (1), and the reverse.
                SendText(both[1 - side].fd, std::string(buffer, static_cast<std::size_t>(got)));
            }
        }
    }

    const std::string forwardTo_;
    int listener_ = -1;
    int port_ = 0;
    // Both flags are set by the test's thread and read by the pumps, hence atomic.
    std::atomic<bool> stopping_{false};
    std::atomic<bool> frozen_{false};
    std::mutex mutex_;
    std::vector<int> held_;
    std::vector<std::thread> pumps_;
    std::thread accepting_;
};

// Starts views on the test database and gathers their log. A test keeps its view in a local
// variable, so the view is gone before the members its log callback writes to.
class FactoryNetworkTest : public LineTablesTest {
protected:
    FactoryNetworkTest() : LineTablesTest("net_") {}

    line_view::ServerOptions Options(std::optional<std::string> token = std::nullopt) {
        line_view::ServerOptions options;
        options.conninfo = Conninfo();
        // Port 0 lets the system choose a free one, so views never compete for a fixed port. Tests
        // ask the running view for it with Port().
        options.listen = {"127.0.0.1", 0};
        options.token = std::move(token);
        // The view may log from its own threads while the test reads, so both go through
        // logMutex_.
        options.log = [this](const std::string& line) {
            const std::lock_guard lock(logMutex_);
            log_.push_back(line);
        };
        return options;
    }

    std::unique_ptr<line_view::LineServer> Serve(const line_view::ServerOptions& options) {
        Result<std::unique_ptr<line_view::LineServer>> started = line_view::LineServer::Start(options);
        // A function that returns a value cannot use ASSERT, which needs a plain return. The
        // failure is recorded and null comes back, so each caller checks the pointer before using
        // it.
        if (!started) ADD_FAILURE() << started.Failure().message;
        return started ? std::move(*started) : nullptr;
    }

    // Hands out a copy, so that a test can walk the lines without the lock while the view goes on
    // adding to its own list.
    std::vector<std::string> Log() {
        const std::lock_guard lock(logMutex_);
        return log_;
    }

    // The line is stored as it is and need not agree with the serial or outcome given beside it,
    // which is how the tests store lines that are broken. An ASSERT that fails in here ends only
    // this helper; the calling test goes on.
    void StoreLine(const std::string& serial, const std::string& line, const std::string& outcome = "verified") {
        ASSERT_TRUE(
            db_->Run("INSERT INTO kestrane_runs (run, host) VALUES ('run-x', 'bench-1') ON CONFLICT DO NOTHING"));
        // The number is the count of records so far plus one, so in a table that starts empty the
        // lines get 1, 2, 3 in the order they are stored.
        ASSERT_TRUE(
            db_->Run("INSERT INTO kestrane_records (run, seq, line, serial, host, slot, outcome, ended) "
                     "VALUES ('run-x', (SELECT count(*) + 1 FROM kestrane_records), $1, $2, 'bench-1', "
                     "'1-1', $3, now())",
                     {line, serial, outcome}));
    }

    std::mutex logMutex_;
    std::vector<std::string> log_;
};

json Body(const httplib::Result& answer) {
    EXPECT_TRUE(answer) << httplib::to_string(answer.error());
    if (!answer) return json();
    // With exceptions switched off, a body that is not JSON gives a discarded value instead of a
    // throw, and the caller's checks then fail on it.
    return json::parse(answer->body, nullptr, false);
}

// Anyone with a station's login can store any line: the one that nests
// 200,000 arrays deep ended the view with a stack overflow.
TEST_F(FactoryNetworkTest, ARecordNestedTooDeepIsReportedInItsPlaceAndTheViewStaysUp) {
    // This is well-formed JSON of 400,006 bytes: five in front, 200,000 brackets each way and the
    // closing brace. Only its depth is out of the ordinary.
    const std::string deep = "{\"x\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
    StoreLine("DEEP", deep, "failed");
    StoreLine("DEEP", R"({"serial":"DEEP","outcome":"verified"})");
    StoreLine("ODD", "not json at all");
    std::unique_ptr<line_view::LineServer> view = Serve(Options());
    ASSERT_TRUE(view);
    httplib::Client client("127.0.0.1", view->Port());
    // The second round shows that the view is still up after it has met the deep line once, and
    // that it reports the line the same way again.
    for (int round = 0; round < 2; ++round) {
        const json history = Body(client.Get("/api/serial/DEEP"));
        // Checked with ASSERT, because the lines below index into both entries. They come in the
        // order they were stored: the deep line first, then the good one with the same serial.
        ASSERT_EQ(history["history"].size(), 2u) << history.dump().substr(0, 300);
        EXPECT_NE(history["history"][0]["error"].get<std::string>().find("deeper than 64"), std::string::npos);
        EXPECT_FALSE(history["history"][0].contains("record"));
        EXPECT_EQ(history["history"][1]["record"]["outcome"], "verified");
        const json page = Body(client.Get("/api/records"));
        ASSERT_EQ(page["records"].size(), 3u);
        EXPECT_TRUE(page["records"][0].contains("error"));
        // A line that is not JSON keeps its place in the page too and is given back as text.
        EXPECT_EQ(page["records"][2]["line"], "not json at all");
        for (const char* path : {"/state", "/api/totals"}) {
            httplib::Result answer = client.Get(path);
            ASSERT_TRUE(answer) << path;
            EXPECT_EQ(answer->status, 200) << path;
        }
    }
}

// The pool's threads must not all be taken by clients that never finish a
// request: 40 of them from one address leave the view to everyone else.
TEST_F(FactoryNetworkTest, HalfOpenSocketsFromOneAddressLeaveTheViewToOthers) {
    std::unique_ptr<line_view::LineServer> view = Serve(Options());
    ASSERT_TRUE(view);
    std::vector<int> slow;
    for (int i = 0; i < 40; ++i) {
        const int fd = Dial(view->Port(), "127.0.0.2");
        ASSERT_GE(fd, 0);
        // The empty line that ends a request's headers is missing, so each of these requests stays
        // unfinished.
        SendText(fd, "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        slow.push_back(fd);
    }
    std::atomic<bool> done{false};
    // A header every 200 ms keeps the connections from ever being idle for long. A limit on
    // silence alone would therefore not free the threads that serve them.
    std::thread dribble([&] {
        while (!done) {
            for (const int fd : slow) SendText(fd, "X-Slow: 1\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    httplib::Client client("127.0.0.1", view->Port());
    client.set_read_timeout(std::chrono::seconds(8));
    httplib::Result answer = client.Get("/state");
    // The result is only noted here. The dribbling thread has to be stopped and joined first,
    // since destroying a std::thread that is still running ends the program.
    const bool answeredWhileTheyDribble = answer && answer->status == 200;
    done = true;
    dribble.join();
    for (const int fd : slow) ::close(fd);
    EXPECT_TRUE(answeredWhileTheyDribble) << (answer ? answer->status : -1);
}

TEST_F(FactoryNetworkTest, AFloodOfHeadersIsCutOffAndABodyIsNeverRead) {
    std::unique_ptr<line_view::LineServer> view = Serve(Options());
    ASSERT_TRUE(view);
    // A million headers grew the server by 250 MB before its answer.
    const int flood = Dial(view->Port());
    ASSERT_GE(flood, 0);
    SendText(flood, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    std::size_t sent = 0;
    bool cutOff = false;
    // One block of 1000 headers, 19,890 bytes, built once and sent over and over. The empty line
    // is never sent, so to the server the headers have no end.
    const std::string headers = [] {
        std::string text;
        for (int i = 0; i < 1000; ++i) text += "X-Flood-" + std::to_string(i) + ": flood\r\n";
        return text;
    }();
    // Without a refusal the loop ends after 64 MiB and cutOff stays false, which fails the test.
    while (sent < 64u * 1024 * 1024) {
        pollfd state{flood, POLLIN | POLLOUT, 0};
        ::poll(&state, 1, 1000);
        // Something to read means that the view has answered or closed although the request is not
        // finished. Both count as being cut off.
        if ((state.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            cutOff = true;
            break;
        }
        const ssize_t wrote = ::send(flood, headers.data(), headers.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // EAGAIN only says that the send buffer is full, so the loop goes back to poll. Other
        // errors mean that the connection is gone.
        if (wrote < 0 && errno != EAGAIN) {
            cutOff = true;
            break;
        }
        if (wrote > 0) sent += static_cast<std::size_t>(wrote);
    }
    ::close(flood);
    EXPECT_TRUE(cutOff);
    // `sent` counts what the local system accepted, including bytes still in socket buffers, so
    // the limit leaves room above what the server itself has read.
    EXPECT_LT(sent, 16u * 1024 * 1024);

    // A 200 MB body is refused from its headers alone.
    const int upload = Dial(view->Port());
    ASSERT_GE(upload, 0);
    SendText(upload, "POST /api/records HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 200000000\r\n\r\n");
    // Just 64 KiB of the announced 200,000,000 bytes are sent. A server that waited for the rest
    // would give no answer within the ten seconds.
    SendText(upload, std::string(64 * 1024, 'x'));
    const std::string answer = ReadUntilClosed(upload, std::chrono::seconds(10));
    ::close(upload);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 405")) << answer.substr(0, 200);
    EXPECT_EQ(Header(answer, "Allow"), "GET, HEAD");
    EXPECT_NE(answer.find(R"({"error":"the view only reads)"), std::string::npos) << answer;
}

// Every answer is JSON that says what was wrong, and nothing of the
// database's host, port or user.
TEST_F(FactoryNetworkTest, EveryRefusalIsJsonThatNamesNoDatabaseDetail) {
    std::unique_ptr<line_view::LineServer> view = Serve(Options());
    ASSERT_TRUE(view);
    // `request` is the request line alone; the Host and Connection headers are added when it is
    // sent. `says` has to appear in the "error" text of the JSON body.
    struct Case {
        std::string request;
        std::string status;
        std::string says;
    };
    for (const Case& c : std::vector<Case>{
             {"GET /api/records?%FF=1 HTTP/1.1", "400", "unknown parameter"},
             {"GET /api/serial/%FF HTTP/1.1", "400", "not UTF-8"},
             {"GET /nowhere HTTP/1.1", "404", "nothing is served"},
             {"DELETE /api/records HTTP/1.1", "405", "only reads"},
             {"GET /api/records?limit=0 HTTP/1.1", "400", "limit"},
         }) {
        const std::string answer =
            RawRequest(view->Port(), c.request + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status)) << c.request << ": " << answer.substr(0, 100);
        EXPECT_EQ(Header(answer, "Content-Type"), "application/json") << c.request;
        // EXCEPTION_WHAT is the header in which httplib reports an exception that left a handler.
        // Its absence shows that the refusal was made on purpose and not by a throw.
        EXPECT_EQ(answer.find("EXCEPTION_WHAT"), std::string::npos) << c.request;
        // The body starts after the empty line, four characters past where "\r\n\r\n" is found.
        const json body = json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
        ASSERT_TRUE(body.is_object()) << c.request << ": " << answer;
        EXPECT_NE(body["error"].get<std::string>().find(c.says), std::string::npos) << c.request << ": " << body;
    }
    // The database goes: the client hears that, the log hears why.
    db_.reset();
    ASSERT_TRUE(server_->Stop());
    httplib::Client client("127.0.0.1", view->Port());
    httplib::Result down = client.Get("/state");
    // The server is started again before the answer is looked at, so that a failed check cannot
    // leave the database down for the tests that follow.
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 503);
    // The body is compared whole, so any detail added to it would fail here. The reason is then
    // looked for in the log, under the path that was asked.
    EXPECT_EQ(down->body, R"json({"error":"the line's database does not answer (the view's log says why)"})json");
    bool logged = false;
    for (const std::string& line : Log()) {
        logged = logged || line.find("/state: the database: cannot connect to the database") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

// DNS rebinding: a page elsewhere names its own host, which resolves to
// loopback, and the browser asks the view under that name.
TEST_F(FactoryNetworkTest, AHostNameTheViewWasNotGivenIsRefused) {
    line_view::ServerOptions options = Options();
    options.allowedHosts = {"line-view.factory.lan"};
    std::unique_ptr<line_view::LineServer> view = Serve(options);
    ASSERT_TRUE(view);
    const std::string port = std::to_string(view->Port());
    // The empty host stands for a request without a Host header, which is refused as well. The
    // loopback names pass without being listed, because the view listens on 127.0.0.1.
    for (const auto& [host, status] : std::vector<std::pair<std::string, std::string>>{
             {"rebound.evil.example:" + port, "421"},
             {"", "421"},
             {"127.0.0.1:" + port, "200"},
             {"localhost:" + port, "200"},
             {"line-view.factory.lan", "200"},
         }) {
        const std::string answer =
            RawRequest(view->Port(), "GET /api/records HTTP/1.1\r\n" + (host.empty() ? "" : "Host: " + host + "\r\n") +
                                         "Connection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + status)) << host << ": " << answer.substr(0, 120);
    }
}

// A base64 token, typed into the address bar as it is: + and / and = are
// its own characters there, not a space or a separator.
TEST_F(FactoryNetworkTest, TheTokenSignsInAsItWasTyped) {
    // Holds the three characters that a query decoder or splitter is likely to change: "+", "/"
    // and "=".
    const std::string token = "Zm9v+YmFy/YmF6cXV4cXV1eA==";
    std::unique_ptr<line_view::LineServer> view = Serve(Options(token));
    ASSERT_TRUE(view);
    // The first three rows carry the same token, plain, escaped, and behind another parameter; 303
    // is the redirect after signing in. The last two differ from it by one detail each: a space
    // where the "+" was, and the final "==" left off.
    for (const auto& [query, status] : std::vector<std::pair<std::string, std::string>>{
             {"token=" + token, "303"},
             {"token=Zm9v%2BYmFy%2FYmF6cXV4cXV1eA%3D%3D", "303"},
             {"limit=5&token=" + token, "303"},
             {"token=Zm9v%20YmFy/YmF6cXV4cXV1eA==", "401"},
             {"token=Zm9v+YmFy/YmF6cXV4cXV1eA", "401"},
         }) {
        const std::string answer = RawRequest(
            view->Port(), "GET /api/records?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + status)) << query << ": " << answer.substr(0, 120);
    }
}

TEST_F(FactoryNetworkTest, SignInSendsTheBrowserOnlyToAPathOfThisServer) {
    std::unique_ptr<line_view::LineServer> view = Serve(Options(kToken));
    ASSERT_TRUE(view);
    const std::string token = std::string("token=") + kToken;
    // The targets are sent by RawRequest, so double slashes and backslashes reach the view just as
    // they are written here.
    for (const auto& [target, location] : std::vector<std::pair<std::string, std::string>>{
             {"//evil.example/x?" + token, "/evil.example/x"},
             {"///evil.example/x?" + token, "/evil.example/x"},
             {"/%5Cevil.example?" + token, "/%5Cevil.example"},
             {"/\\evil.example?" + token, "/%5Cevil.example"},
             {"/api/records?limit=5&" + token + "&after=3", "/api/records?limit=5&after=3"},
             {"/?" + token, "/"},
         }) {
        const std::string answer =
            RawRequest(view->Port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 303")) << target << ": " << answer.substr(0, 120);
        EXPECT_EQ(Header(answer, "Location"), location) << target;
    }
}

// Guessing gets slower, and every refusal and sign-in is a line in the
// view's log and access log, without the token.
TEST_F(FactoryNetworkTest, WrongTokensAreHeldBackAndEveryRefusalIsLogged) {
    line_view::ServerOptions options = Options(kToken);
    // Declared before the view, so they are destroyed after it: the callback below refers to both
    // and may still be called while the view is stopping.
    std::vector<std::string> accessLog;
    std::mutex accessMutex;
    options.accessLog = [&](const std::string& line) {
        const std::lock_guard lock(accessMutex);
        accessLog.push_back(line);
    };
    std::unique_ptr<line_view::LineServer> view = Serve(options);
    ASSERT_TRUE(view);
    httplib::Client client("127.0.0.1", view->Port());
    const httplib::Headers right{{"Authorization", std::string("Bearer ") + kToken}};
    EXPECT_EQ(client.Get("/api/records", right)->status, 200);
    // A few guesses are answered; then the address waits (the hold's own
    // course is timed in the brake's test, on a clock of its own).
    int answered = 0;
    int held = 0;
    std::string retryAfter;
    // Ends at the first answer that carries a Retry-After, or after 12 guesses if none does. Each
    // guess is a different text, and all come from the same address.
    for (int guess = 0; guess < 12 && retryAfter.empty(); ++guess) {
        httplib::Result answer =
            client.Get("/api/records", {{"Authorization", "Bearer guess-" + std::to_string(guess)}});
        ASSERT_TRUE(answer);
        if (answer->status == 401) ++answered;
        if (answer->status == 429) {
            ++held;
            retryAfter = answer->get_header_value("Retry-After");
        }
    }
    // At least, not exactly: on a slow machine the first hold can run out before the next guess
    // arrives, and that guess is then answered with another 401.
    EXPECT_GE(answered, line_view::WrongTokenBrake::kFreeAttempts);
    EXPECT_FALSE(retryAfter.empty());
    // Another address is not held back.
    const std::string other = RawRequest(view->Port(),
                                         "GET /api/records HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                             std::string(kToken) + "\r\nConnection: close\r\n\r\n",
                                         "127.0.0.2");
    EXPECT_TRUE(other.starts_with("HTTP/1.1 200")) << other.substr(0, 80);

    const std::vector<std::string> log = Log();
    int refusals = 0;
    for (const std::string& line : log) {
        EXPECT_EQ(line.find(kToken), std::string::npos) << line;
        // The address and path are part of the text searched for, so only the guesses made above
        // are counted.
        if (line.find("127.0.0.1 /api/records: refused: a wrong token") != std::string::npos) ++refusals;
    }
    EXPECT_GE(refusals, line_view::WrongTokenBrake::kFreeAttempts);

    // A request's access line is written once its answer has gone, so the
    // client may be on its next request first, on another of the view's
    // threads: the lines are complete once the view has stopped, and in no
    // set order.
    view.reset();
    const std::lock_guard lock(accessMutex);
    const auto lines = [&](const std::string& part) {
        return std::count_if(accessLog.begin(), accessLog.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_EQ(lines(" 127.0.0.1 GET /api/records 200 "), 1);
    EXPECT_EQ(lines(" 127.0.0.1 GET /api/records 401 "), answered);
    EXPECT_EQ(lines(" 127.0.0.1 GET /api/records 429 "), held);
    EXPECT_EQ(lines(" 127.0.0.2 GET /api/records 200 "), 1);
    // The total leaves no room for a line not accounted for: the first request with the right
    // token, the guesses answered, those held back, and the one from the other address.
    EXPECT_EQ(accessLog.size(), static_cast<std::size_t>(1 + answered + held + 1));
    for (const std::string& line : accessLog) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

// A database that takes connections and answers nothing, one that stops
// answering once the view is using it, and a table lock held for long:
// each gives a 503 within the bound, the page is served meanwhile, and the
// view answers again by itself.
TEST_F(FactoryNetworkTest, AHungDatabaseGivesA503InTimeAndTheViewRecoversByItself) {
    {
        StallingProxy silent;
        line_view::ServerOptions options = Options();
        options.conninfo = "host=127.0.0.1 port=" + std::to_string(silent.Port()) + " user=kestrane dbname=x";
        options.databaseBound = std::chrono::milliseconds(1000);
        Result<std::unique_ptr<line_view::LineServer>> started = line_view::LineServer::Start(options);
        // The view tries the database when it starts. A silent one has to give a failure that
        // speaks of a timeout, not a Start that never returns.
        ASSERT_FALSE(started);
        EXPECT_NE(started.Failure().message.find("timeout"), std::string::npos) << started.Failure().message;
    }
    // PostgreSQL names its Unix socket after its port. The view connects to the proxy over TCP,
    // and the proxy passes the bytes on to this socket.
    StallingProxy proxy((server_->Folder() / ".s.PGSQL.5432").string());
    line_view::ServerOptions options = Options();
    options.conninfo = "host=127.0.0.1 port=" + std::to_string(proxy.Port()) + " user=kestrane dbname=" + database_;
    options.databaseBound = std::chrono::milliseconds(1000);
    std::unique_ptr<line_view::LineServer> view = Serve(options);
    ASSERT_TRUE(view);
    httplib::Client client("127.0.0.1", view->Port());
    client.set_read_timeout(std::chrono::seconds(20));
    // /state keeps its answer for a second; the API asks each time.
    EXPECT_EQ(client.Get("/api/records")->status, 200);

    // Frozen only after a request has succeeded, so the stall meets a view that is already working
    // with the database and not one that is connecting.
    proxy.Freeze();
    std::atomic<int> frozenState{0};
    // The stalled request runs on a thread of its own, so that the style sheet can be asked for
    // while it waits. It stores -1 if no answer comes, which cannot be mistaken for a status.
    std::thread waiting([&] {
        httplib::Client other("127.0.0.1", view->Port());
        other.set_read_timeout(std::chrono::seconds(20));
        httplib::Result answer = other.Get("/api/records");
        frozenState = answer ? answer->status : -1;
    });
    httplib::Result page = client.Get("/line-view.css");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    waiting.join();
    EXPECT_EQ(frozenState, 503);
    // The view is not restarted and nothing is reset: the next request alone has to find its way
    // back to the database.
    proxy.Thaw();
    EXPECT_EQ(client.Get("/api/records")->status, 200);

    // The lock needs a connection of its own, straight to the database and not through the proxy.
    // ACCESS EXCLUSIVE blocks even a plain SELECT and is held until the COMMIT. Here the server is
    // healthy and only the view's query has to wait.
    std::unique_ptr<PgConnection> locker = Connect(Conninfo());
    ASSERT_TRUE(locker->Run("BEGIN"));
    ASSERT_TRUE(locker->Run("LOCK TABLE kestrane_records IN ACCESS EXCLUSIVE MODE"));
    httplib::Result locked = client.Get("/api/records");
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->status, 503);
    ASSERT_TRUE(locker->Run("COMMIT"));
    EXPECT_EQ(client.Get("/api/records")->status, 200);
}

class FactoryTlsTest : public FactoryNetworkTest {
protected:
    void SetUp() override {
        FactoryNetworkTest::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function, so it has to be
        // asked about here before going on.
        if (HasFatalFailure()) return;
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
            "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
            (folder_ / "key.pem").string() + "' -out '" + (folder_ / "cert.pem").string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // The order is certificate, then key. The paths are fixed, so this can be asked before or
    // after the files are made.
    line_view::TlsFiles Files() const { return {(folder_ / "cert.pem").string(), (folder_ / "key.pem").string()}; }

    ScratchFolder folder_;
};

TEST_F(FactoryTlsTest, TheViewSpeaksTlsOfItsOwnAndItsSessionCookieStaysOnIt) {
    line_view::ServerOptions options = Options(kToken);
    options.tls = Files();
    std::unique_ptr<line_view::LineServer> view = Serve(options);
    ASSERT_TRUE(view);
    httplib::SSLClient client("127.0.0.1", view->Port());
    // A self-signed certificate is its own issuer, so the client can verify the view with the same
    // file the view presents.
    client.set_ca_cert_path((folder_ / "cert.pem").string().c_str());
    client.enable_server_certificate_verification(true);
    // httplib does not follow redirects unless told to, so the 303 and its cookie can be looked at
    // directly.
    httplib::Result signIn = client.Get(std::string("/state?token=") + kToken);
    ASSERT_TRUE(signIn) << httplib::to_string(signIn.error());
    EXPECT_EQ(signIn->status, 303);
    const std::string cookie = signIn->get_header_value("Set-Cookie");
    // Browsers accept a cookie with the "__Host-" prefix only over a secure connection, with
    // Secure set, for the path "/" and without a Domain, so no other host can set or receive it.
    EXPECT_TRUE(cookie.starts_with("__Host-kestrane_line_view=")) << cookie;
    EXPECT_TRUE(cookie.ends_with("; HttpOnly; SameSite=Strict; Secure")) << cookie;
    // Up to the first ";" is the name and value, which is all that a browser sends back. This
    // request carries no token, so the session alone opens /state.
    httplib::Result state = client.Get("/state", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_EQ(state->get_header_value("Strict-Transport-Security"), "max-age=31536000");
    // Plain HTTP on the TLS port gets no answer.
    const std::string plain =
        RawRequest(view->Port(), "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(plain.find("HTTP/1.1 200"), std::string::npos);
}

TEST_F(FactoryTlsTest, AKeyThatIsNotTheCertificatesIsRefusedAtStart) {
    ASSERT_EQ(
        std::system(("openssl genrsa -out '" + (folder_ / "other.pem").string() + "' 2048 >/dev/null 2>&1").c_str()),
        0);
    line_view::ServerOptions options = Options(kToken);
    // Both files are good by themselves. Only the pairing is wrong, so the view has to compare the
    // key with the certificate at start and not at the first connection.
    options.tls = line_view::TlsFiles{Files().certificate, (folder_ / "other.pem").string()};
    Result<std::unique_ptr<line_view::LineServer>> started = line_view::LineServer::Start(options);
    ASSERT_FALSE(started);
    EXPECT_NE(started.Failure().message.find("not the certificate's"), std::string::npos) << started.Failure().message;
    // Now the key is the right one and the certificate is missing; the message names the option to
    // correct.
    options.tls = line_view::TlsFiles{(folder_ / "missing.pem").string(), Files().key};
    started = line_view::LineServer::Start(options);
    ASSERT_FALSE(started);
    EXPECT_NE(started.Failure().message.find("--tls-cert"), std::string::npos);
}

// Least privilege, made by `records-db init`: a station adds and reads
// back records and writes live rows, the view reads, neither changes or
// removes a record.
TEST_F(FactoryNetworkTest, TheLinesRolesMayDoTheirWorkAndNoMore) {
    std::unique_ptr<PgConnection> admin = Connect(server_->Conninfo());
    for (const char* role : {"line_station", "line_reader"}) {
        // Roles belong to the whole PostgreSQL server and not to one database, so one left by an
        // earlier run would make CREATE ROLE fail.
        ASSERT_TRUE(admin->Run(std::string("DROP ROLE IF EXISTS ") + role));
        ASSERT_TRUE(
            admin->Run(std::string("CREATE ROLE ") + role + " LOGIN PASSWORD '" + PrivatePostgres::kPassword + "'"));
    }
    // The first name is the station's role and the second the reader's; nullopt leaves one out. A
    // role that does not exist is refused with the command that creates it.
    Result<void> missing = line::GrantRoles(*db_, {std::string("no_such_role"), std::nullopt});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.Failure().message.find("CREATE ROLE no_such_role LOGIN"), std::string::npos);
    ASSERT_TRUE(line::GrantRoles(*db_, {std::string("line_station"), std::string("line_reader")}));
    // A host that is a folder makes libpq connect through the Unix socket in it. The text ends in
    // "user=", so that a role's name can be added directly.
    const std::string base = "host=" + server_->Folder().string() + " dbname=" + database_ + " user=";

    std::unique_ptr<PgConnection> station = Connect(base + "line_station");
    ASSERT_TRUE(station);
    ASSERT_TRUE(line::CheckSchema(*station));
    station::UnitRecord record;
    record.run = "run-roles";
    record.host = "bench-1";
    record.slot = "1-1";
    record.serial = "SN-ROLE";
    record.start = record.end = station::FormatUtc(1'767'000'000'000);
    ASSERT_TRUE(line::StoreRecords(*station, {{1, station::ToJsonLine(record), record}}));
    // Reading the numbers back needs the right to select, so this checks a second grant beside the
    // insert above.
    EXPECT_EQ(*line::StoredNumbers(*station, "run-roles"), (std::set<std::int64_t>{1}));
    station::LiveState live;
    live.host = "bench-1";
    live.run = "run-roles";
    ASSERT_TRUE(line::StoreLiveState(*station, live, line::RunPhase::Running));
    // These cover removing, changing and dropping, and also the table that describes the schema.
    // Each must fail under the very connection that has just stored a record.
    for (const char* forbidden : {"DELETE FROM kestrane_records", "UPDATE kestrane_records SET outcome = 'verified'",
                                  "DROP TABLE kestrane_records", "DELETE FROM kestrane_schema"}) {
        EXPECT_FALSE(station->Run(forbidden)) << forbidden;
    }

    // A station of its own, as the line runs it: every record and its live
    // row go in with no more than the station's grants.
    ScratchFolder set;
    std::ofstream(set / "cam.img", std::ios::binary) << FirmwareImageText(4096);
    std::ofstream(set / "cam.bit", std::ios::binary) << std::string(4096, 'b');
    std::ofstream(set / "cam.ini", std::ios::binary) << "[Parameters]\r\nDevice #1=Roles\r\nPhone Volumn=64\r\n";
    const CliRun run = RunCli({"--simulate", "2", "station", "cam.img", "--once", "--station-name", "bench-2",
                               "--record-db", base + "line_station"},
                              set.Path());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    Result<line::PgRows> stored = db_->Query("SELECT count(*) FROM kestrane_records WHERE host = 'bench-2'");
    ASSERT_TRUE(stored);
    // The count comes back as text in an optional, hence the comparison with "2": one record for
    // each of the two simulated devices.
    EXPECT_EQ(stored->rows.at(0).at(0), std::optional<std::string>("2"));

    line_view::ServerOptions options = Options();
    options.conninfo = base + "line_reader";
    std::unique_ptr<line_view::LineServer> view = Serve(options);
    ASSERT_TRUE(view);
    httplib::Client client("127.0.0.1", view->Port());
    const json state = Body(client.Get("/state"));
    // bench-1 comes from the live state stored by hand above, bench-2 from the simulated station's
    // own run.
    ASSERT_EQ(state["stations"].size(), 2u) << state;
    EXPECT_EQ(Body(client.Get("/api/serial/SN-ROLE"))["history"].size(), 1u);
    std::unique_ptr<PgConnection> reader = Connect(base + "line_reader");
    // The reader may not even add a row, where the station may.
    for (const char* forbidden :
         {"DELETE FROM kestrane_records", "INSERT INTO kestrane_runs (run, host) VALUES ('x', 'y')",
          "DELETE FROM kestrane_stations"}) {
        EXPECT_FALSE(reader->Run(forbidden)) << forbidden;
    }
}

// What a factory's Prometheus scrapes, checked by Prometheus' own promtool.
TEST_F(FactoryNetworkTest, MetricsAreInPrometheusFormatAndCountTheLine) {
    if (std::system("command -v promtool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "promtool (Debian's prometheus) is missing";
    // The quotes in the host name are deliberate: in a label they have to come out as \". The
    // second station ended an hour ago, so that both values of the finished metric appear.
    ASSERT_TRUE(
        db_->Run("INSERT INTO kestrane_stations (host, run, heartbeat, waiting) "
                 "VALUES ('bench-\"1\"', 'r', now() - interval '7 seconds', 3), "
                 "('bench-2', 'r2', now() - interval '1 hour', 0)"));
    ASSERT_TRUE(db_->Run("UPDATE kestrane_stations SET ended = now() - interval '1 hour' WHERE host = 'bench-2'"));
    ASSERT_TRUE(
        db_->Run("INSERT INTO kestrane_ports (host, slot, state, updated) VALUES "
                 "('bench-\"1\"', '1-1', 'working', now()), ('bench-\"1\"', '1-2', 'working', now()), "
                 "('bench-\"1\"', '1-3', 'failed', now())"));
    ASSERT_TRUE(db_->Run("INSERT INTO kestrane_runs (run, host) VALUES ('r', 'bench-\"1\"')"));
    // Every fourth of 100 records failed, which gives 25 failed and 75 verified, one for each
    // minute back from now. In the last hour that leaves 45 verified: 59 records up to n = 59,
    // less 14 failed. The record at n = 60 failed too, so the edge of the hour does not change the
    // figure.
    ASSERT_TRUE(
        db_->Run("INSERT INTO kestrane_records (run, seq, line, serial, host, slot, outcome, failed_step, ended) "
                 "SELECT 'r', n, '{}', 'S' || n, 'bench-\"1\"', '1-1', "
                 "CASE WHEN n % 4 = 0 THEN 'failed' ELSE 'verified' END, "
                 "CASE WHEN n % 4 = 0 THEN 'verify' END, now() - make_interval(mins => n) "
                 "FROM generate_series(1, 100) AS n"));
    std::unique_ptr<line_view::LineServer> view = Serve(Options());
    ASSERT_TRUE(view);
    httplib::Client client("127.0.0.1", view->Port());
    httplib::Result answer = client.Get("/metrics");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::string& text = answer->body;
    for (const char* sample : {
             R"(kestrane_units_total{station="bench-\"1\"",outcome="verified",step=""} 75)",
             R"(kestrane_units_total{station="bench-\"1\"",outcome="failed",step="verify"} 25)",
             R"(kestrane_station_records_waiting{station="bench-\"1\""} 3)",
             R"(kestrane_station_ports{station="bench-\"1\"",state="working"} 2)",
             R"(kestrane_line_units_per_hour 45)",
             R"(kestrane_station_finished{station="bench-\"1\""} 0)",
             R"(kestrane_station_finished{station="bench-2"} 1)",
         }) {
        // The line break behind the sample makes the value match whole: without it, a 3 would also
        // be found in 30.
        EXPECT_NE(text.find(std::string(sample) + "\n"), std::string::npos) << sample << "\n" << text;
    }
    // Only the name and label are checked, since the age grows between the insert and the request.
    EXPECT_NE(text.find("kestrane_station_heartbeat_age_seconds{station=\"bench-\\\"1\\\"\"} "), std::string::npos);
    ScratchFolder folder;
    std::ofstream(folder / "metrics.txt", std::ios::binary) << text;
    const std::string check = "promtool check metrics < '" + (folder / "metrics.txt").string() + "' 2>&1";
    FILE* pipe = ::popen(check.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[512];
    // The output is read to its end before pclose, which then returns promtool's exit status.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0) << said;
    // Standard error goes into the same pipe, so a mere remark by promtool fails the test too,
    // even with exit status 0.
    EXPECT_EQ(said, "") << said;
}

// A station pointed at a server that takes connections and answers nothing
// goes on recording to its file, and ends: its connection attempts give up.
TEST_F(FactoryNetworkTest, AStationWhoseDatabaseNeverAnswersWorksOnAndEnds) {
    StallingProxy silent;
    ScratchFolder set;
    std::ofstream(set / "cam.img", std::ios::binary) << FirmwareImageText(4096);
    std::ofstream(set / "cam.bit", std::ios::binary) << std::string(4096, 'b');
    std::ofstream(set / "cam.ini", std::ios::binary) << "[Parameters]\r\nDevice #1=Silent\r\nPhone Volumn=64\r\n";
    const CliRun run = RunCli({"--simulate", "1", "station", "cam.img", "--once", "--record-db",
                               "host=127.0.0.1 port=" + std::to_string(silent.Port()) + " user=kestrane dbname=x"},
                              set.Path());
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;  // its record waits for the database
    // This is libpq's own wording for a connection attempt that ran out of time, so the run ended
    // through the limit and not through a refused connection.
    EXPECT_NE(run.err.find("timeout expired"), std::string::npos) << run.err;
    // The unit itself was still programmed and verified, although its record never reached the
    // database.
    EXPECT_NE(run.out.find("verified"), std::string::npos) << run.out;
}

TEST(LineViewConninfo, NoSyntaxErrorRepeatsASecret) {
    // A broken escape and an unclosed quote are errors of syntax; the other two are well formed
    // and are refused although nothing is misspelt. All the passwords begin with "hunter", so
    // looking for that part also catches a message that repeats just a piece of one.
    for (const char* conninfo : {"postgresql://station:hunter%zz@db/line", "host=db password='hunter2",
                                 "host=db dbname=line sslpassword=hunter2", "postgresql://station:hunter2@db/line"}) {
        Result<void> checked = line::CheckConninfo(conninfo);
        ASSERT_FALSE(checked) << conninfo;
        EXPECT_EQ(checked.Failure().message.find("hunter"), std::string::npos) << checked.Failure().message;
    }
    // A keyword's name is no secret: it tells which one is misspelt.
    Result<void> typo = line::CheckConninfo("hostt=db");
    ASSERT_FALSE(typo);
    EXPECT_NE(typo.Failure().message.find("\"hostt\""), std::string::npos) << typo.Failure().message;
}

}  // namespace
}  // namespace kestrane::testing
