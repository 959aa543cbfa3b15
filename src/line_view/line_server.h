#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "line_view/access.h"
#include "line_view/guarded_server.h"
#include "line_view/line_answers.h"

namespace kestrane::line_view {

struct TlsFiles {
    std::string certificate;  // PEM, the chain after the certificate
    std::string key;          // PEM, without a passphrase
};

struct ServerOptions {
    std::string conninfo;
    ListenAddress listen;
    // Required on any address but loopback; then every request carries it.
    std::optional<std::string> token;
    StateOptions state;
    // Host names the view answers besides its address and localhost.
    std::vector<std::string> allowedHosts;
    std::optional<TlsFiles> tls;
    // How long the database may take to connect, and to answer a statement.
    std::chrono::milliseconds databaseBound{5000};
    ConnectionLimits limits;
    // One line each: requests refused and browsers signed in (address, path,
    // why; never a token), and what the database said when it failed.
    std::function<void(const std::string&)> log;
    // One line per request answered, for --access-log.
    std::function<void(const std::string&)> accessLog;
};

// The line view's HTTP server: the page, its /state and the JSON API, all
// read-only. It serves from a pool of threads, each request on a database
// connection of its own.
class LineServer {
public:
    // Checks the options and the database's schema, then binds and serves
    // from threads of its own until Stop() or destruction.
    static Result<std::unique_ptr<LineServer>> Start(const ServerOptions& options);
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    // The port it listens on (the one the system chose for port 0).
    int Port() const;
    void Stop();

private:
    struct Inside;
    explicit LineServer(std::unique_ptr<Inside> inside);
    std::unique_ptr<Inside> inside_;
};

}  // namespace kestrane::line_view
