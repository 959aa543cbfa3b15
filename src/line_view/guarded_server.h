#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kestrane::line_view {

class TlsContext;

// What one client may take of the server. A shop-floor network has
// scanners and forgotten scripts on it: none of them may hold the view's
// threads or memory for long, whatever it sends or leaves unsent.
struct ConnectionLimits {
    int perClient = 16;                             // connections open at once from one address
    std::chrono::milliseconds requestHead{10'000};  // to send a request, from its first byte awaited
    std::chrono::milliseconds idle{5'000};          // between two requests on one connection
    std::chrono::milliseconds write{10'000};        // for the client to take an answer
    std::size_t requestBytes = 32 * 1024;           // of one request: the view takes no bodies
    int requestsPerConnection = 1000;
    int threads = 64;
};

// cpp-httplib's server with the socket's side in its own hands: each
// connection is admitted by its peer's address, read through a stream that
// ends a request sent too slowly or too long, and spoken over TLS when a
// context is given. Requests are parsed, routed and answered by httplib.
class GuardedServer final : public httplib::Server {
public:
    GuardedServer(ConnectionLimits limits, std::shared_ptr<const TlsContext> tls);

    // A request handler may ask for the connection to be closed after its
    // answer (one that sent a body the view will not read). Keyed by the
    // peer's address and port, which httplib gives the handler.
    void CloseAfterAnswer(const httplib::Request& request);

    // Once bound: httplib listens with a backlog of 5, so that a burst of
    // clients (a wall of displays after a restart) waits out SYN retries of
    // a second and more.
    void WidenBacklog();

private:
    struct Connection;
    class Stream;

    bool process_and_close_socket(socket_t sock) override;
    void Serve(int socket, const std::string& peer, int peerPort);
    bool Admit(const std::string& peer);
    void Leave(const std::string& peer);

    const ConnectionLimits limits_;
    const std::shared_ptr<const TlsContext> tls_;
    std::mutex mutex_;
    std::map<std::string, int> openByPeer_;
    std::map<std::string, Connection*> connections_;  // "address port" of each connection served
};

}  // namespace kestrane::line_view
