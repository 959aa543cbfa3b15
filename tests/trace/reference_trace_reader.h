/*
 * Turns trace text into records and problems, and holds the means to compare two such readings.
 * ParseTrace cuts the text into lines and hands those worth reading to ParseRecord, which parses
 * the line into a JSON document and takes its members out through the Required and Optional
 * helpers. A helper that refuses a value throws BadLine; ParseTrace catches it per line, so a bad
 * line costs its own record and not those around it. The first check to fail gives the message, so
 * the order of the checks is part of the result. SameReading answers whether two readings agree,
 * and Describe shows where they differ.
 */
#pragma once

// The trace reader as it was when each line became an nlohmann::json
// document: kept here, in the tests alone, as the reference the reader of
// today is held against line by line (what becomes a record, what the record
// holds, and which problem a bad line reports).
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "trace/trace_reader.h"

namespace kestrane::reference {

using Json = nlohmann::json;

struct OpEntry {
    std::string_view name;
    TraceOp op;
};

// The size must match the list: a larger one would leave entries with an empty name, and an "op"
// of "" would then match one of them.
inline constexpr std::array<OpEntry, 7> kOps{{
    {"hid-open", TraceOp::HidOpen},
    {"hid-write", TraceOp::HidWrite},
    {"hid-read", TraceOp::HidRead},
    {"hid-close", TraceOp::HidClose},
    {"usb-open", TraceOp::UsbOpen},
    {"usb-control", TraceOp::UsbControl},
    {"usb-close", TraceOp::UsbClose},
}};

// A line that cannot be used; carries the reason up to the line loop.
struct BadLine {
    // Becomes the message of the TraceProblem unchanged; the line number is added by ParseTrace.
    std::string message;
};

// Gives 0 to 15, or -1 for other characters, so callers must test the sign before they combine
// digits: 'c' gives 12, 'g' gives -1.
inline int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits make a byte, high digit first: "00f8" gives 0x00, 0xF8. Empty text gives no bytes and
// is no error; a caller that needs a certain length checks it afterwards.
inline std::vector<std::uint8_t> ParseHex(std::string_view field, std::string_view text) {
    // Must come before the loop, which reads text[i + 1] without a check of its own.
    if (text.size() % 2 != 0) {
        throw BadLine{"\"" + std::string(field) + "\" has an odd number of hex digits (" + std::to_string(text.size()) +
                      ")"};
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            // The position counts digits from 0 and names the first bad one of the pair: "0g"
            // reports 1, "gg" reports 0.
            throw BadLine{"\"" + std::string(field) + "\" holds a character that is not a hex digit at position " +
                          std::to_string(i + (high < 0 ? 0 : 1))};
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// The pointer leads into the document and is good only while that lives. A member given as null is
// present, so it comes back non-null and then fails the callers' type checks instead of passing as
// absent.
inline const Json* Field(const Json& line, const char* name) {
    auto it = line.find(name);
    return it == line.end() ? nullptr : &*it;
}

inline std::string RequiredString(const Json& line, const char* name) {
    const Json* value = Field(line, name);
    if (!value) throw BadLine{std::string("no \"") + name + "\""};
    if (!value->is_string()) throw BadLine{std::string("\"") + name + "\" is not a string"};
    return value->get<std::string>();
}

inline std::optional<std::string> OptionalString(const Json& line, const char* name) {
    const Json* value = Field(line, name);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw BadLine{std::string("\"") + name + "\" is not a string"};
    return value->get<std::string>();
}

// Both bounds are inclusive. The library holds 5.0 as floating point, and an integer too big for
// 64 bits as well, so both are reported as not a whole number, not as out of range.
inline std::optional<std::int64_t> OptionalInteger(const Json& line, const char* name, std::int64_t lowest,
                                                   std::int64_t highest) {
    const Json* value = Field(line, name);
    if (!value) return std::nullopt;
    if (!value->is_number_integer()) throw BadLine{std::string("\"") + name + "\" is not a whole number"};
    const bool isUnsigned = value->is_number_unsigned();
    // Compared unsigned, before the cast: 18446744073709551615 would turn into -1 as a signed
    // number and pass for a range that allows -1, as that of "error" does. The cast of highest
    // needs it not to be negative.
    if (isUnsigned && value->get<std::uint64_t>() > static_cast<std::uint64_t>(highest)) {
        throw BadLine{std::string("\"") + name + "\" is out of range"};
    }
    const std::int64_t number =
        isUnsigned ? static_cast<std::int64_t>(value->get<std::uint64_t>()) : value->get<std::int64_t>();
    if (number < lowest || number > highest) throw BadLine{std::string("\"") + name + "\" is out of range"};
    return number;
}

inline std::optional<bool> OptionalBool(const Json& line, const char* name) {
    const Json* value = Field(line, name);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) throw BadLine{std::string("\"") + name + "\" is not true or false"};
    return value->get<bool>();
}

// "04b4" gives bytes 0x04 and 0xB4, joined high byte first to 0x04B4. An odd count such as "4b4"
// fails in ParseHex, with its message, before the size is looked at.
inline std::optional<std::uint16_t> OptionalHexWord(const Json& line, const char* name) {
    const std::optional<std::string> text = OptionalString(line, name);
    if (!text) return std::nullopt;
    const std::vector<std::uint8_t> bytes = ParseHex(name, *text);
    if (bytes.size() != 2) throw BadLine{std::string("\"") + name + "\" is not four hex digits"};
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

inline TraceOp ParseOp(const std::string& name) {
    for (const OpEntry& entry : kOps) {
        if (entry.name == name) return entry.op;
    }
    throw BadLine{"unknown \"op\" \"" + name + "\""};
}

inline TraceRecord ParseRecord(std::string_view text, std::size_t number) {
    // The false turns the library's exceptions off, and a failed parse gives a discarded value. An
    // exception of the library would pass through ParseTrace, which catches BadLine alone.
    const Json line = Json::parse(text, nullptr, false);
    if (line.is_discarded()) throw BadLine{"not a JSON object"};
    if (!line.is_object()) throw BadLine{"not a JSON object"};
    TraceRecord record;
    record.line = number;
    record.op = ParseOp(RequiredString(line, "op"));
    record.device = RequiredString(line, "device");
    record.timeMicroseconds = OptionalInteger(line, "time_us", 0, std::numeric_limits<std::int64_t>::max());
    // Tests whether the member is there, not its value, so an "error" of 0 still counts as an
    // error. The range given is that of int, so the cast loses nothing.
    if (auto error = OptionalInteger(line, "error", std::numeric_limits<int>::min(), std::numeric_limits<int>::max())) {
        record.error = static_cast<int>(*error);
    }
    // Without an "ok" the outcome follows from "error": absent means success. An "ok" of false
    // with no "error" is accepted.
    record.ok = OptionalBool(line, "ok").value_or(!record.error.has_value());
    switch (record.op) {
        case TraceOp::HidOpen:
            record.access = RequiredString(line, "access");
            if (record.access != "read" && record.access != "write" && record.access != "readwrite") {
                throw BadLine{"unknown \"access\" \"" + record.access + "\""};
            }
            record.vendorId = OptionalHexWord(line, "vid");
            record.productId = OptionalHexWord(line, "pid");
            record.product = OptionalString(line, "product");
            record.serial = OptionalString(line, "serial");
            break;
        case TraceOp::HidWrite: record.data = ParseHex("data", RequiredString(line, "data")); break;
        case TraceOp::HidRead:
            // A failed read needs no "data"; if the line has one, it is neither checked nor kept.
            if (!record.error) record.data = ParseHex("data", RequiredString(line, "data"));
            break;
        case TraceOp::UsbControl: {
            const std::vector<std::uint8_t> setup = ParseHex("setup", RequiredString(line, "setup"));
            // record.setup has a fixed size, so this check is what keeps the copy below inside it.
            if (setup.size() != record.setup.size()) {
                throw BadLine{"\"setup\" holds " + std::to_string(setup.size()) + " bytes, not 8"};
            }
            std::copy(setup.begin(), setup.end(), record.setup.begin());
            // A control transfer may lack "data"; it then has no bytes and is not a bad line.
            record.data = ParseHex("data", OptionalString(line, "data").value_or(""));
            break;
        }
        case TraceOp::UsbOpen: record.port = OptionalString(line, "port"); break;
        case TraceOp::HidClose:
        case TraceOp::UsbClose: break;
    }
    // Checked last, so a line that also has a bad member for its op reports that member.
    if (record.ok && record.error) throw BadLine{"\"ok\" is true but an \"error\" is given"};
    return record;
}

// Covers the empty line and the lone carriage return that a blank line leaves in a file with CRLF
// endings.
inline bool Blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// ParseTrace as it was: the same line splitting, each line read as above.
inline TraceContents ParseTrace(std::string_view text) {
    TraceContents contents;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // Blank and overlong lines count too, so numbers match those an editor shows.
        ++number;
        // Comes before the blank test, so an overlong line of spaces is a problem and is not
        // skipped.
        if (line.size() > kMaxTraceLineLength) {
            contents.problems.push_back(
                {number, "longer than " + std::to_string(kMaxTraceLineLength) + " characters: not a trace line"});
        } else if (!Blank(line)) {
            try {
                contents.records.push_back(ParseRecord(line, number));
            } catch (const BadLine& bad) {
                contents.problems.push_back({number, bad.message});
            }
        }
        // The last line may have no newline. Without this break, npos + 1 would wrap to 0, nothing
        // would be removed and the loop would not end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return contents;
}

// Whether two readings give the same records, field by field, and the same problems.
inline bool SameReading(const TraceContents& a, const TraceContents& b) {
    // A member added to TraceRecord must be added here and in Describe, or a difference in it goes
    // unseen.
    const auto sameRecord = [](const TraceRecord& x, const TraceRecord& y) {
        return x.line == y.line && x.op == y.op && x.device == y.device && x.timeMicroseconds == y.timeMicroseconds &&
               x.access == y.access && x.ok == y.ok && x.error == y.error && x.data == y.data && x.setup == y.setup &&
               x.vendorId == y.vendorId && x.productId == y.productId && x.product == y.product &&
               x.serial == y.serial && x.port == y.port;
    };
    const auto sameProblem = [](const TraceProblem& x, const TraceProblem& y) {
        return x.line == y.line && x.message == y.message;
    };
    // With both ends given, std::equal also compares the lengths, so a reading that merely starts
    // like the other does not pass.
    return a.error == b.error &&
           std::equal(a.records.begin(), a.records.end(), b.records.begin(), b.records.end(), sameRecord) &&
           std::equal(a.problems.begin(), a.problems.end(), b.problems.begin(), b.problems.end(), sameProblem);
}

// Everything a reading gives, as text: two readings agree when their texts
// do, and a difference shows where it is. Bytes outside printable ASCII are
// written as \xNN (a backslash too), so that a NUL or a stray UTF-8 byte
// shows and no two texts look alike.
inline std::string Visible(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE6 would be negative and byte >> 4 would index
        // before kDigits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown += c;
        } else {
            static constexpr char kDigits[] = "0123456789abcdef";
            shown += "\\x";
            shown += kDigits[byte >> 4];
            shown += kDigits[byte & 15];
        }
    }
    return shown;
}

inline std::string Describe(const TraceContents& contents) {
    std::string text = "error: " + contents.error + "\n";
    // An absent value shows as a bare -, so it differs from 0 and, for texts, from "" in quotes.
    const auto optional = [](const auto& value) { return value ? std::to_string(*value) : std::string("-"); };
    const auto optionalText = [](const std::optional<std::string>& value) {
        return value ? "\"" + Visible(*value) + "\"" : std::string("-");
    };
    for (const TraceRecord& record : contents.records) {
        text += "record " + std::to_string(record.line) + " " + std::string(TraceOpName(record.op)) + " device \"" +
                Visible(record.device) + "\" time " + optional(record.timeMicroseconds) + " access \"" +
                Visible(record.access) + "\" ok " + std::to_string(record.ok) + " error " + optional(record.error) +
                " data " + HexBytes(record.data) + " setup " + HexBytes(record.setup) + " vid " +
                optional(record.vendorId) + " pid " + optional(record.productId) + " product " +
                optionalText(record.product) + " serial " + optionalText(record.serial) + " port " +
                optionalText(record.port) + "\n";
    }
    for (const TraceProblem& problem : contents.problems) {
        text += "problem " + std::to_string(problem.line) + " " + Visible(problem.message) + "\n";
    }
    return text;
}

}  // namespace kestrane::reference
