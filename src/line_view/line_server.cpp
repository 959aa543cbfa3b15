/*
 * Serves the line view over HTTP: a guard looks at each request before routing, and a handler then
 * sends fixed page text or borrows a database connection for an answer. Start checks the options
 * and the schema, sets up the routes and binds the port on the caller's thread, so those failures
 * are returned to the caller; only then does a serving thread begin. Handlers run on httplib's
 * worker threads and share the pool, whose idle list is locked, and options that don't change.
 * Stop ends the loop and joins the thread, which has to happen before the state the handlers use
 * is destroyed.
 */
#include "line_view/line_server.h"

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "line_store/schema.h"
#include "line_view/page.h"

namespace kestrane::line_view {

namespace {

using line::PgConnection;

constexpr const char* kCookieName = "kestrane_line_view";
constexpr const char* kRefusal = "a valid token is needed: Authorization: Bearer TOKEN, or ?token=TOKEN once in a browser\n";

// Connections kept between requests. libpq's connections are not for two
// threads at once: each request takes one for itself and gives it back.
class ConnectionPool {
public:
    explicit ConnectionPool(std::string conninfo) : conninfo_(std::move(conninfo)) {}

    // Hands out the connection returned last, or opens a new one if none is idle. The caller owns
    // it until GiveBack.
    Result<std::unique_ptr<PgConnection>> Take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                std::unique_ptr<PgConnection> connection = std::move(idle_.back());
                idle_.pop_back();
                return connection;
            }
        }
        // Opened after the lock is released, so a slow connect doesn't hold up requests that could
        // use an idle connection or give one back.
        return PgConnection::Open(conninfo_);
    }

    // A broken connection means the server went away (or restarted): the
    // others kept from before went with it, and the next request opens a new one.
    void GiveBack(std::unique_ptr<PgConnection> connection) {
        std::lock_guard lock(mutex_);
        // Connections other requests hold at this moment aren't touched; if they broke too, they
        // are noticed when they come back.
        if (!connection || connection->Broken()) {
            idle_.clear();
            return;
        }
        // There is no upper limit, but a connection is opened only when none is idle, so the list
        // grows no longer than the number once in use together.
        idle_.push_back(std::move(connection));
    }

private:
    const std::string conninfo_;
    std::mutex mutex_;
    // Guarded by mutex_. Holds only connections that weren't broken when they came back; one can
    // still break while it waits here, which is what the second try in WithDatabase is for.
    std::vector<std::unique_ptr<PgConnection>> idle_;
};

// Keeps repeated names, which the endpoints need to see in order to refuse them.
QueryParams ParamsOf(const httplib::Request& request) {
    return QueryParams(request.params.begin(), request.params.end());
}

void Send(httplib::Response& response, const Reply& reply) {
    response.status = reply.status;
    response.set_content(reply.body.dump(), "application/json; charset=utf-8");
}

// The path and query of a request with its token left out, to send the
// browser on to once the cookie holds the token.
std::string WithoutToken(const httplib::Request& request) {
    // The parameters arrive decoded, so they are encoded again here.
    // "/api/records?token=abc&limit=5" becomes "/api/records?limit=5"; left in, the token would
    // also be refused by that endpoint as an unknown parameter.
    std::string query;
    for (const auto& [name, value] : request.params) {
        if (name == "token") continue;
        query += (query.empty() ? "?" : "&") + httplib::detail::encode_query_param(name) + "=" +
                 httplib::detail::encode_query_param(value);
    }
    return request.path + query;
}

}  // namespace

// What the server's threads work on. The handlers and the serving thread keep its address, so it
// stays at one place on the heap while the LineServer owning it is passed around.
struct LineServer::Inside {
    explicit Inside(const ServerOptions& given) : options(given), pool(given.conninfo) {}

    const ServerOptions options;
    ConnectionPool pool;
    httplib::Server server;
    std::thread serving;
    // Set by the serving thread when listening has ended for whatever reason, so that Stop doesn't
    // wait for a loop that will not run again.
    std::atomic<bool> served{false};
    int port = 0;

    // Needs a configured token, which Guard has checked before calling. A wrong bearer token
    // doesn't settle the matter: a right cookie still admits the request.
    bool Admitted(const httplib::Request& request) const {
        const std::string& token = *options.token;
        if (auto bearer = BearerToken(request.get_header_value("Authorization")); bearer && SameToken(token, *bearer)) {
            return true;
        }
        auto cookie = CookieValue(request.get_header_value("Cookie"), kCookieName);
        return cookie && SameToken(token, *cookie);
    }

    // Unhandled lets httplib go on to the routes; Handled sends the response as it stands, so no
    // route and no database query runs.
    httplib::Server::HandlerResponse Guard(const httplib::Request& request, httplib::Response& response) const {
        // Start accepts a missing token only on a loopback address.
        if (!options.token) return httplib::Server::HandlerResponse::Unhandled;
        // A token in the address decides alone: if it is wrong the request is refused, even when
        // it also carries a good cookie or header.
        if (request.has_param("token")) {
            // A browser's first visit: the token goes into a cookie that
            // scripts cannot read and other sites cannot send, and out of the
            // address bar and the history.
            if (SameToken(*options.token, request.get_param_value("token"))) {
                // 303 makes the browser fetch the new address with GET, this time with the cookie.
                // No lifetime is set on the cookie, so it lasts for the browser session.
                response.status = 303;
                response.set_header("Location", WithoutToken(request));
                response.set_header("Set-Cookie", std::string(kCookieName) + "=" + *options.token +
                                                      "; Path=/; HttpOnly; SameSite=Strict");
                return httplib::Server::HandlerResponse::Handled;
            }
        } else if (Admitted(request)) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        // One answer whatever was wrong: missing, wrong, or in the wrong place.
        response.status = 401;
        response.set_header("WWW-Authenticate", "Bearer");
        response.set_content(kRefusal, "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    }

    // A kept connection that broke (the server restarted since) gets one
    // more try on a new one, so that only a database that is down shows.
    template <typename Answer>
    void WithDatabase(httplib::Response& response, Answer&& answer) {
        // Two rounds at most. The answer may run twice, so it must do nothing that can't be
        // repeated.
        for (int attempt = 0;; ++attempt) {
            Result<std::unique_ptr<PgConnection>> db = pool.Take();
            if (!db) {
                Send(response, {503, {{"error", db.Failure().message}}});
                return;
            }
            Reply reply = answer(**db);
            // Worked out before GiveBack, which takes the connection away. A 503 on a connection
            // that still works isn't tried again, as a new connection would not change the
            // outcome.
            const bool retry = reply.status == 503 && (*db)->Broken() && attempt == 0;
            // On a broken connection this also empties the idle list, so the next round doesn't
            // pick up another one left from before the restart.
            pool.GiveBack(std::move(*db));
            if (!retry) {
                Send(response, reply);
                return;
            }
        }
    }

    // Called once by Start, before the serving thread exists, so handlers are never added while
    // requests are running.
    void Route() {
        server.set_pre_routing_handler(
            [this](const httplib::Request& request, httplib::Response& response) { return Guard(request, response); });
        // The policy lets the page load scripts, styles and data from this server alone. Inline
        // scripts or styles added to the page would be blocked; they belong in the two files
        // served below.
        server.set_default_headers({
            {"Content-Security-Policy",
             "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
             "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
            {"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Referrer-Policy", "no-referrer"},
            {"Cache-Control", "no-store"},
        });
        // Keeps a view and not a copy, so the text behind it must live as long as the server. Each
        // response gets its own copy.
        const auto fixed = [](std::string_view body, const char* type) {
            return [body, type](const httplib::Request&, httplib::Response& response) {
                response.set_content(std::string(body), type);
            };
        };
        server.Get("/", fixed(PageHtml(), "text/html; charset=utf-8"));
        server.Get("/line-view.js", fixed(PageScript(), "text/javascript; charset=utf-8"));
        server.Get("/line-view.css", fixed(PageStyle(), "text/css; charset=utf-8"));
        // Query parameters are ignored here, unlike under /api, where unknown ones are refused.
        server.Get("/state", [this](const httplib::Request&, httplib::Response& response) {
            WithDatabase(response, [this](PgConnection& db) { return LineState(db, options.state); });
        });
        server.Get("/api/records", [this](const httplib::Request& request, httplib::Response& response) {
            WithDatabase(response, [&](PgConnection& db) { return RecordsPage(db, ParamsOf(request)); });
        });
        // The pattern also matches an empty serial, which SerialHistory answers with a 400 that
        // shows the right form, and a serial containing slashes.
        server.Get("/api/serial/(.*)", [this](const httplib::Request& request, httplib::Response& response) {
            WithDatabase(response, [&](PgConnection& db) {
                return SerialHistory(db, request.matches[1].str(), ParamsOf(request));
            });
        });
        server.Get("/api/totals", [this](const httplib::Request& request, httplib::Response& response) {
            WithDatabase(response, [&](PgConnection& db) { return Totals(db, ParamsOf(request)); });
        });
    }
};

LineServer::LineServer(std::unique_ptr<Inside> inside) : inside_(std::move(inside)) {}

LineServer::~LineServer() { Stop(); }

Result<std::unique_ptr<LineServer>> LineServer::Start(const ServerOptions& options) {
    if (!options.token && !IsLoopback(options.listen.host)) {
        return Fail("--listen " + options.listen.host +
                    ": other machines could reach the view there; give --token-file FILE so that only those "
                    "with the token can");
    }
    // An empty token would pass the check above, which only asks whether one is set.
    if (options.token && options.token->empty()) return Fail("the access token is empty");
    auto inside = std::make_unique<Inside>(options);
    // The first connection is opened now so that a wrong conninfo or an unfit schema stops the
    // start and doesn't first show in a request. It then goes to the pool for the first request to
    // use.
    Result<std::unique_ptr<PgConnection>> db = inside->pool.Take();
    if (!db) return db.Failure();
    if (Result<void> schema = line::CheckSchema(**db); !schema) return schema.Failure();
    inside->pool.GiveBack(std::move(*db));
    inside->Route();
    const int port = options.listen.port;
    // Port 0 yields the port the system chose, or a negative number on failure. The other call
    // only says whether it worked, so its failure is mapped to -1 and one test below covers both.
    inside->port = port == 0 ? inside->server.bind_to_any_port(options.listen.host)
                             : (inside->server.bind_to_port(options.listen.host, port) ? port : -1);
    if (inside->port <= 0) {
        return Fail("cannot listen on " + options.listen.host + ":" + std::to_string(port) +
                    " (is another program on that port, or is the address not this machine's?)");
    }
    // Takes the plain address because the unique_ptr is moved into the LineServer right after; the
    // object itself doesn't move.
    inside->serving = std::thread([at = inside.get()] {
        at->server.listen_after_bind();
        at->served = true;
    });
    // Written with new because make_unique can't reach the private constructor.
    return std::unique_ptr<LineServer>(new LineServer(std::move(inside)));
}

int LineServer::Port() const { return inside_->port; }

void LineServer::Stop() {
    // Makes a second call do nothing, as when the destructor follows an explicit Stop. Two threads
    // must not call Stop at the same time, since both could try to join.
    if (!inside_->serving.joinable()) return;
    // httplib's stop() does nothing until its loop has begun, which the
    // serving thread may not have reached yet.
    while (!inside_->served) {
        if (inside_->server.is_running()) {
            inside_->server.stop();
            break;
        }
        std::this_thread::yield();
    }
    // Returns once the serving thread has ended; without the join, destroying a thread that is
    // still joinable would end the program.
    inside_->serving.join();
}

}  // namespace kestrane::line_view
