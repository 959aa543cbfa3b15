#include "base/json_text.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "base/hex_text.h"
#include "base/unicode.h"

namespace kestrane {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Four hex digits after "\u"; moves pos past them.
std::optional<char32_t> ReadCodeUnit(std::string_view text, std::size_t& pos) {
    if (text.size() - pos < 4) return std::nullopt;
    char32_t unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = HexDigitValue(text[pos + i]);
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<char32_t>(digit);
    }
    pos += 4;
    return unit;
}

// The character an escape stands for, with pos at its backslash; moves pos
// past it. A high surrogate must be followed by an escaped low one, and a
// low one alone is refused.
std::optional<char32_t> ReadEscape(std::string_view text, std::size_t& pos) {
    if (text.size() - pos < 2) return std::nullopt;
    const char kind = text[pos + 1];
    pos += 2;
    switch (kind) {
        case '"': return U'"';
        case '\\': return U'\\';
        case '/': return U'/';
        case 'b': return U'\b';
        case 'f': return U'\f';
        case 'n': return U'\n';
        case 'r': return U'\r';
        case 't': return U'\t';
        case 'u': break;
        default: return std::nullopt;
    }
    const std::optional<char32_t> first = ReadCodeUnit(text, pos);
    if (!first || (*first >= 0xDC00 && *first <= 0xDFFF)) return std::nullopt;
    if (*first < 0xD800 || *first > 0xDBFF) return first;
    if (text.substr(pos, 2) != "\\u") return std::nullopt;
    pos += 2;
    const std::optional<char32_t> second = ReadCodeUnit(text, pos);
    if (!second || *second < 0xDC00 || *second > 0xDFFF) return std::nullopt;
    return 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
}

// Whether the digits, with a minus sign or without, fit the whole-number
// kinds; sets the token's kind and value when they do.
bool ReadWholeNumber(std::string_view digits, bool negative, JsonToken& token) {
    constexpr std::uint64_t kHighest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kHighest - digit) / 10) return false;
        value = value * 10 + digit;
    }
    if (!negative) {
        token.kind = JsonKind::Unsigned;
        token.unsignedNumber = value;
        return true;
    }
    constexpr std::uint64_t kLowestMagnitude = std::uint64_t{1} << 63;
    if (value > kLowestMagnitude) return false;
    token.kind = JsonKind::Signed;
    token.signedNumber =
        value == kLowestMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
    return true;
}

// A number too large for a double is refused, as the JSON readers refuse it.
// strtod reads the decimal point of the C locale in force, so the text's
// point is given as that one.
bool IsFiniteDouble(std::string_view number) {
    std::string text(number);
    const std::lconv* locale = std::localeconv();
    const char point = locale->decimal_point == nullptr ? '.' : *locale->decimal_point;
    std::replace(text.begin(), text.end(), '.', point);
    return std::isfinite(std::strtod(text.c_str(), nullptr));
}

}  // namespace

std::string JsonStringText(const JsonToken& string) {
    if (!string.escaped) return std::string(string.text);
    std::string text;
    text.reserve(string.text.size());
    for (std::size_t pos = 0; pos < string.text.size();) {
        if (string.text[pos] != '\\') {
            text += string.text[pos++];
        } else if (const std::optional<char32_t> character = ReadEscape(string.text, pos)) {
            AppendUtf8(text, *character);
        } else {
            break;  // not from a scanner, which checked every escape
        }
    }
    return text;
}

bool JsonObjectScanner::Next(JsonMember& member) {
    if (state_ == State::Start) {
        if (text_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
        SkipBlanks();
        if (!Take('{')) return Fail();
        SkipBlanks();
        state_ = Take('}') ? State::End : State::Member;
    }
    if (state_ == State::Member) {
        if (!ScanKey(member.key) || !ScanValue(member.value)) return Fail();
        AfterMember();
        return state_ != State::Failed;
    }
    if (state_ == State::End) {
        // nlohmann's reader takes a NUL byte where a token could start for the
        // end of the text (as a C string's end); what follows it is not read.
        SkipBlanks();
        state_ = AtEnd() || text_[pos_] == '\0' ? State::Complete : State::Failed;
    }
    return false;
}

bool JsonObjectScanner::Fail() {
    state_ = State::Failed;
    return false;
}

bool JsonObjectScanner::Take(char expected) {
    if (AtEnd() || text_[pos_] != expected) return false;
    ++pos_;
    return true;
}

void JsonObjectScanner::SkipBlanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
        ++pos_;
    }
}

// After a member's value: a comma and another member, or the object's end.
void JsonObjectScanner::AfterMember() {
    SkipBlanks();
    if (Take(',')) {
        SkipBlanks();
    } else if (Take('}')) {
        state_ = State::End;
    } else {
        state_ = State::Failed;
    }
}

bool JsonObjectScanner::ScanKey(JsonToken& key) {
    if (Peek() != '"' || !ScanString(key)) return false;
    SkipBlanks();
    if (!Take(':')) return false;
    SkipBlanks();
    return true;
}

bool JsonObjectScanner::ScanValue(JsonToken& token) {
    const char first = Peek();
    if (first != '{' && first != '[') return ScanScalar(token);
    const std::size_t start = pos_;
    if (!SkipNested()) return false;
    token = JsonToken{};
    token.kind = first == '{' ? JsonKind::Object : JsonKind::Array;
    token.text = text_.substr(start, pos_ - start);
    return true;
}

bool JsonObjectScanner::ScanScalar(JsonToken& token) {
    token = JsonToken{};
    const std::size_t start = pos_;
    const char first = Peek();
    if (first == '"') return ScanString(token);
    if (first == '-' || IsDigit(first)) return ScanNumber(token);
    if (first == 't' || first == 'f') {
        token.kind = JsonKind::Boolean;
        token.boolean = first == 't';
        if (!ScanLiteral(token.boolean ? "true" : "false")) return false;
    } else if (first == 'n') {
        if (!ScanLiteral("null")) return false;
    } else {
        return false;
    }
    token.text = text_.substr(start, pos_ - start);
    return true;
}

bool JsonObjectScanner::ScanString(JsonToken& token) {
    token = JsonToken{};
    token.kind = JsonKind::String;
    ++pos_;  // the opening quote
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
        pos_ += JsonPlainRun(text_.substr(pos_));
        if (AtEnd()) break;
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            token.text = text_.substr(start, pos_ - start);
            ++pos_;
            return true;
        }
        if (c < 0x20) return false;
        if (c == '\\') {
            token.escaped = true;
            if (!ReadEscape(text_, pos_)) return false;
        } else {
            const Utf8Step step = DecodeUtf8(text_.substr(pos_));
            if (!step.wellFormed) return false;
            pos_ += step.length;
        }
    }
    return false;
}

bool JsonObjectScanner::ScanNumber(JsonToken& token) {
    const std::size_t start = pos_;
    const bool negative = Take('-');
    const std::size_t digitsStart = pos_;
    if (!IsDigit(Peek())) return false;
    if (!Take('0')) {
        while (IsDigit(Peek())) ++pos_;
    }
    const std::string_view digits = text_.substr(digitsStart, pos_ - digitsStart);
    bool whole = true;
    if (Take('.')) {
        if (!IsDigit(Peek())) return false;
        while (IsDigit(Peek())) ++pos_;
        whole = false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
        ++pos_;
        if (Peek() == '+' || Peek() == '-') ++pos_;
        if (!IsDigit(Peek())) return false;
        while (IsDigit(Peek())) ++pos_;
        whole = false;
    }
    token.text = text_.substr(start, pos_ - start);
    if (whole && ReadWholeNumber(digits, negative, token)) return true;
    token.kind = JsonKind::Float;
    return IsFiniteDouble(token.text);
}

bool JsonObjectScanner::ScanLiteral(std::string_view literal) {
    if (text_.substr(pos_, literal.size()) != literal) return false;
    pos_ += literal.size();
    return true;
}

// Walks a nested object or array to its end, keeping the closing brackets
// still owed on a stack of its own rather than recursing.
bool JsonObjectScanner::SkipNested() {
    std::string closers;
    JsonToken scratch;
    while (true) {
        // At the start of a value.
        const char c = Peek();
        if (c == '{' || c == '[') {
            ++pos_;
            closers.push_back(c == '{' ? '}' : ']');
            SkipBlanks();
            if (!Take(closers.back())) {
                if (closers.back() == '}' && !ScanKey(scratch)) return false;
                continue;  // the first member's value or the first element
            }
            closers.pop_back();
        } else if (!ScanScalar(scratch)) {
            return false;
        }
        // After a value: its container goes on after a comma, or ends.
        while (true) {
            if (closers.empty()) return true;
            SkipBlanks();
            if (Take(',')) {
                SkipBlanks();
                if (closers.back() == '}' && !ScanKey(scratch)) return false;
                break;
            }
            if (!Take(closers.back())) return false;
            closers.pop_back();
        }
    }
}

}  // namespace kestrane
