/*
 * Changes values in an INI file while leaving the rest of the text as it stands. SetIniValues
 * picks the unit width from the byte order mark and hands the text behind it to Edited, which
 * splits it into lines, classifies each one, gathers the changes as edits against the original
 * offsets and finally copies the text once with the edits put in. Lines and entries are parallel
 * lists of offsets, so no line is rebuilt from its parts. WithoutRepeatedSections uses the same
 * splitting and classifying to drop later copies of a section.
 */
#include "params/ini_editor.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/unicode.h"

namespace kestrane {
namespace {

// The file is edited in its own code units (bytes, or UTF-16 units), so an
// untouched line is never decoded and encoded again. Every name the editor
// looks for is ASCII, which both kinds of unit spell the same way.
template <typename Unit>
using Text = std::basic_string<Unit>;
template <typename Unit>
using View = std::basic_string_view<Unit>;

template <typename Unit>
constexpr Unit Ascii(char c) {
    return static_cast<Unit>(static_cast<unsigned char>(c));
}

template <typename Unit>
bool IsBlank(Unit c) {
    return c == Ascii<Unit>(' ') || c == Ascii<Unit>('\t');
}

template <typename Unit>
Unit AsciiLower(Unit c) {
    return c >= Ascii<Unit>('A') && c <= Ascii<Unit>('Z') ? static_cast<Unit>(c + ('a' - 'A')) : c;
}

template <typename Unit>
bool SameName(View<Unit> name, std::string_view wanted) {
    return name.size() == wanted.size() && std::equal(name.begin(), name.end(), wanted.begin(), [](Unit a, char b) {
               return AsciiLower(a) == AsciiLower(Ascii<Unit>(b));
           });
}

// One pair of quotes around a value, double or single, is not part of it.
template <typename Unit>
View<Unit> Unquoted(View<Unit> value) {
    const bool quote = !value.empty() && (value.front() == Ascii<Unit>('"') || value.front() == Ascii<Unit>('\''));
    // The length test matters for a lone quote, which is its own first and last character.
    if (value.size() >= 2 && quote && value.back() == value.front()) return value.substr(1, value.size() - 2);
    return value;
}

struct Line {
    std::size_t begin = 0;
    std::size_t contentEnd = 0;  // where the line break starts
    std::size_t end = 0;         // after the line break
    bool HasBreak() const { return end > contentEnd; }
};

// CR LF, LF and a lone CR each end a line, as the reader takes them.
template <typename Unit>
std::vector<Line> SplitLines(View<Unit> text) {
    std::vector<Line> lines;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != Ascii<Unit>('\r') && text[i] != Ascii<Unit>('\n')) continue;
        const bool crLf = text[i] == Ascii<Unit>('\r') && i + 1 < text.size() && text[i + 1] == Ascii<Unit>('\n');
        const std::size_t end = i + (crLf ? 2 : 1);
        lines.push_back({begin, i, end});
        begin = end;
        // The loop adds one, so this lands on the unit after the break, and the LF of a CR LF is
        // not taken as a second line end.
        i = end - 1;
    }
    // A last line without a break still counts; text that ends in a break gets no empty line after
    // it.
    if (begin < text.size()) lines.push_back({begin, text.size(), text.size()});
    return lines;
}

// Added lines take the file's first line break as their model; a file without one gets CR LF.
template <typename Unit>
Text<Unit> FirstLineBreak(View<Unit> text, const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        if (line.HasBreak()) return Text<Unit>(text.substr(line.contentEnd, line.end - line.contentEnd));
    }
    return {Ascii<Unit>('\r'), Ascii<Unit>('\n')};
}

// Offsets count from the start of the text, not of the line, so an edit can use them directly.
struct Entry {
    enum class Kind { Other, Section, Key };
    Kind kind = Kind::Other;
    std::size_t nameBegin = 0, nameEnd = 0;    // section or key name, trimmed
    std::size_t valueBegin = 0, valueEnd = 0;  // key value, trimmed
};

template <typename Unit>
std::size_t TrimEnd(View<Unit> text, std::size_t begin, std::size_t end) {
    while (end > begin && IsBlank(text[end - 1])) --end;
    return end;
}

// The same reading of a line as the INI reader's: comments start with ';' or
// '#', a section header is '[' name ']', a key line needs a name before '='.
template <typename Unit>
Entry Classify(View<Unit> text, const Line& line) {
    Entry entry;
    std::size_t p = line.begin;
    while (p < line.contentEnd && IsBlank(text[p])) ++p;
    if (p == line.contentEnd || text[p] == Ascii<Unit>(';') || text[p] == Ascii<Unit>('#')) return entry;
    if (text[p] == Ascii<Unit>('[')) {
        std::size_t nameBegin = p + 1;
        while (nameBegin < line.contentEnd && IsBlank(text[nameBegin])) ++nameBegin;
        // Cutting the text at the line's end keeps the search out of the next line, while the
        // offsets stay those of the whole text.
        const std::size_t close = text.substr(0, line.contentEnd).find(Ascii<Unit>(']'), nameBegin);
        if (close == View<Unit>::npos) return entry;
        entry.kind = Entry::Kind::Section;
        entry.nameBegin = nameBegin;
        entry.nameEnd = TrimEnd(text, nameBegin, close);
        return entry;
    }
    const std::size_t equals = text.substr(0, line.contentEnd).find(Ascii<Unit>('='), p);
    if (equals == View<Unit>::npos || equals == p) return entry;
    entry.kind = Entry::Kind::Key;
    entry.nameBegin = p;
    entry.nameEnd = TrimEnd(text, p, equals);
    std::size_t valueBegin = equals + 1;
    while (valueBegin < line.contentEnd && IsBlank(text[valueBegin])) ++valueBegin;
    entry.valueBegin = valueBegin;
    // Everything up to the line's end is value: in "x = 1 ; note" it is "1 ; note", offsets 4 to
    // 12, so a replacement takes the note with it.
    entry.valueEnd = TrimEnd(text, valueBegin, line.contentEnd);
    return entry;
}

// at and removed refer to the text before any edit, so edits can be gathered in whatever order the
// assignments come.
struct Edit {
    std::size_t at = 0;
    std::size_t removed = 0;
    std::size_t order = 0;  // keeps insertions at one place in the order they were made
};

template <typename Unit>
struct PendingEdit {
    Edit edit;
    Text<Unit> inserted;
};

template <typename Unit>
Text<Unit> FromAscii(std::string_view ascii) {
    Text<Unit> out;
    for (char c : ascii) out += Ascii<Unit>(c);
    return out;
}

template <typename Unit>
Text<Unit> FromUtf8(const std::string& utf8) {
    if constexpr (sizeof(Unit) == 1) {
        return utf8;
    } else {
        return Utf8ToUtf16(utf8);
    }
}

template <typename Unit>
Text<Unit> Edited(View<Unit> text, std::string_view section, std::span<const IniAssignment> assignments) {
    const std::vector<Line> lines = SplitLines(text);
    const Text<Unit> lineBreak = FirstLineBreak(text, lines);

    std::vector<Entry> entries;
    entries.reserve(lines.size());
    for (const Line& line : lines) entries.push_back(Classify(text, line));

    // The first header of the section, and its last key: missing keys go after it.
    const auto isHeader = [&](std::size_t i) {
        const Entry& entry = entries[i];
        return entry.kind == Entry::Kind::Section &&
               SameName(text.substr(entry.nameBegin, entry.nameEnd - entry.nameBegin), section);
    };
    std::optional<std::size_t> header;
    for (std::size_t i = 0; i < entries.size() && !header; ++i) {
        if (isHeader(i)) header = i;
    }
    // With no key in the section the header itself is the anchor. Without a header the 0 is only a
    // placeholder, as the anchor is used solely where a header was found.
    std::size_t anchor = header.value_or(0);
    for (std::size_t i = anchor + 1; header && i < entries.size() && entries[i].kind != Entry::Kind::Section; ++i) {
        if (entries[i].kind == Entry::Kind::Key) anchor = i;
    }

    std::vector<PendingEdit<Unit>> edits;
    Text<Unit> added;  // new keys for the end of the section, in order
    for (const IniAssignment& assignment : assignments) {
        const Text<Unit> value = FromUtf8<Unit>(assignment.value);
        std::optional<std::size_t> found;
        bool inSection = false;
        for (std::size_t i = 0; i < entries.size() && !found; ++i) {
            const Entry& entry = entries[i];
            if (entry.kind == Entry::Kind::Section) {
                // A repeated header of the section is not read, so nothing is written under it either.
                inSection = header && i == *header;
            } else if (inSection && entry.kind == Entry::Kind::Key &&
                       SameName(text.substr(entry.nameBegin, entry.nameEnd - entry.nameBegin), assignment.key)) {
                // The first match wins; a later line with the same key keeps its value.
                found = i;
            }
        }
        if (found) {
            const Entry& entry = entries[*found];
            const View<Unit> old = text.substr(entry.valueBegin, entry.valueEnd - entry.valueBegin);
            // Quotes alone make no difference, so x="1" stays untouched when 1 is asked for. A
            // real change replaces the quotes too: setting 2 gives x=2.
            if (Unquoted(old) == Unquoted(View<Unit>(value))) continue;
            edits.push_back({{entry.valueBegin, entry.valueEnd - entry.valueBegin, edits.size()}, value});
            continue;
        }
        const Text<Unit> keyLine = FromAscii<Unit>(assignment.key) + Ascii<Unit>('=') + value;
        const bool anchorBroken = header && lines[anchor].HasBreak();
        // Where the anchor line has a break, new lines follow it and end in one. Where it is the
        // file's unbroken last line, each new key brings the break before it, so adding y=2 after
        // a final x=1 leaves the file without a break at its end, as it was.
        added += anchorBroken || !header ? keyLine + lineBreak : lineBreak + keyLine;
    }

    if (!added.empty()) {
        if (header) {
            edits.push_back({{lines[anchor].end, 0, edits.size()}, added});
        } else {
            Text<Unit> block;
            // Otherwise the new header would run on from the last line's text.
            if (!lines.empty() && !lines.back().HasBreak()) block += lineBreak;
            block += Ascii<Unit>('[') + FromAscii<Unit>(section) + Ascii<Unit>(']') + lineBreak + added;
            edits.push_back({{text.size(), 0, edits.size()}, block});
        }
    }

    // Stable, because two edits can share an offset. In a file of [A], a line feed and x= with
    // nothing after it, setting x to 1 and y to 2 inserts both at offset 6; the value was gathered
    // first and so lands before the new line.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const PendingEdit<Unit>& a, const PendingEdit<Unit>& b) { return a.edit.at < b.edit.at; });
    Text<Unit> out;
    out.reserve(text.size() + 256);
    std::size_t copied = 0;
    for (const PendingEdit<Unit>& pending : edits) {
        out.append(text.substr(copied, pending.edit.at - copied));
        out += pending.inserted;
        copied = pending.edit.at + pending.edit.removed;
    }
    out.append(text.substr(copied));
    return out;
}

void AppendUtf16Bytes(std::string& out, std::u16string_view units, bool bigEndian) {
    for (char16_t unit : units) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
}

}  // namespace

std::string_view UnquotedIniValue(std::string_view value) { return Unquoted<char>(value); }

// Each section header decides anew whether lines are dropped, so a repeated section goes with its
// comments and blank lines up to the next header. With section A, the lines [A], x=1, [a], x=2,
// [B] become [A], x=1, [B].
std::string WithoutRepeatedSections(std::string_view text, std::string_view section) {
    const std::vector<Line> lines = SplitLines(text);
    std::string out;
    out.reserve(text.size());
    bool seen = false;
    bool dropping = false;
    for (const Line& line : lines) {
        const Entry entry = Classify(text, line);
        if (entry.kind == Entry::Kind::Section) {
            const bool named = SameName(text.substr(entry.nameBegin, entry.nameEnd - entry.nameBegin), section);
            dropping = named && seen;
            seen = seen || named;
        }
        if (!dropping) out.append(text.substr(line.begin, line.end - line.begin));
    }
    return out;
}

std::string SetIniValues(std::string_view fileBytes, std::string_view section,
                         std::span<const IniAssignment> assignments) {
    // The mark decides unit width and byte order. It is cut off before editing, as it would hide a
    // header on the first line, and is put back in front.
    const bool littleEndian16 = fileBytes.starts_with("\xFF\xFE");
    if (littleEndian16 || fileBytes.starts_with("\xFE\xFF")) {
        const std::string_view body = fileBytes.substr(2);
        const std::u16string units = Utf16Units(body, !littleEndian16);
        std::string out(fileBytes.substr(0, 2));
        AppendUtf16Bytes(out, Edited<char16_t>(units, section, assignments), !littleEndian16);
        if (body.size() % 2 != 0) out += body.back();  // a stray last byte stays where it was
        return out;
    }
    const std::size_t mark = fileBytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    return std::string(fileBytes.substr(0, mark)) + Edited<char>(fileBytes.substr(mark), section, assignments);
}

}  // namespace kestrane
