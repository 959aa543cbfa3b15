/*
 * Reads a trace, one JSON object per line, into records and a list of the lines that could not be
 * used. ParseTrace takes text already in memory and ReadTraceFile streams a file in chunks; both
 * feed LineParser, so numbering and limits agree. LineParser hands each line to ParseRecord, whose
 * helpers throw BadLine at the first fault, and turns that into a problem entry before going on.
 * Only a file that cannot be read as a whole gives an error in place of records.
 */
#include "trace/trace_reader.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/file_path.h"

namespace kestrane {
namespace {

using Json = nlohmann::json;

struct OpEntry {
    std::string_view name;
    TraceOp op;
};

// Serves both directions: ParseOp looks up the name and TraceOpName the value. Names must match
// exactly, including case.
constexpr std::array<OpEntry, 7> kOps{{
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
    std::string message;
};

// Returns -1 for anything that is not a hex digit, which ParseHex tests before it combines two
// digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns digit pairs into bytes, high digit first: "0a" gives 0 * 16 + 10 = 10. Empty text gives no
// bytes and is no fault. The even length is checked first because the loop reads two characters at
// a time.
std::vector<std::uint8_t> ParseHex(std::string_view field, std::string_view text) {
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
            // The position counts from 0 within the text. In "0g" the high digit is good and the
            // low one is not, so position 1 is reported.
            throw BadLine{"\"" + std::string(field) + "\" holds a character that is not a hex digit at position " +
                          std::to_string(i + (high < 0 ? 0 : 1))};
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// Returns null for a missing name. The pointer refers into the line object and holds only as long
// as that does. A JSON null counts as present, so the optional readers reject it as the wrong
// type.
const Json* Field(const Json& line, const char* name) {
    auto it = line.find(name);
    return it == line.end() ? nullptr : &*it;
}

std::string RequiredString(const Json& line, const char* name) {
    const Json* value = Field(line, name);
    if (!value) throw BadLine{std::string("no \"") + name + "\""};
    if (!value->is_string()) throw BadLine{std::string("\"") + name + "\" is not a string"};
    return value->get<std::string>();
}

std::optional<std::string> OptionalString(const Json& line, const char* name) {
    const Json* value = Field(line, name);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw BadLine{std::string("\"") + name + "\" is not a string"};
    return value->get<std::string>();
}

std::optional<std::int64_t> OptionalInteger(const Json& line, const char* name, std::int64_t lowest,
                                            std::int64_t highest) {
    const Json* value = Field(line, name);
    if (!value) return std::nullopt;
    if (!value->is_number_integer()) throw BadLine{std::string("\"") + name + "\" is not a whole number"};
    const bool isUnsigned = value->is_number_unsigned();
    // Values above the signed range are caught while still unsigned; 9223372036854775808 would
    // otherwise turn negative in the cast below. The cast of highest assumes that callers pass a
    // limit of zero or more.
    if (isUnsigned && value->get<std::uint64_t>() > static_cast<std::uint64_t>(highest)) {
        throw BadLine{std::string("\"") + name + "\" is out of range"};
    }
    const std::int64_t number =
        isUnsigned ? static_cast<std::int64_t>(value->get<std::uint64_t>()) : value->get<std::int64_t>();
    if (number < lowest || number > highest) throw BadLine{std::string("\"") + name + "\" is out of range"};
    return number;
}

std::optional<bool> OptionalBool(const Json& line, const char* name) {
    const Json* value = Field(line, name);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) throw BadLine{std::string("\"") + name + "\" is not true or false"};
    return value->get<bool>();
}

std::optional<std::uint16_t> OptionalHexWord(const Json& line, const char* name) {
    const std::optional<std::string> text = OptionalString(line, name);
    if (!text) return std::nullopt;
    const std::vector<std::uint8_t> bytes = ParseHex(name, *text);
    if (bytes.size() != 2) throw BadLine{std::string("\"") + name + "\" is not four hex digits"};
    // The digits are written high byte first: "12ab" gives 0x12 and 0xAB, joined as 0x12AB.
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

TraceOp ParseOp(const std::string& name) {
    for (const OpEntry& entry : kOps) {
        if (entry.name == name) return entry.op;
    }
    throw BadLine{"unknown \"op\" \"" + name + "\""};
}

TraceRecord ParseRecord(std::string_view text, std::size_t number) {
    // The false argument turns parse exceptions off, so broken JSON comes back as a discarded
    // value. That matters because LineParser catches nothing but BadLine.
    const Json line = Json::parse(text, nullptr, false);
    if (line.is_discarded()) throw BadLine{"not a JSON object"};
    if (!line.is_object()) throw BadLine{"not a JSON object"};
    TraceRecord record;
    record.line = number;
    record.op = ParseOp(RequiredString(line, "op"));
    record.device = RequiredString(line, "device");
    record.timeMicroseconds = OptionalInteger(line, "time_us", 0, std::numeric_limits<std::int64_t>::max());
    if (auto error = OptionalInteger(line, "error", std::numeric_limits<int>::min(), std::numeric_limits<int>::max())) {
        record.error = static_cast<int>(*error);
    }
    // Without an "ok" the result follows from the error: no error number means success. An "ok" of
    // false without a number is allowed and stands for a failure of unknown cause.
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
            // A read that failed with an error number has no data to give, so "data" is required
            // only without one.
            if (!record.error) record.data = ParseHex("data", RequiredString(line, "data"));
            break;
        case TraceOp::UsbControl: {
            const std::vector<std::uint8_t> setup = ParseHex("setup", RequiredString(line, "setup"));
            // The size must be checked before the copy, since record.setup is a fixed array and
            // longer input would run past its end.
            if (setup.size() != record.setup.size()) {
                throw BadLine{"\"setup\" holds " + std::to_string(setup.size()) + " bytes, not 8"};
            }
            std::copy(setup.begin(), setup.end(), record.setup.begin());
            // Data is optional for control transfers, and a missing text becomes an empty byte
            // list.
            record.data = ParseHex("data", OptionalString(line, "data").value_or(""));
            break;
        }
        case TraceOp::UsbOpen: record.port = OptionalString(line, "port"); break;
        case TraceOp::HidClose:
        case TraceOp::UsbClose: break;
    }
    // Contradictory lines are refused, so later code can take a record with an error number as not
    // ok.
    if (record.ok && record.error) throw BadLine{"\"ok\" is true but an \"error\" is given"};
    return record;
}

bool Blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// Splits the text into lines and parses each; an over-long line is a problem,
// never a reason to keep it whole in memory twice.
class LineParser {
public:
    void Line(std::string_view text, bool tooLong) {
        // Counted before any test, so blank and unusable lines keep their numbers and a record's
        // line matches the one in the file.
        ++number_;
        if (tooLong) {
            contents_.problems.push_back(
                {number_, "longer than " + std::to_string(kMaxTraceLineLength) + " characters: not a trace line"});
            return;
        }
        if (Blank(text)) return;
        try {
            contents_.records.push_back(ParseRecord(text, number_));
        } catch (const BadLine& bad) {
            contents_.problems.push_back({number_, bad.message});
        }
    }
    // Moves the result out, so it is to be called once, after the last line.
    TraceContents Take() { return std::move(contents_); }

private:
    std::size_t number_ = 0;
    TraceContents contents_;
};

}  // namespace

std::string_view TraceOpName(TraceOp op) {
    for (const OpEntry& entry : kOps) {
        if (entry.op == op) return entry.name;
    }
    return "?";
}

// Text after the last newline counts as a line, and a newline at the very end does not add an
// empty one. An over-long line is passed as a flag with empty text.
TraceContents ParseTrace(std::string_view text) {
    LineParser parser;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        parser.Line(line.size() > kMaxTraceLineLength ? std::string_view() : line, line.size() > kMaxTraceLineLength);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return parser.Take();
}

TraceContents ReadTraceFile(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path file = FilePathFromUtf8(path);
    // A failed status call, such as for a missing file, passes both tests below, and opening the
    // stream then reports the failure.
    const auto status = std::filesystem::status(file, ec);
    if (std::filesystem::is_directory(status)) return {{}, {}, path + " is a folder, not a trace"};
    // A FIFO or a device could block the read for good.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return {{}, {}, path + " is not a regular file"};
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return {{}, {}, "cannot read " + path + ": " + std::strerror(errno)};
    LineParser parser;
    std::string line;
    bool tooLong = false;
    std::array<char, 64 * 1024> chunk;
    // The last read usually comes up short and puts the stream in a failed state, yet still
    // delivers bytes. Testing gcount as well keeps that final piece from being lost.
    while (stream.read(chunk.data(), chunk.size()) || stream.gcount() > 0) {
        const std::string_view piece(chunk.data(), static_cast<std::size_t>(stream.gcount()));
        std::size_t start = 0;
        // Start may equal the piece size when a newline is its last byte. The search then finds
        // nothing, an empty part is added and the loop ends, with the next chunk starting a new
        // line.
        while (start <= piece.size()) {
            const std::size_t end = piece.find('\n', start);
            const std::string_view part = piece.substr(start, end == std::string_view::npos ? piece.npos : end - start);
            if (!tooLong) {
                // The length is tested before appending, so line does not grow past the limit.
                // Once tooLong is set, the rest of that line is skipped, over as many chunks as it
                // takes, up to its newline.
                if (line.size() + part.size() > kMaxTraceLineLength) {
                    tooLong = true;
                    line.clear();
                } else {
                    line.append(part);
                }
            }
            if (end == std::string_view::npos) break;
            parser.Line(line, tooLong);
            line.clear();
            tooLong = false;
            start = end + 1;
        }
    }
    // A read error in the middle of the file discards the records gathered so far, so a partial
    // trace is not taken for a whole one.
    if (stream.bad()) return {{}, {}, "cannot read " + path + ": " + std::strerror(errno)};
    // Hands over a last line that has no newline. The tooLong test is needed because an over-long
    // line has already been emptied.
    if (!line.empty() || tooLong) parser.Line(line, tooLong);
    return parser.Take();
}

}  // namespace kestrane
