#include "params/parameter_file.h"

#if !defined(SI_CONVERT_ICU) && !defined(SI_CONVERT_WIN32)
#define SI_CONVERT_ICU
#endif
#include <SimpleIni.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/file_path.h"
#include "params/ini_editor.h"
#include "params/number.h"
#include "base/unicode.h"

namespace kestrane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSection = "Parameters";
constexpr const char* kColourSystemKey = "Color System";

struct TextKey {
    const char* key;
    std::string ParameterSet::*text;
};

// The text keys in the order a new file lists them; "Color System" sits
// between "Mic Volumn" and "Brightness" (see WriteOrderKeys).
constexpr std::array<TextKey, 11> kTextKeys = {{
    {"Device #1", &ParameterSet::deviceName1},
    {"Device #2", &ParameterSet::deviceName2},
    {"Device #3", &ParameterSet::deviceName3},
    {"Device #4", &ParameterSet::deviceName4},
    {"Audio Volumn", &ParameterSet::audioVolume},
    {"Phone Volumn", &ParameterSet::phoneVolume},
    {"Mic Volumn", &ParameterSet::micVolume},
    {"Brightness", &ParameterSet::brightness},
    {"Contrast", &ParameterSet::contrast},
    {"Hue", &ParameterSet::hue},
    {"Satuation", &ParameterSet::saturation},
}};
constexpr std::size_t kKeysBeforeColourSystem = 7;

using Ini = CSimpleIniA;  // UTF-8, section and key names matched without regard to case

std::string SystemReason(int error) { return std::strerror(error); }

struct FileBytes {
    std::string bytes;
    bool missing = false;
    std::string problem;  // empty when read
};

FileBytes ReadCapped(const fs::path& file, const std::string& path) {
    FileBytes result;
    // Opening a FIFO or a device would wait for a writer that never comes.
    std::error_code statusError;
    const fs::file_status status = fs::status(file, statusError);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        result.problem = "The parameter file " + path + " is not a regular file and was not read";
        return result;
    }
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(OpenFile(file, "rb"), &std::fclose);
    if (!opened) {
        const int error = errno;
        result.missing = error == ENOENT;
        result.problem = "The parameter file " + path + " could not be read: " + SystemReason(error);
        return result;
    }
    std::array<char, 65536> chunk;
    while (result.bytes.size() <= kMaxParameterFileSize) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), opened.get());
        result.bytes.append(chunk.data(), got);
        if (got < chunk.size()) break;
    }
    if (std::ferror(opened.get())) {
        result.problem = "The parameter file " + path + " could not be read: " + SystemReason(errno);
        result.bytes.clear();
    } else if (result.bytes.size() > kMaxParameterFileSize) {
        result.problem = "The parameter file " + path + " is larger than " +
                         std::to_string(kMaxParameterFileSize / (1024 * 1024)) +
                         " MiB; it is not a parameter file and was not read";
        result.bytes.clear();
    }
    return result;
}

std::string Utf16FileToUtf8(std::string_view bytes, bool bigEndian) {
    return Utf16ToUtf8(Utf16Units(bytes, bigEndian));
}

enum class FileEncoding { Utf16Le, Utf16Be, Utf8WithMark, Utf8, Ansi };

bool IsAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

FileEncoding EncodingOf(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE")) return FileEncoding::Utf16Le;
    if (bytes.starts_with("\xFE\xFF")) return FileEncoding::Utf16Be;
    if (bytes.starts_with("\xEF\xBB\xBF")) return FileEncoding::Utf8WithMark;
    return IsAscii(bytes) || ValidUtf8(bytes) == bytes ? FileEncoding::Utf8 : FileEncoding::Ansi;
}

struct DecodedText {
    std::string text;     // UTF-8
    std::string problem;  // empty when the bytes were text in the encoding they were taken for
};

std::string NotInCodePage(const std::string& path, const CodePage& ansi) {
    return "The parameter file " + path + " is neither UTF-8 nor text in code page " + std::to_string(ansi.Number()) +
           " (a byte in it is no character of that code page); name the code page it was written in with "
           "--ini-codepage";
}

DecodedText DecodeFileText(std::string_view bytes, const std::string& path, const CodePage& ansi) {
    switch (EncodingOf(bytes)) {
        case FileEncoding::Utf16Le: return {Utf16FileToUtf8(bytes.substr(2), false), {}};
        case FileEncoding::Utf16Be: return {Utf16FileToUtf8(bytes.substr(2), true), {}};
        case FileEncoding::Utf8WithMark: return {ValidUtf8(bytes.substr(3)), {}};
        case FileEncoding::Utf8: return {std::string(bytes), {}};
        case FileEncoding::Ansi: break;
    }
    if (std::optional<std::string> text = ansi.Decode(bytes)) return {std::move(*text), {}};
    return {ValidUtf8(bytes), NotInCodePage(path, ansi)};
}

// "U+00FC" for a code point.
std::string CodePointName(char32_t codePoint) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
    return name;
}

// The first character of `utf8` that the code page cannot spell, for the
// person who typed it.
std::string FirstCharacterNotIn(std::string_view utf8, const CodePage& ansi) {
    while (!utf8.empty()) {
        const Utf8Step step = DecodeUtf8(utf8);
        const std::string_view character = utf8.substr(0, step.length);
        if (!ansi.Encode(character))
            return "\"" + std::string(character) + "\" (" + CodePointName(step.codePoint) + ")";
        utf8.remove_prefix(step.length);
    }
    return "a character";
}

// The UTF-16LE file, with its mark, that holds the same ASCII text.
std::string AsciiAsUtf16Le(std::string_view ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// A key that stands twice is read where it first stands, as the Windows
// profile functions read it (and where a save changes it). Quotes are left
// to UnquotedIniValue, which also takes the single ones those functions take.
class ParameterIni : public Ini {
public:
    ParameterIni() : Ini(/*a_bIsUtf8=*/true, /*a_bMultiKey=*/true, /*a_bMultiLine=*/false) {}
};

// The library would merge a second [Parameters] section into the first.
bool LoadText(Ini& ini, const std::string& text) {
    const std::string firstSectionOnly = WithoutRepeatedSections(text, kSection);
    return ini.LoadData(firstSectionOnly.data(), firstSectionOnly.size()) >= 0;
}

int ColourSystemFromText(std::string_view text) {
    const std::int32_t index = ReadNumber(text);
    return index >= 0 && index <= 3 ? index : -1;
}

// A value that begins or ends with a blank, or is itself enclosed in quotes
// of either kind, is written inside one more pair of double quotes so that it
// reads back unchanged (here and in the old tool, which both trim blanks and
// strip one pair).
std::string QuotedForFile(const std::string& value) {
    if (value.empty()) return value;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const bool enclosed = UnquotedIniValue(value).size() != value.size();
    if (blank(value.front()) || blank(value.back()) || enclosed) return '"' + value + '"';
    return value;
}

struct KeyValue {
    const char* key;
    std::string value;
};

std::vector<KeyValue> WriteOrderKeys(const ParameterSet& values) {
    std::vector<KeyValue> keys;
    for (std::size_t i = 0; i < kTextKeys.size(); ++i) {
        if (i == kKeysBeforeColourSystem) keys.push_back({kColourSystemKey, std::to_string(values.colourSystem)});
        keys.push_back({kTextKeys[i].key, values.*kTextKeys[i].text});
    }
    return keys;
}

std::optional<std::string> RefuseLineBreaks(const std::string& path, const std::vector<KeyValue>& keys) {
    for (const KeyValue& entry : keys) {
        if (entry.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return "The parameter file " + path + " was not written: \"" + entry.key +
                   "\" holds a line break, which a parameter file cannot keep.";
        }
    }
    return std::nullopt;
}

std::string CouldNotWrite(const std::string& path, const std::string& reason) {
    return "The parameter file " + path + " could not be written: " + reason;
}

fs::path TemporarySibling(const fs::path& target) {
    static thread_local std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".saving-%08llx", static_cast<unsigned long long>(random() & 0xFFFFFFFF));
    fs::path temporary = target;
    temporary += suffix;
    return temporary;
}

// Writes the whole text to a new file beside the target and renames it over
// the target, so the target is either the old file or the new one.
std::optional<std::string> ReplaceFile(const std::string& shownPath, const fs::path& target, const std::string& text,
                                       fs::perms keepPermissions) {
    fs::path temporary;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < 8 && !file; ++attempt) {
        temporary = TemporarySibling(target);
        errno = 0;
        file = OpenFile(temporary, "wbx");
        if (!file && errno != EEXIST) break;
    }
    if (!file) return CouldNotWrite(shownPath, SystemReason(errno));

    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    int error = errno;
    if (std::fclose(file) != 0 && written) error = errno;
    std::error_code ignored;
    if (!written || error != 0) {
        fs::remove(temporary, ignored);
        return CouldNotWrite(shownPath, SystemReason(error != 0 ? error : EIO));
    }
    if (keepPermissions != fs::perms::unknown) fs::permissions(temporary, keepPermissions, ignored);

    std::error_code renamed;
    fs::rename(temporary, target, renamed);
    if (renamed) {
        fs::remove(temporary, ignored);
        return CouldNotWrite(shownPath, renamed.message());
    }
    return std::nullopt;
}

}  // namespace

namespace {

ParameterSet ValuesIn(const ParameterIni& ini) {
    ParameterSet values;
    const auto read = [&](const char* key) {
        return TruncateToUtf16Units(UnquotedIniValue(ini.GetValue(kSection, key, "")), kMaxParameterValueUnits);
    };
    for (const TextKey& entry : kTextKeys) values.*entry.text = read(entry.key);
    values.colourSystem = ColourSystemFromText(read(kColourSystemKey));
    return values;
}

// What loading a file saved from these values gives: every text cut to the
// units a load keeps, an index outside the list as nothing selected.
ParameterSet AsLoadReads(ParameterSet values) {
    for (const TextKey& entry : kTextKeys) {
        values.*entry.text = TruncateToUtf16Units(values.*entry.text, kMaxParameterValueUnits);
    }
    values.colourSystem = ColourSystemFromText(std::to_string(values.colourSystem));
    return values;
}

}  // namespace

ParameterFileRead ReadParameterText(std::string_view bytes, const std::string& path, const CodePage& ansi) {
    const DecodedText decoded = DecodeFileText(bytes, path, ansi);
    ParameterIni ini;
    LoadText(ini, decoded.text);
    ParameterFileRead result;
    result.problem = decoded.problem;
    if (result.problem.empty() && ini.GetSectionSize(kSection) < 0) {
        result.problem = "The parameter file " + path + " has no [Parameters] section";
    }
    result.values = ValuesIn(ini);
    return result;
}

ParameterFileRead ReadParameterFile(const std::string& path, const CodePage& ansi) {
    const FileBytes file = ReadCapped(FilePathFromUtf8(path), path);
    ParameterFileRead result = ReadParameterText(file.bytes, path, ansi);
    if (!file.problem.empty()) result.problem = file.problem;
    return result;
}

ParameterSet LoadParameterFile(const std::string& path, const CodePage& ansi) {
    return ReadParameterFile(path, ansi).values;
}

std::optional<std::string> SaveParameterText(std::string& text, const std::string& path, const ParameterSet& values,
                                             const CodePage& ansi) {
    const std::vector<KeyValue> keys = WriteOrderKeys(values);
    if (auto refused = RefuseLineBreaks(path, keys)) return refused;
    const DecodedText present = DecodeFileText(text, path, ansi);
    if (!present.problem.empty()) return CouldNotWrite(path, present.problem + "; it was left as it was");
    // The reader stops at a NUL character, so a value placed after one could never be read back.
    if (present.text.find('\0') != std::string::npos) {
        return CouldNotWrite(path, "it holds a NUL character, so it is not a text file, and it was left as it was");
    }
    const FileEncoding encoding = EncodingOf(text);
    std::vector<IniAssignment> assignments;
    bool allAscii = true;
    for (const KeyValue& entry : keys) {
        std::string value = QuotedForFile(entry.value);
        allAscii = allAscii && IsAscii(value);
        if (encoding == FileEncoding::Ansi) {
            std::optional<std::string> spelt = ansi.Encode(value);
            if (!spelt) {
                return CouldNotWrite(path, "\"" + std::string(entry.key) + "\" holds " +
                                               FirstCharacterNotIn(value, ansi) + ", which its code page " +
                                               std::to_string(ansi.Number()) + " cannot hold; it was left as it was");
            }
            value = std::move(*spelt);
        }
        assignments.push_back({entry.key, std::move(value)});
    }
    // A file of ASCII text alone reads the same as UTF-16; the old tool would read UTF-8 as mojibake.
    const bool toUtf16 = encoding == FileEncoding::Utf8 && IsAscii(text) && !allAscii;
    std::string updated = SetIniValues(toUtf16 ? AsciiAsUtf16Le(text) : text, kSection, assignments);
    // Some malformed lines (a lone "[" runs on into the next line's header) read differently from how the
    // editor sees them; a file that would not read back as the values saved is left as it was.
    const DecodedText saved = DecodeFileText(updated, path, ansi);
    ParameterIni check;
    LoadText(check, saved.text);
    if (!saved.problem.empty() || check.GetSectionSize(kSection) < 0 || ValuesIn(check) != AsLoadReads(values)) {
        return CouldNotWrite(
            path, "a line in it would make the saved values read back differently, so it was left as it was");
    }
    text = std::move(updated);
    return std::nullopt;
}

std::optional<std::string> SaveParameterFile(const std::string& path, const ParameterSet& values,
                                             const CodePage& ansi) {
    std::error_code error;
    const fs::path target = FilePathFromUtf8(path);
    if (fs::is_symlink(fs::symlink_status(target, error))) {
        return CouldNotWrite(path,
                             "it is a symbolic link, and a save writes only the file it is given; save to "
                             "the file it points to, or to another name");
    }

    fs::perms permissions = fs::perms::unknown;  // of a new file: the process's default
    const FileBytes existing = ReadCapped(target, path);
    if (!existing.problem.empty() && !existing.missing) {
        return CouldNotWrite(
            path, "its present content could not be read, so it was left as it was (" + existing.problem + ")");
    }
    if (!existing.missing) {
        permissions = fs::status(target, error).permissions();
    }
    std::string text = existing.bytes;
    if (auto refused = SaveParameterText(text, path, values, ansi)) return refused;
    return ReplaceFile(path, target, text, permissions);
}

Outcome LoadParameters(EventSink& events, PanelState& panel, const std::string& path, ParameterSet& controls,
                       const CodePage& ansi) {
    panel.iniPath = path;
    ParameterFileRead read = ReadParameterFile(path, ansi);
    Outcome outcome;
    if (!read.problem.empty()) {
        panel.parametersLoaded = false;
        const std::string refusal = read.problem + "; no parameters were loaded";
        events.Acknowledge(FailureBox{refusal});
        outcome.AddFailure(Fail(refusal), true);
        return outcome;
    }
    controls = std::move(read.values);
    panel.parametersLoaded = true;
    outcome.AddDone("parameters loaded from " + path);
    return outcome;
}

Outcome SaveParameters(EventSink& events, const std::string& path, const ParameterSet& controls, const CodePage& ansi) {
    Outcome outcome;
    if (const std::optional<std::string> failure = SaveParameterFile(path, controls, ansi)) {
        events.Acknowledge(FailureBox{*failure});
        outcome.AddFailure(Fail(*failure), true);
    } else {
        outcome.AddDone("parameters saved to " + path);
    }
    return outcome;
}

}  // namespace kestrane
