// Who may reach the line view: where it listens, and the token its requests carry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "line_view/access.h"
#include "line_view/sign_in.h"
#include "support/scratch_folder.h"

namespace kestrane::testing {
namespace {

using line_view::ListenAddress;

// An address is read whole or not at all. A bare host gets kDefaultPort, and port 0 is allowed. An
// IPv6 host has to stand in brackets, since otherwise its last group could not be told from a
// port: "[::1]:8471" gives host "::1" and port 8471, while "::1:80" is refused.
TEST(LineViewAccess, ListenAddressesAreReadOrRefusedWithTheReason) {
    struct Case {
        std::string text;
        std::optional<std::string> host;  // nullopt: refused
        int port = 0;
    };
    for (const Case& c : std::vector<Case>{
             {"127.0.0.1:9000", "127.0.0.1", 9000},
             {"0.0.0.0:80", "0.0.0.0", 80},
             {"localhost", "localhost", line_view::kDefaultPort},
             {"[::1]:8471", "::1", 8471},
             {"[::]:0", "::", 0},
             {"10.0.0.5:65535", "10.0.0.5", 65535},
             {":9000", std::nullopt},
             {"127.0.0.1:", std::nullopt},
             {"127.0.0.1:65536", std::nullopt},
             {"127.0.0.1:-1", std::nullopt},
             {"127.0.0.1:80x", std::nullopt},
             {"::1:80", std::nullopt},
             {"[::1:80", std::nullopt},
         }) {
        Result<ListenAddress> read = line_view::ParseListenAddress(c.text);
        // Both sides have to agree before going on, as the branch below dereferences the result
        // and c.host together.
        ASSERT_EQ(read.Ok(), c.host.has_value()) << c.text;
        if (read) {
            EXPECT_EQ(read->host, *c.host) << c.text;
            EXPECT_EQ(read->port, c.port) << c.text;
        } else {
            // The message has to quote the address exactly as it was given. The token file's
            // refusals further down must do the opposite.
            EXPECT_NE(read.Failure().message.find(c.text), std::string::npos) << read.Failure().message;
        }
    }
}

TEST(LineViewAccess, OnlyTheLoopbackNetworkCountsAsThisMachine) {
    for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost"})
        EXPECT_TRUE(line_view::IsLoopback(host)) << host;
    for (const char* host : {"0.0.0.0", "::", "10.0.0.1", "127.0.0", "127.0.0.1.5", "127.0.0.256", "128.0.0.1",
                             "127.evil.com", "localhost.example.com", "192.168.1.10", ""}) {
        EXPECT_FALSE(line_view::IsLoopback(host)) << host;
    }
}

// White space around the token is dropped, and what is left needs at least 16 characters from a
// limited set, with "=" only at the end. "sixteen-letters!" has its 16 characters and fails on the
// "!" alone; "fifteen-letters" fails on its length of 15.
TEST(LineViewAccess, TheTokenFileIsTrimmedAndAnEmptyOrUnsendableTokenRefused) {
    ScratchFolder folder;
    struct Case {
        std::string content;
        std::optional<std::string> token;
    };
    for (const Case& c : std::vector<Case>{
             {"  s3cret-Token_1.2~+/==\n", "s3cret-Token_1.2~+/=="},
             {"sixteen-letters!\r\n", std::nullopt},
             {"sixteen-letters_\r\n", "sixteen-letters_"},
             {"fifteen-letters\n", std::nullopt},
             {"", std::nullopt},
             {" \n\t\n", std::nullopt},
             {"two words and more", std::nullopt},
             {"semi;colon-and-more", std::nullopt},
             {"=only-and-nothing-more", std::nullopt},
             {"ab=cd-long-enough-now", std::nullopt},
         }) {
        // The rows share one file, so each write truncates what the row before left. The temporary
        // stream closes at the end of this statement, which puts the content on disk before
        // ReadToken opens the file. Binary mode keeps "\r\n" as written.
        std::ofstream(folder / "token", std::ios::binary | std::ios::trunc) << c.content;
        Result<std::string> token = line_view::ReadToken(folder / "token");
        ASSERT_EQ(token.Ok(), c.token.has_value()) << c.content;
        if (token) {
            EXPECT_EQ(*token, *c.token);
        } else {
            EXPECT_NE(token.Failure().message.find("--token-file"), std::string::npos);
            // The refusal never repeats what the file holds.
            if (!c.content.empty()) {
                // An empty text is found at position 0 of any message, so the empty file has to be
                // left out of this check.
                EXPECT_EQ(token.Failure().message.find(c.content), std::string::npos);
            }
        }
    }
    EXPECT_FALSE(line_view::ReadToken(folder / "missing"));
}

// Whoever may write the file chooses the token.
TEST(LineViewAccess, ATokenFileOthersMayWriteIsRefused) {
    ScratchFolder folder;
    const std::filesystem::path file = folder / "token";
    std::ofstream(file, std::ios::binary) << "a-long-enough-token-0123456789\n";
    using std::filesystem::perms;
    // Only the write bits of group and others decide: 0600 and 0444 pass, 0620 and 0402 do not.
    // The owner can read the file in every row, so a refusal cannot come from a failed read.
    for (const auto& [mode, accepted] : std::vector<std::pair<perms, bool>>{
             {perms::owner_read | perms::owner_write, true},
             {perms::owner_read | perms::group_read | perms::others_read, true},
             {perms::owner_read | perms::owner_write | perms::group_write, false},
             {perms::owner_read | perms::others_write, false},
         }) {
        std::filesystem::permissions(file, mode);
        Result<std::string> token = line_view::ReadToken(file);
        // The mode is printed in decimal when this fails: 0620 shows as 400.
        EXPECT_EQ(token.Ok(), accepted) << static_cast<int>(mode);
        if (!token) {
            EXPECT_NE(token.Failure().message.find("chmod 600"), std::string::npos);
        }
    }
}

// The name comes back in lower case, without port, brackets, surrounding spaces or a final dot. A
// header that cannot be read gives an empty string instead of an error, and HostCheck refuses that
// one in the next test.
TEST(LineViewAccess, TheHostOfAHostHeader) {
    for (const auto& [header, host] : std::vector<std::pair<std::string, std::string>>{
             {"127.0.0.1:8470", "127.0.0.1"},
             {"LocalHost", "localhost"},
             {"localhost.", "localhost"},
             {"[::1]:8470", "::1"},
             {"line-pc:80", "line-pc"},
             {" line-pc ", "line-pc"},
             {"line-pc:", ""},
             {"line-pc:x", ""},
             {"[::1", ""},
             {"a:b:c", ""},
         }) {
        EXPECT_EQ(line_view::HostOfHeader(header), host) << header;
    }
}

TEST(LineViewAccess, WithoutATokenOnlyTheNamesGivenAreAnswered) {
    const line_view::HostCheck loopback("127.0.0.1", {"line-view.factory.lan"}, false);
    for (const char* host : {"127.0.0.1:8470", "localhost:8470", "LOCALHOST", "[::1]:8470", "line-view.factory.lan"}) {
        EXPECT_TRUE(loopback.Allows(host)) << host;
    }
    // Each of the longer names begins with an admitted one, so the whole name has to match.
    for (const char* host : {"", "evil.example:8470", "127.0.0.1.evil.example", "localhost.evil.example",
                             "line-view.factory.lan.evil.example"}) {
        EXPECT_FALSE(loopback.Allows(host)) << host;
    }
    // With a token every name is answered, unless names were given.
    EXPECT_TRUE(line_view::HostCheck("0.0.0.0", {}, true).Allows("line-pc-3:8470"));
    EXPECT_FALSE(line_view::HostCheck("0.0.0.0", {"line-pc-3"}, true).Allows("evil.example"));
    EXPECT_TRUE(line_view::HostCheck("0.0.0.0", {"line-pc-3"}, true).Allows("line-pc-3:8470"));
}

TEST(LineViewAccess, TokensMatchOnlyWhenEqual) {
    EXPECT_TRUE(line_view::SameToken("abcdef", "abcdef"));
    // Each text is wrong in one way: empty, one letter short, one too long, the case of the last
    // letter, the first letter, or a newline left at the end.
    for (const char* given : {"", "abcde", "abcdefg", "abcdeF", "bbcdef", "abcdef\n"}) {
        EXPECT_FALSE(line_view::SameToken("abcdef", given)) << given;
    }
}

// The scheme is matched in any case and spaces around the token are dropped. A cookie's name has
// to match from its first letter, so a longer name that ends in the wanted one is not taken for
// it.
TEST(LineViewAccess, BearerAndCookieAreFoundWhereTheyAre) {
    EXPECT_EQ(line_view::BearerToken("Bearer abc"), "abc");
    EXPECT_EQ(line_view::BearerToken("bearer  abc "), "abc");
    EXPECT_EQ(line_view::BearerToken("Basic abc"), std::nullopt);
    EXPECT_EQ(line_view::BearerToken(""), std::nullopt);
    EXPECT_EQ(line_view::CookieValue("a=1; kestrane_line_view=tok; b=2", "kestrane_line_view"), "tok");
    EXPECT_EQ(line_view::CookieValue("xkestrane_line_view=tok", "kestrane_line_view"), std::nullopt);
    EXPECT_EQ(line_view::CookieValue("", "kestrane_line_view"), std::nullopt);
}

// Browsers read "//name" as another host and "\" as "/", so leading slashes are reduced to one and
// a backslash is escaped. An escape already there stays as it is. The token parameter goes even
// when it has no value, and the others keep their order.
TEST(LineViewSignIn, TheLocationAfterSignInIsAPathOfThisServerWithoutTheToken) {
    for (const auto& [target, location] : std::vector<std::pair<std::string, std::string>>{
             {"/?token=abc", "/"},
             {"/api/records?limit=5&token=abc&after=3", "/api/records?limit=5&after=3"},
             {"//evil.example/x?token=abc", "/evil.example/x"},
             {"/%5Cevil.example?token=abc", "/%5Cevil.example"},
             {"/\\evil.example", "/%5Cevil.example"},
             {"/a\"b<c>?x=\x01&token", "/a%22b%3Cc%3E?x=%01"},
             {"", "/"},
         }) {
        EXPECT_EQ(line_view::SignedInLocation(target), location) << target;
    }
}

// A form decoder would turn "+" into a space, and a base64 token would no longer match. An empty
// string means the parameter is there without a value; nullopt means that the query has no
// parameter of exactly this name.
TEST(LineViewSignIn, TheQueryTokenIsTheTextTypedWithOnlyEscapesDecoded) {
    EXPECT_EQ(line_view::QueryToken("/?token=a+b/c=="), "a+b/c==");
    EXPECT_EQ(line_view::QueryToken("/?x=1&token=a%2Bb%3D"), "a+b=");
    EXPECT_EQ(line_view::QueryToken("/?token="), "");
    EXPECT_EQ(line_view::QueryToken("/?token"), "");
    EXPECT_EQ(line_view::QueryToken("/?tokens=a"), std::nullopt);
    EXPECT_EQ(line_view::QueryToken("/token=a"), std::nullopt);
}

// The time is passed in on each call, so hours are tested without waiting. A session holds up to,
// but not including, its twelfth hour.
TEST(LineViewSignIn, ASessionIsTheViewsOwnEndsByItselfAndDiesWithTheToken) {
    const line_view::Sessions sessions("the-token-of-this-view");
    const auto now = line_view::Sessions::Clock::now();
    const std::string session = sessions.Issue(now);
    EXPECT_EQ(session.find("the-token"), std::string::npos);
    EXPECT_NE(session, sessions.Issue(now));
    EXPECT_TRUE(sessions.Valid(session, now));
    EXPECT_TRUE(sessions.Valid(session, now + std::chrono::hours(11)));
    EXPECT_FALSE(sessions.Valid(session, now + std::chrono::hours(12)));
    // A view with another token refuses the session, so changing the token ends the sessions
    // issued under the old one.
    EXPECT_FALSE(line_view::Sessions("another-token-entirely").Valid(session, now));
    // Besides an empty and an invented text, these are the real session with a character added
    // behind or in front, and with its last dotted part cut off.
    for (const std::string& forged :
         {std::string(), std::string("1.2.3"), session + "0", "9" + session, session.substr(0, session.rfind('.'))}) {
        EXPECT_FALSE(sessions.Valid(forged, now)) << forged;
    }
    EXPECT_FALSE(sessions.DueForRenewal(session, now + std::chrono::minutes(59)));
    EXPECT_TRUE(sessions.DueForRenewal(session, now + std::chrono::minutes(61)));
}

TEST(LineViewSignIn, WrongTokensHoldAnAddressBackForLongerEachTime) {
    line_view::WrongTokenBrake brake;
    const auto start = line_view::WrongTokenBrake::Clock::now();
    using std::chrono::seconds;
    // Counting from 1 stops one short of kFreeAttempts. The wrong token after the loop is the one
    // that reaches it and starts the first hold, of one second.
    for (int guess = 1; guess < line_view::WrongTokenBrake::kFreeAttempts; ++guess) {
        brake.Wrong("10.0.0.9", start);
        EXPECT_EQ(brake.HeldFor("10.0.0.9", start), seconds(0)) << guess;
    }
    brake.Wrong("10.0.0.9", start);
    EXPECT_EQ(brake.HeldFor("10.0.0.9", start), seconds(1));
    EXPECT_EQ(brake.HeldFor("10.0.0.10", start), seconds(0));
    EXPECT_EQ(brake.HeldFor("10.0.0.9", start + seconds(1)), seconds(0));
    brake.Wrong("10.0.0.9", start + seconds(1));
    EXPECT_EQ(brake.HeldFor("10.0.0.9", start + seconds(1)), seconds(2));
    // Further wrong tokens lengthen the hold only up to kLongestHold. One right token then clears
    // it at once, with no time passing.
    for (int more = 0; more < 10; ++more) brake.Wrong("10.0.0.9", start + seconds(10));
    EXPECT_EQ(brake.HeldFor("10.0.0.9", start + seconds(10)), line_view::WrongTokenBrake::kLongestHold);
    brake.Right("10.0.0.9");
    EXPECT_EQ(brake.HeldFor("10.0.0.9", start + seconds(10)), seconds(0));
}

}  // namespace
}  // namespace kestrane::testing
