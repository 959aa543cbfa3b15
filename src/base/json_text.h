#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// JSON text read and written without building a document: for line formats
// with a fixed set of fields, where a document per line costs more than
// everything else done with the line.
//
// The scanner reads the members of one JSON object straight from its text.
// It accepts what RFC 8259 accepts, as nlohmann::json::parse does: the four
// blanks (space, tab, CR, LF) between tokens, a UTF-8 byte order mark at the
// very start, strings of well-formed UTF-8 without raw control characters,
// escapes with paired surrogates, and numbers in the JSON grammar whose value
// is a finite double. As there, a NUL byte after the object ends the text,
// whatever follows it. Nested values are checked and skipped without
// recursion, so no depth of nesting can exhaust the stack.
namespace kestrane {

enum class JsonKind {
    String,
    Unsigned,  // a whole number without a minus sign, up to 2^64 - 1
    Signed,    // a whole number with a minus sign ("-0" too), down to -2^63
    Float,     // a fraction, an exponent, or a whole number beyond those ranges
    Boolean,
    Null,
    Object,
    Array,
};

// One value as it stands in the text: checked, not copied.
struct JsonToken {
    JsonKind kind = JsonKind::Null;
    // A string's characters between its quotes, escapes as written; for any
    // other value, its whole text.
    std::string_view text;
    bool escaped = false;  // a string holding at least one backslash escape
    bool boolean = false;
    std::uint64_t unsignedNumber = 0;
    std::int64_t signedNumber = 0;
};

struct JsonMember {
    JsonToken key;  // always a String
    JsonToken value;
};

// A String token's characters with its escapes decoded, as UTF-8.
std::string JsonStringText(const JsonToken& string);

// The members of a text that must be one JSON object and nothing more
// (blanks aside), in the order written:
//
//     JsonObjectScanner scanner(text);
//     JsonMember member;
//     while (scanner.Next(member)) { ... }
//     if (!scanner.Complete()) { the text is not a JSON object }
//
// The tokens point into `text`, which must outlive them. Members seen before
// a fault further on are no part of any object: a caller uses them only once
// Complete() holds.
class JsonObjectScanner {
public:
    explicit JsonObjectScanner(std::string_view text) : text_(text) {}

    // The next member; false at the end of the object, or at the first fault.
    bool Next(JsonMember& member);
    // Once Next gave false: whether the whole text was one object.
    bool Complete() const { return state_ == State::Complete; }

private:
    enum class State { Start, Member, End, Complete, Failed };

    bool Fail();
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool AtEnd() const { return pos_ >= text_.size(); }
    void SkipBlanks();
    bool Take(char expected);
    bool ScanValue(JsonToken& token);
    bool ScanScalar(JsonToken& token);
    bool ScanString(JsonToken& token);
    bool ScanKey(JsonToken& key);
    bool ScanNumber(JsonToken& token);
    bool ScanLiteral(std::string_view literal);
    bool SkipNested();
    void AfterMember();

    std::string_view text_;
    std::size_t pos_ = 0;
    State state_ = State::Start;
};

// How many bytes from the start of text a JSON string holds as they are,
// read and written alike: ASCII from the space up but the quote and the
// backslash.
std::size_t JsonPlainRun(std::string_view text);

// Appends text as a JSON string, quotes included, as nlohmann::json's dump
// writes it with ensure_ascii off and invalid UTF-8 replaced: the quote, the
// backslash and control characters below U+0020 escaped (\b \f \n \r \t,
// the others as \u00xx), every maximal subpart of a sequence that is not
// UTF-8 written as U+FFFD, the rest as it is.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace kestrane
