// The writing half of json_text.h, and the plain runs both halves share.
#include <algorithm>
#include <array>

#include "base/json_text.h"
#include "base/unicode.h"

namespace kestrane {
namespace {

// Bytes a string holds as they are, read and written alike: ASCII from the
// space up, but the quote and the backslash.
constexpr std::array<bool, 256> kPlainInString = [] {
    std::array<bool, 256> plain{};
    for (std::size_t c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

void AppendEscaped(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: {
            static constexpr char kDigits[] = "0123456789abcdef";
            out += "\\u00";
            out += kDigits[c >> 4];
            out += kDigits[c & 0x0F];
        }
    }
}

}  // namespace

// A table look-up a byte inside a standard algorithm, since a trace line
// holds kilobytes of hex digits.
std::size_t JsonPlainRun(std::string_view text) {
    const auto end =
        std::find_if(text.begin(), text.end(), [](char c) { return !kPlainInString[static_cast<unsigned char>(c)]; });
    return static_cast<std::size_t>(end - text.begin());
}

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        const std::size_t plain = JsonPlainRun(text);
        out += text.substr(0, plain);
        text.remove_prefix(plain);
        if (text.empty()) break;
        const auto c = static_cast<unsigned char>(text[0]);
        if (c < 0x80) {
            AppendEscaped(out, c);
            text.remove_prefix(1);
            continue;
        }
        const Utf8Step step = DecodeUtf8(text);
        out += step.wellFormed ? text.substr(0, step.length) : std::string_view("\xEF\xBF\xBD");
        text.remove_prefix(step.length);
    }
    out += '"';
}

}  // namespace kestrane
