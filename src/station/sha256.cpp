/*
 * Computes SHA-256 through libcrypto, over bytes in memory or a file read in pieces. Both ways
 * start with NewSha256, feed the context and end in FinishHex. The helpers signal failure by a
 * null context or an empty string, which DigestFile turns into error text.
 */
#include "station/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "base/text.h"

namespace kestrane::station {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Null when the context cannot be allocated or set up; the owning pointer frees it on every path.
DigestContext NewSha256() {
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
    return context;
}

// Ends the computation: the context takes no more data afterwards. Of the buffer, only the 32
// bytes that SHA-256 fills become text.
std::string FinishHex(EVP_MD_CTX* context) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) return {};
    return HexBytes(std::span<const std::uint8_t>(digest.data(), length));
}

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    DigestContext context = NewSha256();
    if (!context || EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) return {};
    return FinishHex(context.get());
}

FileDigestResult DigestFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {std::nullopt, "cannot open " + path + ": " + std::strerror(errno)};
    DigestContext context = NewSha256();
    if (!context) return {std::nullopt, "SHA-256 is not available from libcrypto"};
    std::array<char, 64 * 1024> piece{};
    FileDigest digest;
    while (file) {
        file.read(piece.data(), piece.size());
        // The last read usually falls short and fails the stream, yet its bytes count: 150,000
        // bytes come as 65,536, 65,536 and 18,928.
        const std::streamsize got = file.gcount();
        if (got <= 0) break;
        EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(got));
        digest.size += static_cast<std::uint64_t>(got);
    }
    if (file.bad()) return {std::nullopt, "cannot read " + path + ": " + std::strerror(errno)};
    digest.sha256 = FinishHex(context.get());
    if (digest.sha256.empty()) return {std::nullopt, "SHA-256 of " + path + " failed in libcrypto"};
    return {std::move(digest), {}};
}

}  // namespace kestrane::station
