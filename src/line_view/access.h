#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
// travels in a header and a cookie, so it must be a bearer token's
// characters (letters, digits, - . _ ~ + / and trailing =).
Result<std::string> ReadToken(const std::filesystem::path& file);

// Compares in a time that depends on the expected token's length alone, so
// no answer tells how much of a guess was right.
bool SameToken(std::string_view expected, std::string_view given);

// The token of "Bearer TOKEN"; nullopt for any other header.
std::optional<std::string> BearerToken(std::string_view authorization);

// The value of one cookie in a Cookie header.
std::optional<std::string> CookieValue(std::string_view header, std::string_view name);

}  // namespace kestrane::line_view
