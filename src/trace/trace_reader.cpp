#include "trace/trace_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "base/file_path.h"
#include "base/hex_text.h"
#include "base/json_text.h"
#include "base/result.h"

namespace kestrane {
namespace {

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

// The members a trace line may carry; any other is read past.
enum class Key { Op, Device, Time, Error, Ok, Access, Vid, Pid, Product, Serial, Data, Setup, Port };

constexpr std::array<std::string_view, 13> kKeyNames{"op",  "device",  "time_us", "error", "ok",    "access", "vid",
                                                     "pid", "product", "serial",  "data",  "setup", "port"};

std::optional<Key> KeyNamed(const JsonToken& name) {
    const std::string decoded = name.escaped ? JsonStringText(name) : std::string();
    const std::string_view text = name.escaped ? std::string_view(decoded) : name.text;
    const auto found = std::find(kKeyNames.begin(), kKeyNames.end(), text);
    if (found == kKeyNames.end()) return std::nullopt;
    return static_cast<Key>(found - kKeyNames.begin());
}

std::string Quoted(Key key) { return "\"" + std::string(kKeyNames[static_cast<std::size_t>(key)]) + "\""; }

// The members of one line, read as its fields are asked for. The first
// problem found is the line's: once there is one, every read gives a default
// and reports nothing more.
class LineFields {
public:
    explicit LineFields(std::string_view line) {
        JsonObjectScanner scanner(line);
        JsonMember member;
        // A name given twice counts with its last value, as JSON readers keep it.
        while (scanner.Next(member)) {
            if (const std::optional<Key> key = KeyNamed(member.key)) Slot(*key).token = member.value;
        }
        if (!scanner.Complete()) problem_ = "not a JSON object";
    }

    const std::optional<std::string>& Problem() const { return problem_; }
    void Refuse(std::string message) {
        if (!problem_) problem_ = std::move(message);
    }

    std::string_view RequiredString(Key key) {
        if (!Present(key)) {
            Refuse("no " + Quoted(key));
            return {};
        }
        return OptionalString(key).value_or(std::string_view());
    }

    std::optional<std::string_view> OptionalString(Key key) {
        if (!Present(key)) return std::nullopt;
        Member& member = Slot(key);
        if (member.token->kind != JsonKind::String) {
            Refuse(Quoted(key) + " is not a string");
            return std::nullopt;
        }
        if (!member.token->escaped) return member.token->text;
        if (!member.decoded) member.decoded = JsonStringText(*member.token);
        return *member.decoded;
    }

    std::optional<std::int64_t> OptionalInteger(Key key, std::int64_t lowest, std::int64_t highest) {
        if (!Present(key)) return std::nullopt;
        const JsonToken& token = *Slot(key).token;
        if (token.kind != JsonKind::Unsigned && token.kind != JsonKind::Signed) {
            Refuse(Quoted(key) + " is not a whole number");
            return std::nullopt;
        }
        const bool fits = token.kind == JsonKind::Unsigned
                              ? token.unsignedNumber <= static_cast<std::uint64_t>(highest) &&
                                    static_cast<std::int64_t>(token.unsignedNumber) >= lowest
                              : token.signedNumber >= lowest && token.signedNumber <= highest;
        if (!fits) {
            Refuse(Quoted(key) + " is out of range");
            return std::nullopt;
        }
        return token.kind == JsonKind::Unsigned ? static_cast<std::int64_t>(token.unsignedNumber) : token.signedNumber;
    }

    std::optional<bool> OptionalBool(Key key) {
        if (!Present(key)) return std::nullopt;
        const JsonToken& token = *Slot(key).token;
        if (token.kind != JsonKind::Boolean) {
            Refuse(Quoted(key) + " is not true or false");
            return std::nullopt;
        }
        return token.boolean;
    }

    // Decoded straight from the line's text.
    std::vector<std::uint8_t> Hex(Key key, std::string_view text) {
        if (problem_) return {};
        if (text.size() % 2 != 0) {
            Refuse(Quoted(key) + " has an odd number of hex digits (" + std::to_string(text.size()) + ")");
            return {};
        }
        std::vector<std::uint8_t> bytes;
        bytes.reserve(text.size() / 2);
        for (std::size_t i = 0; i < text.size(); i += 2) {
            const int high = HexDigitValue(text[i]);
            const int low = HexDigitValue(text[i + 1]);
            if ((high | low) < 0) {
                Refuse(Quoted(key) + " holds a character that is not a hex digit at position " +
                       std::to_string(i + (high < 0 ? 0 : 1)));
                return {};
            }
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        return bytes;
    }

    std::optional<std::uint16_t> OptionalHexWord(Key key) {
        const std::optional<std::string_view> text = OptionalString(key);
        if (!text) return std::nullopt;
        const std::vector<std::uint8_t> bytes = Hex(key, *text);
        if (problem_) return std::nullopt;
        if (bytes.size() != 2) {
            Refuse(Quoted(key) + " is not four hex digits");
            return std::nullopt;
        }
        return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    }

private:
    struct Member {
        std::optional<JsonToken> token;
        std::optional<std::string> decoded;  // a string with escapes, once asked for
    };

    Member& Slot(Key key) { return members_[static_cast<std::size_t>(key)]; }
    // Whether the line has the member and no problem was found before.
    bool Present(Key key) { return !problem_ && Slot(key).token.has_value(); }

    std::array<Member, kKeyNames.size()> members_;
    std::optional<std::string> problem_;
};

TraceOp ParseOp(LineFields& fields, std::string_view name) {
    for (const OpEntry& entry : kOps) {
        if (entry.name == name) return entry.op;
    }
    fields.Refuse("unknown \"op\" \"" + std::string(name) + "\"");
    return TraceOp::HidClose;
}

void ParseOpFields(LineFields& fields, TraceRecord& record) {
    switch (record.op) {
        case TraceOp::HidOpen:
            record.access = fields.RequiredString(Key::Access);
            if (record.access != "read" && record.access != "write" && record.access != "readwrite") {
                fields.Refuse("unknown \"access\" \"" + record.access + "\"");
            }
            record.vendorId = fields.OptionalHexWord(Key::Vid);
            record.productId = fields.OptionalHexWord(Key::Pid);
            record.product = fields.OptionalString(Key::Product);
            record.serial = fields.OptionalString(Key::Serial);
            break;
        case TraceOp::HidWrite: record.data = fields.Hex(Key::Data, fields.RequiredString(Key::Data)); break;
        case TraceOp::HidRead:
            if (!record.error) record.data = fields.Hex(Key::Data, fields.RequiredString(Key::Data));
            break;
        case TraceOp::UsbControl: {
            const std::vector<std::uint8_t> setup = fields.Hex(Key::Setup, fields.RequiredString(Key::Setup));
            if (!fields.Problem() && setup.size() != record.setup.size()) {
                fields.Refuse("\"setup\" holds " + std::to_string(setup.size()) + " bytes, not 8");
            }
            if (!fields.Problem()) std::copy(setup.begin(), setup.end(), record.setup.begin());
            record.data = fields.Hex(Key::Data, fields.OptionalString(Key::Data).value_or(""));
            break;
        }
        case TraceOp::UsbOpen: record.port = fields.OptionalString(Key::Port); break;
        case TraceOp::HidClose:
        case TraceOp::UsbClose: break;
    }
}

// The checks go in a fixed order, so a line with several faults always
// reports the same one.
Result<TraceRecord> ParseRecord(std::string_view text, std::size_t number) {
    LineFields fields(text);
    TraceRecord record;
    record.line = number;
    record.op = ParseOp(fields, fields.RequiredString(Key::Op));
    record.device = fields.RequiredString(Key::Device);
    record.timeMicroseconds = fields.OptionalInteger(Key::Time, 0, std::numeric_limits<std::int64_t>::max());
    if (auto error =
            fields.OptionalInteger(Key::Error, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())) {
        record.error = static_cast<int>(*error);
    }
    record.ok = fields.OptionalBool(Key::Ok).value_or(!record.error.has_value());
    ParseOpFields(fields, record);
    if (record.ok && record.error) fields.Refuse("\"ok\" is true but an \"error\" is given");
    if (fields.Problem()) return Fail(*fields.Problem());
    return record;
}

bool Blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// Splits the text into lines and parses each; an over-long line is a problem,
// never a reason to keep it whole in memory twice.
class LineParser {
public:
    void Line(std::string_view text, bool tooLong) {
        ++number_;
        if (tooLong) {
            contents_.problems.push_back(
                {number_, "longer than " + std::to_string(kMaxTraceLineLength) + " characters: not a trace line"});
            return;
        }
        if (Blank(text)) return;
        Result<TraceRecord> record = ParseRecord(text, number_);
        if (record) {
            contents_.records.push_back(std::move(*record));
        } else {
            contents_.problems.push_back({number_, record.Failure().message});
        }
    }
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
