/*
 * Serves the line's live view over HTTP or HTTPS until a stop signal arrives. The options are
 * parsed into a LineViewRequest, which ServerOptionsFor checks and turns into the server's own
 * options; ServeLineView then opens the logs, blocks the stop signals, starts the server and
 * waits. The server calls back into the log writers from its threads, so the writers have to
 * outlive it. The command is registered through runAlone and gets no CommandContext, so it prints
 * its messages and returns its exit status itself.
 */
#include <poll.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>
#include <memory>
#include <string>

#include "base/text.h"
#include "cli/command_groups.h"
#include "line_store/pg_connection.h"
#include "line_view/access.h"
#include "line_view/line_server.h"
#include "station/stop_signals.h"

namespace kestrane::cli {
namespace {

// The values as given on the command line. Defaults come from the line_view constants and
// StateOptions where those exist, so that they are kept in one place.
struct LineViewRequest {
    std::string conninfo;
    std::string listen = std::string(line_view::kDefaultHost) + ":" + std::to_string(line_view::kDefaultPort);
    std::string tokenFile;
    int goneAfterSeconds = line_view::StateOptions{}.goneAfterSeconds;
    std::vector<std::string> allowedHosts;
    std::string tlsCertificate;
    std::string tlsKey;
    std::string accessLog;
    int databaseSeconds = 5;
};

// Lines from the server's threads, each written whole.
class LineWriter {
public:
    // Takes over `file`, which must not be null: Write uses it without a test.
    explicit LineWriter(std::FILE* file) : file_(file) {}
    // stderr belongs to the process and is left open; another file is closed here.
    ~LineWriter() {
        if (file_ != nullptr && file_ != stderr) std::fclose(file_);
    }
    // A copy would close the same file twice.
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // The lock covers both the write and the flush, so lines from two threads cannot mix, and each
    // line has left the buffer before the next one starts.
    void Write(const std::string& line) {
        const std::lock_guard lock(mutex_);
        std::fprintf(file_, "%s\n", TerminalText(line).c_str());
        std::fflush(file_);
    }

private:
    std::FILE* file_;
    std::mutex mutex_;
};

// Returns the first problem found, as a message for the person at the terminal; the caller makes
// it a usage error. Apart from reading the token file, it only checks and copies values.
Result<line_view::ServerOptions> ServerOptionsFor(const LineViewRequest& request) {
    if (Result<void> usable = line::CheckConninfo(request.conninfo); !usable) return usable.Failure();
    Result<line_view::ListenAddress> listen = line_view::ParseListenAddress(request.listen);
    if (!listen) return listen.Failure();
    line_view::ServerOptions options;
    options.conninfo = request.conninfo;
    options.listen = *listen;
    options.state.goneAfterSeconds = request.goneAfterSeconds;
    options.allowedHosts = request.allowedHosts;
    options.databaseBound = std::chrono::seconds(request.databaseSeconds);
    // True when exactly one of the two is given. With --tls-cert alone, false != true refuses;
    // with neither, true != true is false and the view is served without TLS.
    if (request.tlsCertificate.empty() != request.tlsKey.empty()) {
        return Fail("--tls-cert and --tls-key go together: the certificate and its private key");
    }
    if (!request.tlsCertificate.empty()) options.tls = line_view::TlsFiles{request.tlsCertificate, request.tlsKey};
    if (!request.tokenFile.empty()) {
        Result<std::string> token = line_view::ReadToken(request.tokenFile);
        if (!token) return token.Failure();
        options.token = *token;
    } else if (!line_view::IsLoopback(listen->host)) {
        return Fail("--listen " + request.listen +
                    ": other machines can reach the view there, so it needs --token-file FILE (a file holding the "
                    "token every request must carry)");
    }
    return options;
}

std::string Address(const line_view::ServerOptions& options, int port) {
    const std::string& host = options.listen.host;
    const bool v6 = host.find(':') != std::string::npos;
    return (options.tls ? "https://" : "http://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

// Hands `status` back so that a caller can print and return in one statement. It stands in for
// UsageError and Refuse, which need a context.
int Complain(int status, const std::string& message) {
    std::fprintf(stderr, "error: %s\n", TerminalText(message).c_str());
    return status;
}

// Serves until Ctrl-C or SIGTERM. It touches no unit, so it runs without
// the backends, whose threads would take the stop signals for themselves.
int ServeLineView(const LineViewRequest& request) {
    Result<line_view::ServerOptions> options = ServerOptionsFor(request);
    if (!options) return Complain(kExitUsage, options.Failure().message);
    // Declared before `server`, as `accessLog` is, so that both are destroyed after it: the
    // callbacks hold references to these locals.
    LineWriter log(stderr);
    options->log = [&log](const std::string& line) { log.Write(line); };
    std::unique_ptr<LineWriter> accessLog;
    if (!request.accessLog.empty()) {
        // Opened for appending, so lines of earlier runs are kept, and closed on exec, so that a
        // child process does not inherit it. A file that cannot be opened ends the command before
        // the server starts.
        std::FILE* file = std::fopen(request.accessLog.c_str(), "ae");
        if (file == nullptr) {
            return Complain(kExitUsage, "--access-log " + request.accessLog + ": cannot be written (" +
                                            std::strerror(errno) + ")");
        }
        accessLog = std::make_unique<LineWriter>(file);
        options->accessLog = [&accessLog](const std::string& line) { accessLog->Write(line); };
    }
    // Blocked before the server's threads start, so that they inherit it.
    station::StopSignals signals;
    Result<std::unique_ptr<line_view::LineServer>> server = line_view::LineServer::Start(*options);
    if (!server) return Complain(kExitFailed, server.Failure().message);
    // The port comes from the running server rather than from the request, so the printed address
    // is the one really in use.
    const std::string address = Address(*options, (*server)->Port());
    std::printf("the line view is at %s%s; Ctrl-C stops it\n", address.c_str(),
                options->token ? " (with the token)" : "");
    // Reached only with a token, since ServerOptionsFor refuses a network address without one;
    // that is why the warning can speak of the token.
    if (!options->tls && !line_view::IsLoopback(options->listen.host)) {
        std::printf("warning: plain HTTP on a network address: the token crosses the network as it is; give "
                    "--tls-cert and --tls-key, or put a TLS proxy in front\n");
    }
    // stdout is fully buffered when it is a pipe or a file, and the loop below may wait for days:
    // without the flush the address would not be seen.
    std::fflush(stdout);
    for (;;) {
        pollfd waiting{signals.Descriptor(), POLLIN, 0};
        // A negative descriptor has to end the loop here, because poll ignores such entries and
        // would wait for ever without a timeout. An error from poll ends the loop too.
        if (signals.Descriptor() < 0 || ::poll(&waiting, 1, -1) < 0) break;
        // A wake-up for which Take reports no stop goes back to waiting.
        if (signals.Take()) break;
    }
    (*server)->Stop();
    return kExitDone;
}

}  // namespace

// The request is shared with the lambda below because CLI11 writes into it during the parse, after
// this function has returned.
void RegisterLineViewCommands(CLI::App& app, std::vector<Command>& commands) {
    auto request = std::make_shared<LineViewRequest>();
    CLI::App* view = app.add_subcommand(
        "line-view",
        "Serve the line's live view (a web page) and its JSON API from the line's PostgreSQL database, read-only");
    view->add_option("--db", request->conninfo,
                     "The line's PostgreSQL database (libpq connection string or service); the password comes from "
                     "PGPASSWORD, ~/.pgpass or the service file")
        ->option_text("CONNINFO")
        ->required();
    view->add_option("--listen", request->listen,
                     "Address and port to serve on (default 127.0.0.1:8470, this machine only); any other address "
                     "needs --token-file")
        ->option_text("ADDR:PORT");
    view->add_option("--token-file", request->tokenFile,
                     "File holding the token every request must then carry (Authorization: Bearer TOKEN, or "
                     "?token=TOKEN once in a browser)")
        ->option_text("FILE")
        ->check(ReadableFile());
    view->add_option("--allow-host", request->allowedHosts,
                     "A host name the view answers to besides its address and localhost (repeatable); without a "
                     "token only these are answered")
        ->option_text("NAME");
    view->add_option("--tls-cert", request->tlsCertificate,
                     "Serve HTTPS with this certificate (PEM, its chain after it); with --tls-key")
        ->option_text("FILE")
        ->check(ReadableFile());
    view->add_option("--tls-key", request->tlsKey, "The certificate's private key (PEM, without a passphrase)")
        ->option_text("FILE")
        ->check(ReadableFile());
    view->add_option("--access-log", request->accessLog,
                     "Append one line per request to FILE: time, address, method, path, status, size")
        ->option_text("FILE");
    view->add_option("--db-timeout", request->databaseSeconds,
                     "Give up on the database after this long to connect or to answer, and answer 503 (default 5)")
        ->option_text("SECONDS")
        ->check(CLI::Range(1, 600));
    view->add_option("--gone-after", request->goneAfterSeconds,
                     "Mark a station gone when its heartbeat is older than this (default 60)")
        ->option_text("SECONDS")
        ->check(CLI::Range(1, 86400));
    // The reference is valid only until the vector grows again, so the entry is filled in at once.
    Command& command = commands.emplace_back();
    command.subcommand = view;
    // `run` stays empty, which is allowed because RunCommand tests runAlone first and returns. The
    // global options are not used here.
    command.runAlone = [request](const GlobalOptions&) { return ServeLineView(*request); };
}

}  // namespace kestrane::cli
