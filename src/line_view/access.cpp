/*
 * Decides who may reach the view: parses the address to listen on, loads the access token from its
 * file, and takes apart the Host, Authorization and Cookie headers of a request. HostCheck passes
 * both its configured names and each request's header through HostOfHeader, so the two compare as
 * plain strings. What BearerToken or CookieValue takes from a request has the form that SameToken
 * compares with the token of ReadToken. Bad input comes back as a failed Result, nullopt or an
 * empty string.
 */
#include "line_view/access.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace kestrane::line_view {

namespace {

std::string_view Trimmed(std::string_view text) {
    // The result is a view into the caller's text and must not outlive it.
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool IsTokenCharacter(char c) {
    // The cast matters: isalnum is undefined for the negative values a plain char may have.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' ||
           c == '/';
}

bool IsBearerToken(std::string_view token) {
    // The first = splits the token, and nothing but = may follow it: "abc==" passes with body
    // "abc", "ab=c" fails on its tail "=c", and "=" alone fails for its empty body.
    const std::size_t padding = token.find_first_of('=');
    const std::string_view body = token.substr(0, padding);
    if (body.empty() || !std::all_of(body.begin(), body.end(), IsTokenCharacter)) return false;
    if (padding == std::string_view::npos) return true;
    const std::string_view tail = token.substr(padding);
    return std::all_of(tail.begin(), tail.end(), [](char c) { return c == '='; });
}

}  // namespace

Result<ListenAddress> ParseListenAddress(const std::string& text) {
    ListenAddress address;
    std::string_view rest = text;
    if (rest.starts_with('[')) {
        // "[::1]:8470" has its ] at 4, so the host is the three characters "::1" and ":8470" is
        // left for the port.
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return Fail("--listen " + text + ": the IPv6 address has no closing ]");
        address.host = std::string(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return Fail("--listen " + text + ": expected :PORT after ]");
    } else {
        // A first colon that is not also the last means a bare IPv6 address, whose last group
        // could not be told from a port.
        const std::size_t colon = rest.rfind(':');
        if (colon != std::string_view::npos && rest.find(':') != colon) {
            return Fail("--listen " + text + ": write an IPv6 address in brackets, [ADDR]:PORT");
        }
        address.host = std::string(rest.substr(0, colon));
        // The colon stays in front, as in the bracketed case, so that the shared code below can
        // drop one character for both.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
    }
    if (address.host.empty()) return Fail("--listen " + text + ": no address; give ADDR:PORT (127.0.0.1:8470)");
    if (rest.empty()) return address;
    rest.remove_prefix(1);
    int port = -1;
    // from_chars stops at the first character it cannot use, so the end is compared too: "80x"
    // would otherwise pass as 80.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    if (rest.empty() || error != std::errc() || end != rest.data() + rest.size() || port < 0 || port > 65535) {
        return Fail("--listen " + text + ": the port must be a number from 0 to 65535");
    }
    address.port = port;
    return address;
}

// Compares text and resolves nothing: a host name other than exactly "localhost" is not loopback,
// nor is a short form such as "127.1", which has two parts instead of four.
bool IsLoopback(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    // 127.0.0.0/8, written out as four numbers.
    int parts = 0;
    std::string_view rest = host;
    int first = -1;
    while (!rest.empty()) {
        const std::size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        int value = -1;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || error != std::errc() || end != part.data() + part.size() || value > 255) return false;
        if (parts == 0) first = value;
        ++parts;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
        // A dot at the end leaves nothing to read; without this, "127.0.0.1." would leave the loop
        // with four parts and pass.
        if (rest.empty()) return false;
    }
    return parts == 4 && first == 127;
}

Result<std::string> ReadToken(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Fail("--token-file " + file.string() + ": cannot be read");
    std::error_code statError;
    const std::filesystem::perms mode = std::filesystem::status(file, statError).permissions();
    // Only the write bits count: mode 0644 passes, 0664 is refused.
    if (!statError && (mode & (std::filesystem::perms::group_write | std::filesystem::perms::others_write)) !=
                          std::filesystem::perms::none) {
        return Fail("--token-file " + file.string() +
                    ": other users may write it, and so choose the token: chmod 600 " + file.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Trimming takes off the newline that most tools leave at the end of a file; a blank inside
    // the token stays and is refused next.
    const std::string token(Trimmed(text.str()));
    if (token.empty()) return Fail("--token-file " + file.string() + ": the file holds no token");
    if (!IsBearerToken(token)) {
        return Fail("--token-file " + file.string() +
                    ": the token may hold only letters, digits and - . _ ~ + / (and = at its end), as it travels in "
                    "a header and a cookie");
    }
    // The command suggested here gives 44 characters with one = at the end, which passes both
    // checks.
    if (token.size() < kShortestToken) {
        return Fail("--token-file " + file.string() + ": the token is shorter than " + std::to_string(kShortestToken) +
                    " characters, few enough to guess; make one with: head -c 32 /dev/urandom | base64");
    }
    return token;
}

std::string HostOfHeader(std::string_view header) {
    header = Trimmed(header);
    std::string_view host;
    if (header.starts_with('[')) {
        const std::size_t close = header.find(']');
        if (close == std::string_view::npos) return {};
        host = header.substr(1, close - 1);
        header.remove_prefix(close + 1);
    } else {
        const std::size_t colon = header.find(':');
        host = header.substr(0, colon);
        header = colon == std::string_view::npos ? std::string_view() : header.substr(colon);
    }
    // What follows the host must be a colon and at least one digit. A bare "::1" splits at its
    // first colon, leaves ":1" as the port and so gives an empty result.
    if (!header.empty()) {
        const std::string_view port = header.substr(1);
        if (!header.starts_with(':') || port.empty() ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return {};
        }
    }
    std::string lower(host);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (lower.ends_with('.')) lower.pop_back();  // the root's dot: "localhost." is localhost
    return lower;
}

HostCheck::HostCheck(const std::string& listen, std::vector<std::string> allowed, bool tokenRequired) {
    // With a token and no names given, a request is judged by its token
    // alone: the names a factory's machines call each other are many.
    anyName_ = tokenRequired && allowed.empty();
    names_ = {"localhost"};
    // A wildcard address is not a name that a client asks for, so it is not added.
    const bool wildcard = listen == "0.0.0.0" || listen == "::";
    // An IPv6 address gets its brackets back, since HostOfHeader reads a bare one as no host.
    if (!wildcard) names_.push_back(HostOfHeader(listen.find(':') != std::string::npos ? "[" + listen + "]" : listen));
    if (IsLoopback(listen)) {
        names_.push_back("127.0.0.1");
        names_.push_back("::1");
    }
    // Normalised like a header, so "Line-PC:8470" is kept as "line-pc".
    for (const std::string& name : allowed) names_.push_back(HostOfHeader(name));
}

bool HostCheck::Allows(std::string_view hostHeader) const {
    if (anyName_) return true;
    const std::string host = HostOfHeader(hostHeader);
    // The test for empty comes first because a configured name that did not parse is stored as an
    // empty string, which a malformed header would otherwise match.
    return !host.empty() && std::find(names_.begin(), names_.end(), host) != names_.end();
}

std::string PercentEscaped(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain =
            byte > 0x20 && byte < 0x7F && std::string_view("\\\"<>`^{}|").find(c) == std::string_view::npos;
        if (plain) {
            out += c;
        } else {
            out += '%';
            // High four bits first: byte 0xC3 becomes %C3.
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0xF];
        }
    }
    return out;
}

bool SameToken(std::string_view expected, std::string_view given) {
    // Starting from the lengths refuses a longer guess with the right beginning, as the loop never
    // looks at bytes past the expected ones.
    unsigned difference = expected.size() == given.size() ? 0U : 1U;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // A guess that is too short is filled up with zeros, so the loop runs its full length
        // without leaving early.
        const unsigned char theirs = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned>(static_cast<unsigned char>(expected[i]) ^ theirs);
    }
    return difference == 0;
}

std::optional<std::string> BearerToken(std::string_view authorization) {
    // Must stay in lower case, since only the header's characters are lowered; its blank is part
    // of the match, so "Bearer" alone gives nullopt.
    constexpr std::string_view kScheme = "bearer ";
    if (authorization.size() < kScheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return std::nullopt;
    }
    return std::string(Trimmed(authorization.substr(kScheme.size())));
}

std::optional<std::string> CookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        const std::string_view pair = Trimmed(header.substr(0, end));
        const std::size_t equals = pair.find('=');
        // Only the first = separates name from value, so a token that ends in = comes through
        // whole. Names are matched by case, and the first match wins.
        if (equals != std::string_view::npos && Trimmed(pair.substr(0, equals)) == name) {
            return std::string(Trimmed(pair.substr(equals + 1)));
        }
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace kestrane::line_view
