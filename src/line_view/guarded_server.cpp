#include "line_view/guarded_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "line_view/tls_context.h"

namespace kestrane::line_view {

namespace {

using Clock = std::chrono::steady_clock;

// The longest one wait lasts before it looks whether the server is stopping.
constexpr std::chrono::milliseconds kWaitSlice{100};

enum class End { Peer, Local };

// The numeric address and port of one end of a connected socket.
std::string AddressOf(int socket, End end, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char text[INET6_ADDRSTRLEN] = "";
    port = -1;
    auto* where = reinterpret_cast<sockaddr*>(&address);
    if ((end == End::Peer ? ::getpeername(socket, where, &length) : ::getsockname(socket, where, &length)) != 0) {
        return {};
    }
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    return text;
}

std::string ConnectionKey(const std::string& address, int port) { return address + " " + std::to_string(port); }

}  // namespace

struct GuardedServer::Connection {
    bool closeAfterAnswer = false;
};

// One connection's bytes, plain or through TLS, on a non-blocking socket:
// every wait has a deadline, and each request may bring only so many bytes.
class GuardedServer::Stream final : public httplib::Stream {
public:
    Stream(const GuardedServer& server, int socket, SSL* tls, std::string peer, int peerPort)
        : server_(server), socket_(socket), tls_(tls), peer_(std::move(peer)), peerPort_(peerPort) {
        local_ = AddressOf(socket, End::Local, localPort_);
    }

    // The handshake, within the time a request head has.
    bool Handshake() {
        const Clock::time_point deadline = Clock::now() + server_.limits_.requestHead;
        for (;;) {
            const int done = SSL_accept(tls_);
            if (done == 1) return true;
            if (!WaitFor(TlsWants(done), deadline)) return false;
        }
    }

    // Waits for the first byte of the next request, as long as a
    // connection may stay idle; false once the client has gone, or waited
    // too long, or the server stops.
    bool AwaitRequest() {
        if (Buffered()) return true;
        return WaitFor(POLLIN, Clock::now() + server_.limits_.idle);
    }

    // A new request: its own byte budget, and its own time to arrive.
    void BeginRequest() {
        bytesLeft_ = server_.limits_.requestBytes;
        readDeadline_ = Clock::now() + server_.limits_.requestHead;
    }

    // A read ran out of time or of bytes: what is left of the stream is not
    // a request to answer.
    bool Failed() const { return failed_; }

    bool is_readable() const override { return Buffered(); }
    bool is_writable() const override { return !failed_; }

    ssize_t read(char* ptr, size_t size) override {
        if (at_ == held_ && !Fill()) return -1;
        const std::size_t count = std::min(size, held_ - at_);
        std::memcpy(ptr, buffer_.data() + at_, count);
        at_ += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override {
        const Clock::time_point deadline = Clock::now() + server_.limits_.write;
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t done = Send(ptr + sent, size - sent);
            if (done > 0) {
                sent += static_cast<std::size_t>(done);
                continue;
            }
            if (done == 0 || !WaitFor(waitFor_, deadline)) {
                failed_ = true;
                return -1;
            }
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = peer_;
        port = peerPort_;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = local_;
        port = localPort_;
    }
    socket_t socket() const override { return socket_; }

private:
    bool Buffered() const { return at_ < held_ || (tls_ != nullptr && SSL_pending(tls_) > 0); }

    bool Fill() {
        at_ = held_ = 0;
        if (bytesLeft_ == 0) {
            failed_ = true;
            return false;
        }
        const std::size_t wanted = std::min(buffer_.size(), bytesLeft_);
        for (;;) {
            const ssize_t got = Receive(buffer_.data(), wanted);
            if (got > 0) {
                held_ = static_cast<std::size_t>(got);
                bytesLeft_ -= held_;
                return true;
            }
            if (got == 0) return false;  // the client closed its side
            if (!WaitFor(waitFor_, readDeadline_)) {
                failed_ = true;
                return false;
            }
        }
    }

    // > 0: bytes; 0: closed; < 0: wait for `waitFor_` (or failed, which the
    // wait then finds out).
    ssize_t Receive(char* into, std::size_t size) {
        if (tls_ == nullptr) {
            const ssize_t got = ::recv(socket_, into, size, 0);
            if (got >= 0) return got;
            waitFor_ = POLLIN;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : Broken();
        }
        const int got = SSL_read(tls_, into, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        if (got > 0) return got;
        if (SSL_get_error(tls_, got) == SSL_ERROR_ZERO_RETURN) return 0;
        waitFor_ = TlsWants(got);
        return waitFor_ == 0 ? Broken() : -1;
    }

    ssize_t Send(const char* from, std::size_t size) {
        if (tls_ == nullptr) {
            const ssize_t done = ::send(socket_, from, size, MSG_NOSIGNAL);
            if (done >= 0) return done;
            waitFor_ = POLLOUT;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : 0;
        }
        const int done = SSL_write(tls_, from, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        if (done > 0) return done;
        waitFor_ = TlsWants(done);
        return waitFor_ == 0 ? 0 : -1;
    }

    // What TLS waits for after a call that did not complete; 0 for a failure.
    short TlsWants(int result) const {
        switch (SSL_get_error(tls_, result)) {
            case SSL_ERROR_WANT_READ: return POLLIN;
            case SSL_ERROR_WANT_WRITE: return POLLOUT;
            default: return 0;
        }
    }

    ssize_t Broken() {
        failed_ = true;
        waitFor_ = 0;
        return 0;
    }

    // In slices, so that a stopping server does not wait for its clients.
    bool WaitFor(short events, Clock::time_point deadline) const {
        if (events == 0) return false;
        for (;;) {
            if (server_.svr_sock_ == INVALID_SOCKET) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd waiting{socket_, events, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(std::min(left, kWaitSlice).count()));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        }
    }

    const GuardedServer& server_;
    const int socket_;
    SSL* const tls_;
    const std::string peer_;
    const int peerPort_;
    std::string local_;
    int localPort_ = -1;
    std::array<char, 4096> buffer_{};
    std::size_t at_ = 0;
    std::size_t held_ = 0;
    std::size_t bytesLeft_ = 0;
    Clock::time_point readDeadline_{};
    short waitFor_ = POLLIN;
    bool failed_ = false;
};

GuardedServer::GuardedServer(ConnectionLimits limits, std::shared_ptr<const TlsContext> tls)
    : limits_(limits), tls_(std::move(tls)) {
    const int threads = std::max(1, limits_.threads);
    new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
}

void GuardedServer::CloseAfterAnswer(const httplib::Request& request) {
    const std::lock_guard lock(mutex_);
    const auto found = connections_.find(ConnectionKey(request.remote_addr, request.remote_port));
    if (found != connections_.end()) found->second->closeAfterAnswer = true;
}

void GuardedServer::WidenBacklog() {
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    int peerPort = -1;
    const std::string peer = AddressOf(sock, End::Peer, peerPort);
    // Closed unanswered: one address has as many connections open as any
    // client needs, and a client that opens more is not one to serve.
    if (Admit(peer)) {
        Serve(sock, peer, peerPort);
        Leave(peer);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
}

void GuardedServer::Serve(int socket, const std::string& peer, int peerPort) {
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return;
    std::unique_ptr<SSL, decltype(&SSL_free)> tls(nullptr, SSL_free);
    if (tls_) {
        tls.reset(SSL_new(tls_->Context()));
        if (!tls || SSL_set_fd(tls.get(), socket) != 1) return;
        SSL_set_mode(tls.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    }
    Stream stream(*this, socket, tls.get(), peer, peerPort);
    if (tls && !stream.Handshake()) return;
    Connection connection;
    const std::string key = ConnectionKey(peer, peerPort);
    {
        const std::lock_guard lock(mutex_);
        connections_[key] = &connection;
    }
    for (int served = 0; served < limits_.requestsPerConnection; ++served) {
        if (!stream.AwaitRequest()) break;
        stream.BeginRequest();
        bool clientClosed = false;
        const bool last = served + 1 == limits_.requestsPerConnection;
        if (!process_request(stream, last, clientClosed, nullptr)) break;
        const std::lock_guard lock(mutex_);
        if (clientClosed || stream.Failed() || connection.closeAfterAnswer) break;
    }
    {
        const std::lock_guard lock(mutex_);
        connections_.erase(key);
    }
    if (tls) SSL_shutdown(tls.get());
}

bool GuardedServer::Admit(const std::string& peer) {
    const std::lock_guard lock(mutex_);
    int& open = openByPeer_[peer];
    if (open >= limits_.perClient) return false;
    ++open;
    return true;
}

void GuardedServer::Leave(const std::string& peer) {
    const std::lock_guard lock(mutex_);
    const auto found = openByPeer_.find(peer);
    if (found == openByPeer_.end()) return;
    if (--found->second <= 0) openByPeer_.erase(found);
}

}  // namespace kestrane::line_view
