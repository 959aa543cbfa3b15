/*
 * Answers read-only HTTP requests about a production line from a database. Each request first
 * passes the checks in Guard; its route then borrows a pooled connection, has an answer function
 * build a Reply, and copies that into httplib's response. Start checks the options and the schema,
 * registers the routes, binds the port and only then starts the serving thread, which Stop ends
 * and joins. Request threads share the idle connections and the last /state answer, each under a
 * mutex of its own.
 */
#include "line_view/line_server.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "line_store/schema.h"
#include "line_view/page.h"
#include "line_view/sign_in.h"
#include "line_view/tls_context.h"
#include "station/utc_time.h"

namespace kestrane::line_view {

namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;
using line::PgConnection;

constexpr const char* kRefusal =
    "a valid token is needed: Authorization: Bearer TOKEN, or ?token=TOKEN once in a browser";

// With TLS the cookie may carry the __Host- prefix, which tells the browser
// to send it only over TLS, only to this host and only with Path=/.
std::string CookieName(bool tls) { return tls ? "__Host-kestrane_line_view" : "kestrane_line_view"; }

// Connections kept between requests. libpq's connections are not for two
// threads at once: each request takes one for itself and gives it back.
class ConnectionPool {
public:
    ConnectionPool(std::string conninfo, line::PgDeadlines deadlines)
        : conninfo_(std::move(conninfo)), deadlines_(deadlines) {}

    // `kept`: the connection was open before, and may have broken since.
    Result<std::unique_ptr<PgConnection>> Take(bool& kept) {
        {
            // The lock covers the idle list alone. Its scope closes before Open below, so a slow
            // connect does not hold up requests that take or give back other connections.
            std::lock_guard lock(mutex_);
            kept = !idle_.empty();
            if (kept) {
                // The connection given back last goes out first. The move leaves a null pointer in
                // the list, which pop_back removes before the lock is released.
                std::unique_ptr<PgConnection> connection = std::move(idle_.back());
                idle_.pop_back();
                return connection;
            }
        }
        return PgConnection::Open(conninfo_, deadlines_);
    }

    // A broken connection means the server went away (or restarted): the
    // others kept from before went with it, and the next request opens a new one.
    void GiveBack(std::unique_ptr<PgConnection> connection) {
        std::lock_guard lock(mutex_);
        // Clearing closes the idle connections only. Those in use by other requests are judged
        // when they come back here.
        if (!connection || connection->Broken()) {
            idle_.clear();
            return;
        }
        idle_.push_back(std::move(connection));
    }

private:
    // Constant after construction, so Open can read both values without the mutex, which guards
    // idle_ alone.
    const std::string conninfo_;
    const line::PgDeadlines deadlines_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<PgConnection>> idle_;
};

// Repeated names keep all their values: ?a=1&a=2 arrives as two entries, for the answer functions
// to judge.
QueryParams ParamsOf(const Request& request) { return QueryParams(request.params.begin(), request.params.end()); }

// JSON is UTF-8 by its definition, and httplib compresses the answers of
// this exact type for the clients that take gzip.
void SendReply(Response& response, const Reply& reply) {
    // `detail` is deliberately not copied here: it reaches the log through SendAnswer and never
    // the client.
    response.status = reply.status;
    response.set_content(reply.body, reply.type.c_str());
}

void SendError(Response& response, int status, const std::string& why) {
    SendReply(response, JsonReply(status, {{"error", why}}));
}

// What an answer that has no body of its own says.
std::string StatusReason(int status) {
    switch (status) {
        case 400: return "the request cannot be read";
        case 404: return "nothing is served at this path";
        case 413: return "the view takes no request bodies";
        case 414: return "the request's address is too long";
        case 416: return "the range asked for is not there";
        default: return "the request was not answered (status " + std::to_string(status) + ")";
    }
}

// Judged by the headers alone, since nothing of the body is read. A missing Content-Length or
// exactly "0" means no body; a Transfer-Encoding of any value, or a length such as "00", counts as
// one.
bool CarriesBody(const Request& request) {
    const std::string length = request.get_header_value("Content-Length");
    return request.has_header("Transfer-Encoding") || (!length.empty() && length != "0");
}

std::string UtcNow() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return station::FormatUtc(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// The path asked for, fit for a log line: never the query, where a token
// may travel.
std::string LoggedPath(const Request& request) {
    // With no '?' find gives npos and substr keeps the whole target; "/state?token=abc" is cut to
    // "/state". Escaping keeps a client's control characters from breaking up the log line.
    const std::string_view target = request.target;
    return PercentEscaped(target.substr(0, target.find('?')));
}

}  // namespace

// The handlers and the serving thread hold plain pointers to this object, so it must stay at one
// address and outlive them. LineServer owns it through a unique_ptr, and Stop joins the thread
// before it is destroyed.
struct LineServer::Inside {
    // databaseBound fills both deadlines, so with the default 5000 ms a connect and a statement
    // each get up to that long.
    Inside(const ServerOptions& given, std::shared_ptr<const TlsContext> tls)
        : options(given),
          pool(given.conninfo, {given.databaseBound, given.databaseBound}),
          server(given.limits, tls),
          hosts(given.listen.host, given.allowedHosts, given.token.has_value()),
          tlsOn(tls != nullptr) {
        // Sessions exist exactly when a token is set. Guard returns before Admit when there is
        // none, which is why the code behind Admit may dereference `sessions` without a check.
        if (options.token) sessions.emplace(*options.token);
    }

    const ServerOptions options;
    ConnectionPool pool;
    GuardedServer server;
    const HostCheck hosts;
    const bool tlsOn;
    std::optional<Sessions> sessions;
    WrongTokenBrake brake;
    std::thread serving;
    // Set once the listening loop has returned, for whatever reason, so that Stop does not wait
    // for a loop that is already over.
    std::atomic<bool> served{false};
    // Written by Start before the serving thread exists and only read afterwards, so it needs no
    // lock.
    int port = 0;
    // Every open page asks for /state each second: they share one answer a
    // second, and while one of them asks the database the others wait for
    // its answer. A failure is shared only by those that waited for it.
    std::mutex stateMutex;
    std::condition_variable stateAnswered;
    bool stateAsking = false;
    std::uint64_t stateRound = 0;
    Reply state;
    std::chrono::steady_clock::time_point stateAsked{};

    void Log(const Request& request, const std::string& what) const {
        if (options.log) options.log(UtcNow() + " " + request.remote_addr + " " + LoggedPath(request) + ": " + what);
    }

    // Runs ahead of routing: Handled sends the response as filled in here, Unhandled lets httplib
    // go on to the routes. The token comes last, so a request refused for its method, body or host
    // is never counted as a wrong guess.
    HandlerResponse Guard(const Request& request, Response& response) {
        if (request.method != "GET" && request.method != "HEAD") {
            // A body may follow, which the view will not read.
            server.CloseAfterAnswer(request);
            response.set_header("Allow", "GET, HEAD");
            SendError(response, 405, "the view only reads: GET and HEAD are answered");
            Log(request, "refused: method " + request.method);
            return HandlerResponse::Handled;
        }
        if (CarriesBody(request)) {
            // On a connection kept open, the unread body would be taken for the start of the next
            // request.
            server.CloseAfterAnswer(request);
            SendError(response, 413, StatusReason(413));
            Log(request, "refused: a request body");
            return HandlerResponse::Handled;
        }
        if (!hosts.Allows(request.get_header_value("Host"))) {
            SendError(response, 421,
                      "this view does not answer to that host name; its address, localhost and the names given "
                      "with --allow-host are answered");
            Log(request, "refused: Host " + PercentEscaped(request.get_header_value("Host")));
            return HandlerResponse::Handled;
        }
        // Without a token every request that got this far is served; Start permits that only on a
        // loopback address.
        if (!options.token) return HandlerResponse::Unhandled;
        return Admit(request, response);
    }

    HandlerResponse Admit(const Request& request, Response& response) {
        const auto now = WrongTokenBrake::Clock::now();
        // Asked before any credential is looked at, so an address held back gets 429 even with the
        // right token or a live session.
        if (const std::chrono::seconds held = brake.HeldFor(request.remote_addr, now); held.count() > 0) {
            response.set_header("Retry-After", std::to_string(held.count()));
            SendError(response, 429,
                      "too many wrong tokens from this address: try again in " + std::to_string(held.count()) + " s");
            Log(request, "refused: held back after wrong tokens");
            return HandlerResponse::Handled;
        }
        // A token in the query settles the matter by itself: a wrong one is refused even beside a
        // valid cookie, and a right one is answered with a redirect, not with what was asked for.
        if (const std::optional<std::string> typed = QueryToken(request.target)) {
            if (!SameToken(*options.token, *typed)) return Unauthorized(request, response, "a wrong token", true);
            brake.Right(request.remote_addr);
            SignIn(request, response);
            return HandlerResponse::Handled;
        }
        const std::string authorization = request.get_header_value("Authorization");
        // A header that is present also decides alone, and the cookie is not consulted. One that
        // yields no bearer token counts as a wrong guess. No session is issued here, so such a
        // client sends the header each time.
        if (!authorization.empty()) {
            const std::optional<std::string> bearer = BearerToken(authorization);
            if (!bearer || !SameToken(*options.token, *bearer)) {
                return Unauthorized(request, response, "a wrong token", true);
            }
            brake.Right(request.remote_addr);
            return HandlerResponse::Unhandled;
        }
        if (const auto cookie = CookieValue(request.get_header_value("Cookie"), CookieName(tlsOn))) {
            const auto wall = Sessions::Clock::now();
            // Not counted as a guess: sessions end in ordinary use, and an open page that keeps
            // asking for /state would soon get its own address held back.
            if (!sessions->Valid(*cookie, wall)) return Unauthorized(request, response, "an ended session", false);
            // The new cookie travels on the ordinary answer, since the route still runs after
            // this. A page in use thus stays signed in without showing the token again.
            if (sessions->DueForRenewal(*cookie, wall)) SetSession(response, wall);
            return HandlerResponse::Unhandled;
        }
        return Unauthorized(request, response, "no token", false);
    }

    // One answer whatever was wrong: missing, wrong, or in the wrong place.
    HandlerResponse Unauthorized(const Request& request, Response& response, const std::string& why, bool guess) {
        // Only tokens actually offered, in the query or the Authorization header, count towards
        // the brake; a missing token or an ended session does not.
        if (guess) brake.Wrong(request.remote_addr, WrongTokenBrake::Clock::now());
        response.set_header("WWW-Authenticate", "Bearer");
        SendError(response, 401, kRefusal);
        Log(request, "refused: " + why);
        return HandlerResponse::Handled;
    }

    // A browser's first visit: the cookie gets a session of its own, which
    // scripts cannot read and other sites cannot send, and the token goes
    // out of the address bar and the history.
    void SignIn(const Request& request, Response& response) {
        // A 303 makes the browser fetch the Location with GET, and the cookie set below goes with
        // that request.
        response.status = 303;
        response.set_header("Location", SignedInLocation(request.target));
        SetSession(response, Sessions::Clock::now());
        Log(request, "signed in");
    }

    void SetSession(Response& response, Sessions::Clock::time_point now) const {
        const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(Sessions::kLifetime).count();
        // Max-Age comes from the same kLifetime constant as the sessions. Browsers accept a
        // __Host- name only with Secure, with Path=/ and without a Domain, so these attributes and
        // CookieName must change together.
        response.set_header("Set-Cookie", CookieName(tlsOn) + "=" + sessions->Issue(now) +
                                              "; Path=/; Max-Age=" + std::to_string(lifetime) +
                                              "; HttpOnly; SameSite=Strict" + (tlsOn ? "; Secure" : ""));
    }

    void SendAnswer(const Request& request, Response& response, const Reply& reply) const {
        if (!reply.detail.empty()) Log(request, "the database: " + reply.detail);
        SendReply(response, reply);
    }

    // A kept connection that broke (the server restarted since) gets one
    // more try on a new one, so that only a database that is down shows.
    template <typename Answer>
    void WithDatabase(const Request& request, Response& response, Answer&& answer) {
        // At most two passes. If a kept connection breaks, the first pass ends in 503 and GiveBack
        // empties the pool; the second pass has attempt 1, so its reply is sent whatever it is.
        for (int attempt = 0;; ++attempt) {
            bool kept = false;
            Result<std::unique_ptr<PgConnection>> db = pool.Take(kept);
            if (!db) {
                SendAnswer(request, response, DatabaseUnavailable(db.Failure().message));
                return;
            }
            // If this throws, the connection is closed along with `db` instead of returning to the
            // pool, and the exception handler answers 500.
            Reply reply = answer(**db);
            // Worked out before GiveBack, because the move leaves *db empty. A 503 on a connection
            // that still works, or on one just opened, is not retried.
            const bool retry = reply.status == 503 && (*db)->Broken() && kept && attempt == 0;
            pool.GiveBack(std::move(*db));
            if (!retry) {
                SendAnswer(request, response, reply);
                return;
            }
        }
    }

    void SendState(const Request& request, Response& response) {
        std::unique_lock lock(stateMutex);
        // Only a 200 is reused, and its age counts from when the answer arrived: asked at 0.0 s
        // and answered at 0.3 s, it serves until 1.3 s. After a failure the next request to arrive
        // asks again.
        const bool fresh =
            state.status == 200 && std::chrono::steady_clock::now() - stateAsked < std::chrono::seconds(1);
        if (!fresh && stateAsking) {
            const std::uint64_t round = stateRound;
            // Waits for the round to change, not for stateAsking to clear: another request may
            // start asking before this thread wakes, and the flag would be true again.
            stateAnswered.wait(lock, [&] { return stateRound != round; });
        } else if (!fresh) {
            stateAsking = true;
            // Released while the database works, so that others can get in and wait; stateAsking
            // keeps them from asking too.
            lock.unlock();
            // A response of its own catches what WithDatabase sends, so the answer can be stored
            // for the others before this client gets it.
            Response asked;
            WithDatabase(request, asked, [this](PgConnection& db) { return LineState(db, options.state); });
            lock.lock();
            // The detail is left empty because SendAnswer has already logged it, once, under the
            // request that asked.
            state = Reply{asked.status, asked.body, {}};
            stateAsked = std::chrono::steady_clock::now();
            stateAsking = false;
            ++stateRound;
            stateAnswered.notify_all();
        }
        // Copied under the lock, since another request may replace `state` as soon as it is
        // released.
        const Reply answer = state;
        lock.unlock();
        SendReply(response, answer);
    }

    void Route() {
        server.set_pre_routing_handler(
            [this](const Request& request, Response& response) { return Guard(request, response); });
        server.set_error_handler([](const Request&, Response& response) {
            // Refusals that already explain themselves keep their text; only answers with an empty
            // body, such as httplib's own 404, get one here.
            if (response.body.empty()) SendError(response, response.status, StatusReason(response.status));
        });
        server.set_exception_handler([this](const Request& request, Response& response, std::exception_ptr failure) {
            std::string what = "an unknown failure";
            try {
                // Rethrowing is the way to look inside an exception_ptr. Something not derived
                // from std::exception keeps the default text above.
                if (failure) std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                what = error.what();
            } catch (...) {}
            Log(request, "failed: " + what);
            SendError(response, 500, "the view could not answer this request (its log says why)");
        });
        if (options.accessLog) {
            server.set_logger([this](const Request& request, const Response& response) {
                options.accessLog(UtcNow() + " " + request.remote_addr + " " + request.method + " " +
                                  LoggedPath(request) + " " + std::to_string(response.status) + " " +
                                  std::to_string(response.body.size()));
            });
        }
        // Sent with every answer. The policy forbids everything and then allows the page's own
        // origin, so script and style must stay in separate files: inline ones would not run.
        // no-store keeps line data out of browser caches.
        httplib::Headers headers{
            {"Content-Security-Policy",
             "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
             "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
            {"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Referrer-Policy", "no-referrer"},
            {"Cache-Control", "no-store"},
        };
        // The age is in seconds: 365 days of 86400 s. Browsers ignore this header over plain HTTP.
        if (tlsOn) headers.emplace("Strict-Transport-Security", "max-age=31536000");
        server.set_default_headers(std::move(headers));
        // The page needs no database: it is served from memory whatever the
        // database does, and says itself when /state does not answer.
        const auto fixed = [](std::string_view body, const char* type) {
            // The handler keeps a view, not a copy, so the page's text must outlive the server;
            // each answer gets its own string.
            return [body, type](const Request&, Response& response) { response.set_content(std::string(body), type); };
        };
        // httplib answers HEAD through the Get handlers too, so no route needs a second
        // registration.
        server.Get("/", fixed(PageHtml(), "text/html; charset=utf-8"));
        server.Get("/line-view.js", fixed(PageScript(), "text/javascript; charset=utf-8"));
        server.Get("/line-view.css", fixed(PageStyle(), "text/css; charset=utf-8"));
        server.Get("/state", [this](const Request& request, Response& response) { SendState(request, response); });
        server.Get("/api/records", [this](const Request& request, Response& response) {
            WithDatabase(request, response, [&](PgConnection& db) { return RecordsPage(db, ParamsOf(request)); });
        });
        // The group takes the rest of the path, slashes included, so a serial may contain them. It
        // may also be empty, as for "/api/serial/".
        server.Get("/api/serial/(.*)", [this](const Request& request, Response& response) {
            WithDatabase(request, response, [&](PgConnection& db) {
                return SerialHistory(db, request.matches[1].str(), ParamsOf(request));
            });
        });
        server.Get("/metrics", [this](const Request& request, Response& response) {
            WithDatabase(request, response, [](PgConnection& db) { return Metrics(db); });
        });
        server.Get("/api/totals", [this](const Request& request, Response& response) {
            WithDatabase(request, response, [&](PgConnection& db) { return Totals(db, ParamsOf(request)); });
        });
    }
};

LineServer::LineServer(std::unique_ptr<Inside> inside) : inside_(std::move(inside)) {}

// Destroying a thread that is still joinable would terminate the process, so the destructor stops
// and joins first.
LineServer::~LineServer() { Stop(); }

Result<std::unique_ptr<LineServer>> LineServer::Start(const ServerOptions& options) {
    if (!options.token && !IsLoopback(options.listen.host)) {
        return Fail("--listen " + options.listen.host +
                    ": other machines could reach the view there; give --token-file FILE so that only those "
                    "with the token can");
    }
    if (options.token && options.token->size() < kShortestToken) {
        return Fail("the access token is shorter than " + std::to_string(kShortestToken) + " characters");
    }
    // Stays null without TLS options, which Inside reads as plain HTTP: cookie name, Secure and
    // the transport header all follow from it.
    std::shared_ptr<const TlsContext> tls;
    if (options.tls) {
        Result<std::shared_ptr<const TlsContext>> loaded = TlsContext::Load(options.tls->certificate, options.tls->key);
        if (!loaded) return loaded.Failure();
        tls = *loaded;
    }
    auto inside = std::make_unique<Inside>(options, tls);
    bool kept = false;
    // Taken through the pool, so the connection that proves the database and its schema is kept
    // for the first request. On a failed check it is closed instead.
    Result<std::unique_ptr<PgConnection>> db = inside->pool.Take(kept);
    if (!db) return db.Failure();
    if (Result<void> schema = line::CheckSchema(**db); !schema) return schema.Failure();
    inside->pool.GiveBack(std::move(*db));
    // Handlers must be in place before the serving thread starts, since request threads read them
    // without a lock.
    inside->Route();
    const int port = options.listen.port;
    // Both ways of binding end in one number: the port in use, or -1 on failure. Port 0 yields the
    // system's choice; a fixed port comes back unchanged if it could be bound.
    inside->port = port == 0 ? inside->server.bind_to_any_port(options.listen.host)
                             : (inside->server.bind_to_port(options.listen.host, port) ? port : -1);
    if (inside->port <= 0) {
        return Fail("cannot listen on " + options.listen.host + ":" + std::to_string(port) +
                    " (is another program on that port, or is the address not this machine's?)");
    }
    inside->server.WidenBacklog();
    // Takes the raw pointer because `inside` is moved into the LineServer next; the object itself
    // stays where it is.
    inside->serving = std::thread([at = inside.get()] {
        at->server.listen_after_bind();
        at->served = true;
    });
    // The constructor is private, out of reach of make_unique, hence the plain new.
    return std::unique_ptr<LineServer>(new LineServer(std::move(inside)));
}

int LineServer::Port() const { return inside_->port; }

void LineServer::Stop() {
    // After a first Stop the thread is no longer joinable, so calling it again, as the destructor
    // does, returns here.
    if (!inside_->serving.joinable()) return;
    // httplib's stop() does nothing until its loop has begun, which the
    // serving thread may not have reached yet.
    while (!inside_->served) {
        // Three cases: the loop has not begun, so yield and look again; it runs, so stop it and
        // leave; or it has ended by itself, and `served` ends the wait.
        if (inside_->server.is_running()) {
            inside_->server.stop();
            break;
        }
        std::this_thread::yield();
    }
    inside_->serving.join();
}

}  // namespace kestrane::line_view
