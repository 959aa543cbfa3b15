#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::line_view {

// The token of a request's query (`?token=...`) as it was typed: only
// percent-escapes are decoded, so the + / and = of a base64 token stay what
// they are. From the raw request target, which httplib leaves undecoded.
std::optional<std::string> QueryToken(std::string_view target);

// Where a browser goes once signed in: the path and query it asked for,
// without the token, and always a path of this server. A target that would
// lead elsewhere ("//other.site/", "/\other.site") becomes a path here.
std::string SignedInLocation(std::string_view target);

// The session a browser holds in its cookie after signing in with the
// token: the time it ends, a random part, and a keyed hash of both under
// the token. It is not the token, it ends by itself, it survives a restart
// of the view, and it stops working when the token changes.
class Sessions {
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::chrono::hours kLifetime{12};

    explicit Sessions(std::string token) : token_(std::move(token)) {}

    std::string Issue(Clock::time_point now) const;
    // A cookie's value is a session that has not ended yet.
    bool Valid(std::string_view value, Clock::time_point now) const;
    // Past the first hour of its life, a session in use is issued anew, so
    // that a page left open keeps its session.
    bool DueForRenewal(std::string_view value, Clock::time_point now) const;

private:
    std::string Mac(std::string_view message) const;
    std::optional<std::int64_t> EndOf(std::string_view value) const;

    const std::string token_;
};

// Holds back an address that keeps sending wrong tokens: after a few in a
// row it is refused, unchecked, for a time that doubles with each further
// one, up to a minute; a right token clears it.
class WrongTokenBrake {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeAttempts = 5;
    static constexpr std::chrono::seconds kLongestHold{60};

    // How long the address must still wait; zero when it may try.
    std::chrono::seconds HeldFor(const std::string& address, Clock::time_point now);
    void Wrong(const std::string& address, Clock::time_point now);
    void Right(const std::string& address);

private:
    struct Record {
        int wrongInARow = 0;
        Clock::time_point heldUntil{};
    };
    // Bounded, so that many addresses cannot grow it without end: the
    // records no longer holding anyone back go first.
    static constexpr std::size_t kMostAddresses = 10'000;
    void MakeRoom(Clock::time_point now);

    std::mutex mutex_;
    std::map<std::string, Record> records_;
};

}  // namespace kestrane::line_view
