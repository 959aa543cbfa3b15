#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrane::line_view {

// Where the view listens: loopback by default, so nothing but this machine
// reaches it until someone chooses otherwise.
constexpr const char* kDefaultHost = "127.0.0.1";
constexpr int kDefaultPort = 8470;

struct ListenAddress {
    std::string host;  // without the brackets of an IPv6 address
    int port = kDefaultPort;
};

// "ADDR:PORT", "[IPV6]:PORT", or ADDR alone (the default port). Port 0 asks
// the system for a free one.
Result<ListenAddress> ParseListenAddress(const std::string& text);

// Only this machine can reach an address of the loopback network.
bool IsLoopback(const std::string& host);

// The access token from its file, without the white space around it. It
// travels in a header and a query, so it must be a bearer token's
// characters (letters, digits, - . _ ~ + / and trailing =), and at least
// kShortestToken of them. A file that users other than its owner may write
// is refused: whoever can write it chooses the token.
constexpr std::size_t kShortestToken = 16;
Result<std::string> ReadToken(const std::filesystem::path& file);

// The host of a Host header, in lower case, without its port and without
// the brackets of an IPv6 address; empty for a header that is not one.
std::string HostOfHeader(std::string_view header);

// Which Host headers the view answers. A page on another site can make a
// browser ask the view by a name of its own that resolves to loopback (DNS
// rebinding); a view without a token answers only the names it was told.
class HostCheck {
public:
    // `listen` is the address listened on; `allowed` the --allow-host names.
    HostCheck(const std::string& listen, std::vector<std::string> allowed, bool tokenRequired);
    bool Allows(std::string_view hostHeader) const;

private:
    std::vector<std::string> names_;
    bool anyName_ = false;
};

// Text with every byte that a URL or a log line must not carry as it is
// (controls, blanks, quotes, backslash, bytes beyond ASCII) as %XX. A % is
// left as it is: the text is a request's target, escapes and all.
std::string PercentEscaped(std::string_view text);

// Compares in a time that depends on the expected token's length alone, so
// no answer tells how much of a guess was right.
bool SameToken(std::string_view expected, std::string_view given);

// The token of "Bearer TOKEN"; nullopt for any other header.
std::optional<std::string> BearerToken(std::string_view authorization);

// The value of one cookie in a Cookie header.
std::optional<std::string> CookieValue(std::string_view header, std::string_view name);

}  // namespace kestrane::line_view
