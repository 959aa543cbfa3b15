#include "base/text.h"

#include <algorithm>
#include <cstdio>

#include "base/unicode.h"

namespace kestrane {
namespace {

bool IsControl(std::string_view sequence, Tabs tabs) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return (lead < 0x20 && !(lead == '\t' && tabs == Tabs::Keep)) || lead == 0x7F;
    return lead == 0xC2 && static_cast<unsigned char>(sequence[1]) <= 0x9F;  // U+0080 to U+009F
}

// How many bytes from the start of text are printable ASCII.
std::size_t PrintableAsciiRun(std::string_view text) {
    const auto end = std::find_if(text.begin(), text.end(), [](char c) { return c < 0x20 || c >= 0x7F; });
    return static_cast<std::size_t>(end - text.begin());
}

void AppendEscaped(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        char escaped[8];
        // Without the cast, a signed char holding 0xE2 would print as \xffffffe2 and be cut off by
        // the buffer.
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
        out += escaped;
    }
}

}  // namespace

std::string TerminalText(std::string_view text, Tabs tabs) {
    std::string shown;
    AppendTerminalText(shown, text, tabs);
    return shown;
}

void AppendTerminalText(std::string& out, std::string_view text, Tabs tabs) {
    out.reserve(out.size() + text.size());
    while (!text.empty()) {
        // Printable ASCII, the bulk of any text, goes across a run at a time.
        const std::size_t plain = PrintableAsciiRun(text);
        out.append(text.substr(0, plain));
        text.remove_prefix(plain);
        if (text.empty()) break;
        const Utf8Step step = DecodeUtf8(text);
        const std::string_view sequence = text.substr(0, step.length);
        if (!step.wellFormed || IsControl(sequence, tabs)) {
            AppendEscaped(out, sequence);
        } else {
            out += sequence;
        }
        text.remove_prefix(sequence.size());
    }
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string WithoutLineBreaks(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlank);
    std::string line(text.substr(first, last - first + 1));
    for (char& c : line) {
        // CR LF counts as two breaks, so it leaves two spaces.
        if (c == '\r' || c == '\n') c = ' ';
    }
    return line;
}

}  // namespace kestrane
