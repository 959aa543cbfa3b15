/*
 * Lets a browser trade the view's token for a signed session and slows down an address that keeps
 * guessing. QueryToken takes the token out of the request target; WrongTokenBrake is to be asked
 * with HeldFor before the check and told the outcome with Wrong or Right. After a right token,
 * Sessions issues the cookie value and SignedInLocation gives the place to go on to. Sessions
 * keeps no list, as a value is proved by its keyed hash alone, whereas the brake shares its
 * records under a mutex.
 */
#include "line_view/sign_in.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "base/text.h"
#include "line_view/access.h"

namespace kestrane::line_view {

namespace {

std::string_view QueryOf(std::string_view target) {
    const std::size_t mark = target.find('?');
    return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

bool IsTokenPair(std::string_view pair) { return pair == "token" || pair.starts_with("token="); }

}  // namespace

std::optional<std::string> QueryToken(std::string_view target) {
    std::string_view query = QueryOf(target);
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        if (IsTokenPair(pair)) {
            // A bare token and token= both give an empty string, which differs from nullopt, the
            // answer when the query names no token.
            const std::string_view value = pair.size() > 5 ? pair.substr(6) : std::string_view();
            return httplib::detail::decode_url(std::string(value), false);
        }
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::string SignedInLocation(std::string_view target) {
    std::string_view path = PathOf(target);
    // One leading slash: two make the rest a host name to a browser.
    while (path.starts_with("/")) path.remove_prefix(1);
    std::string location = "/" + PercentEscaped(path);
    std::string query;
    std::string_view rest = QueryOf(target);
    while (!rest.empty()) {
        const std::size_t end = rest.find('&');
        const std::string_view pair = rest.substr(0, end);
        if (!pair.empty() && !IsTokenPair(pair)) query += (query.empty() ? "?" : "&") + PercentEscaped(pair);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return location + query;
}

std::string Sessions::Mac(std::string_view message) const {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), token_.data(), static_cast<int>(token_.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), &length);
    return HexBytes(std::span<const std::uint8_t>(digest.data(), length));
}

std::string Sessions::Issue(Clock::time_point now) const {
    const std::int64_t ends =
        std::chrono::duration_cast<std::chrono::seconds>((now + kLifetime).time_since_epoch()).count();
    std::array<unsigned char, 16> nonce{};
    // Without random bytes there is no session: the empty string has no dot, so EndOf refuses it.
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return {};
    // Issued at second 1000, a session ends at 1000 + 43200 = 44200, and its value starts with
    // 44200 and a dot.
    const std::string message = std::to_string(ends) + "." + HexBytes(nonce);
    return message + "." + Mac(message);
}

std::optional<std::int64_t> Sessions::EndOf(std::string_view value) const {
    const std::size_t last = value.rfind('.');
    if (last == std::string_view::npos) return std::nullopt;
    const std::string_view message = value.substr(0, last);
    // The hash is compared before the end time is read, so only text signed under this token gets
    // parsed. Hex holds no dot, which makes the last one the border.
    if (!SameToken(Mac(message), value.substr(last + 1))) return std::nullopt;
    std::int64_t ends = 0;
    const std::string_view endText = message.substr(0, message.find('.'));
    const auto [at, error] = std::from_chars(endText.data(), endText.data() + endText.size(), ends);
    if (error != std::errc() || at != endText.data() + endText.size()) return std::nullopt;
    return ends;
}

bool Sessions::Valid(std::string_view value, Clock::time_point now) const {
    const std::optional<std::int64_t> ends = EndOf(value);
    return ends && *ends > std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

bool Sessions::DueForRenewal(std::string_view value, Clock::time_point now) const {
    const std::optional<std::int64_t> ends = EndOf(value);
    const std::int64_t renewFrom =
        std::chrono::duration_cast<std::chrono::seconds>((now + kLifetime - std::chrono::hours(1)).time_since_epoch())
            .count();
    // Also true for a session that has already ended, so Valid must be asked too. One issued at
    // second 0 ends at 43200 and is due from second 3601.
    return ends && *ends < renewFrom;
}

std::chrono::seconds WrongTokenBrake::HeldFor(const std::string& address, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    const auto found = records_.find(address);
    if (found == records_.end() || found->second.heldUntil <= now) return std::chrono::seconds(0);
    // Rounded up, so that a rest of 0.2 s counts as 1 and not as zero, which means free to try.
    return std::chrono::ceil<std::chrono::seconds>(found->second.heldUntil - now);
}

void WrongTokenBrake::Wrong(const std::string& address, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (records_.size() >= kMostAddresses && !records_.contains(address)) MakeRoom(now);
    Record& record = records_[address];
    ++record.wrongInARow;
    if (record.wrongInARow < kFreeAttempts) return;
    // The fifth wrong token holds for 1 s, the sixth for 2, the tenth for 32; the eleventh would
    // give 64 and is cut to 60. The limit of 6 keeps the shift small however long the row gets.
    const int doublings = std::min(record.wrongInARow - kFreeAttempts, 6);
    record.heldUntil = now + std::min<std::chrono::seconds>(std::chrono::seconds(1LL << doublings), kLongestHold);
}

void WrongTokenBrake::Right(const std::string& address) {
    const std::lock_guard lock(mutex_);
    records_.erase(address);
}

// Wrong calls this with mutex_ held, so it must not lock again. If every record still holds
// someone back, the first in key order is dropped to fit the new one.
void WrongTokenBrake::MakeRoom(Clock::time_point now) {
    std::erase_if(records_, [now](const auto& entry) { return entry.second.heldUntil <= now; });
    if (records_.size() >= kMostAddresses) records_.erase(records_.begin());
}

}  // namespace kestrane::line_view
