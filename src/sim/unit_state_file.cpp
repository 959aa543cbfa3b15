/*
 * Loads and saves what a simulated unit keeps on disk: a JSON record and a raw flash image, under
 * file names built from the unit's index. Loading reads a whole file into memory, takes a missing
 * one as a unit without history, and checks types and ranges before a value reaches a UnitRecord.
 * Saving builds the full contents first and hands them to one shared writer. The JSON checks
 * return only the bare reason, and LoadUnitRecord puts the file's name in front. Nothing here
 * takes the unit's lock or remembers anything between calls.
 */
#include "sim/unit_state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/file_path.h"

namespace kestrane::sim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

Error FileError(const std::string& path, const std::string& what, int code = 0) {
    return Fail(code, "simulator state file '" + path + "': " + what);
}

// errno's code and text, read before anything can change them.
Error FileSystemError(const std::string& path, const std::string& what) {
    const int code = errno;
    return FileError(path, what + ": " + std::strerror(code), code);
}

// The whole file; nullopt when it does not exist.
Result<std::optional<std::string>> ReadWholeFile(const std::string& path) {
    std::error_code ec;
    const fs::path file = FilePathFromUtf8(path);
    if (!fs::exists(file, ec)) return std::optional<std::string>();
    std::ifstream in(file, std::ios::binary);
    if (!in) return FileSystemError(path, "cannot be opened");
    // In large pieces: a unit's flash is 16 MiB, too much to take a byte at a time.
    std::string bytes;
    std::vector<char> piece(1 << 20);
    // The last piece is usually short, and read() then reports failure although bytes arrived, so
    // gcount() must be asked too. A 300-byte record fails the first read with a count of 300, is
    // appended, and the next read with a count of 0 ends the loop.
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
        bytes.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets only the eof and fail bits; the bad bit singles out a real read error,
    // which must not pass for a shorter file.
    if (in.bad()) return FileError(path, "cannot be read");
    return std::optional<std::string>(std::move(bytes));
}

// The temporary file lies beside its target, so the rename stays within one directory, and the old
// contents remain in place until it succeeds. Its name is fixed for each target, so two saves of
// the same path must not overlap.
Result<void> WriteAtomically(const std::string& path, const char* data, std::size_t size) {
    const std::string temp = path + ".tmp";
    const fs::path tempPath = FilePathFromUtf8(temp);
    // Made afresh, never opened as found: a stale one goes, and a link planted under this fixed name is removed
    // itself rather than written through to the file it points to.
    std::error_code ignored;
    fs::remove(tempPath, ignored);
    errno = 0;
    std::FILE* out = OpenFile(tempPath, "wbx");
    if (!out) return FileSystemError(temp, "cannot be created");
    errno = 0;
    // The flush brings out errors, such as a full disk, that buffering would hide until later.
    // After a short write it is skipped, and errno is copied before fclose can change it.
    bool written = std::fwrite(data, 1, size, out) == size && std::fflush(out) == 0;
    int error = errno;
    // fclose comes first in the condition so that the file is closed even after a failed write.
    // Its own error counts only when the write went well, so the first cause is the one reported.
    if (std::fclose(out) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        // FileSystemError reads errno, so the saved code is put back. EIO stands in when the
        // library left it at 0, which would otherwise read as success.
        errno = error != 0 ? error : EIO;
        const Error failure = FileSystemError(temp, "cannot be written");
        fs::remove(tempPath, ignored);
        return failure;
    }
    std::error_code ec;
    fs::rename(FilePathFromUtf8(temp), FilePathFromUtf8(path), ec);
    if (ec) {
        // The error is built before the removal below reuses ec and overwrites the cause.
        const Error failure = FileError(path, "cannot be replaced: " + ec.message(), ec.value());
        fs::remove(FilePathFromUtf8(temp), ec);
        return failure;
    }
    return {};
}

// Turns a JSON object key into a number from 0 to 255. Three digits at most keep the sum from
// overflowing: "255" goes 2, 25, 255 and is accepted, "256" is refused, and so are signs and
// spaces. Leading zeros pass, so "007" is 7.
std::optional<int> ByteKey(const std::string& key) {
    if (key.empty() || key.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value <= 255 ? std::optional<int>(value) : std::nullopt;
}

using I2cRegisters = std::map<int, std::map<int, int>>;

// Stops at the first bad entry. A chip without registers leaves no entry, since one is made only
// when a register is stored.
Result<I2cRegisters> ReadI2c(const json& node) {
    I2cRegisters registerFile;
    if (!node.is_object()) return Fail("\"i2c\" is not an object");
    for (const auto& [chipKey, registers] : node.items()) {
        auto chip = ByteKey(chipKey);
        if (!chip) return Fail("I2C chip address '" + chipKey + "' is not a number from 0 to 255");
        if (!registers.is_object()) return Fail("I2C chip " + chipKey + " does not hold an object of registers");
        for (const auto& [regKey, value] : registers.items()) {
            auto reg = ByteKey(regKey);
            if (!reg)
                return Fail("I2C register address '" + regKey + "' of chip " + chipKey +
                            " is not a number from 0 to 255");
            // Negative numbers and fractions are not unsigned to the parser and fail here. The
            // range is checked at 64 bits, before get<int>() could narrow a large value into one
            // that looks valid.
            if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 255) {
                return Fail("I2C register " + chipKey + "/" + regKey + " does not hold a value from 0 to 255");
            }
            registerFile[*chip][*reg] = value.get<int>();
        }
    }
    return registerFile;
}

// `record` with what the document holds in place of its values.
Result<UnitRecord> ReadRecord(const json& doc, UnitRecord record) {
    if (!doc.is_object()) return Fail("is not a JSON object");
    // Every key is optional, and an absent one leaves the default in place. A key that is present
    // with the wrong type, null included, fails the load; unknown keys are ignored.
    if (doc.contains("product")) {
        if (!doc["product"].is_string()) return Fail("\"product\" is not a string");
        record.product = doc["product"].get<std::string>();
    }
    if (doc.contains("serial")) {
        if (!doc["serial"].is_string()) return Fail("\"serial\" is not a string");
        record.serial = doc["serial"].get<std::string>();
    }
    if (doc.contains("resets")) {
        const auto& resets = doc["resets"];
        // Compared at 64 bits before narrowing: 2147483647 is accepted, 2147483648 is refused
        // instead of turning negative.
        if (!resets.is_number_unsigned() || resets.get<std::uint64_t>() > std::numeric_limits<int>::max()) {
            return Fail("\"resets\" is not a count");
        }
        record.resets = resets.get<int>();
    }
    if (doc.contains("i2c")) {
        Result<I2cRegisters> i2c = ReadI2c(doc["i2c"]);
        if (!i2c) return i2c.Failure();
        // Replaces the default registers as a whole and does not merge: a register missing from
        // the file's "i2c" is missing afterwards. The violations below are replaced the same way.
        record.i2c = std::move(*i2c);
    }
    if (doc.contains("violations")) {
        const auto& list = doc["violations"];
        if (!list.is_array()) return Fail("\"violations\" is not a list");
        std::vector<std::string> violations;
        for (const auto& item : list) {
            if (!item.is_string()) return Fail("\"violations\" holds an entry that is not a string");
            violations.push_back(item.get<std::string>());
        }
        record.violations = std::move(violations);
    }
    if (doc.contains("image_size")) {
        const auto& size = doc["image_size"];
        if (!size.is_number_unsigned() || size.get<std::uint64_t>() > 0xFFFFFFFFu) {
            return Fail("\"image_size\" is not a number from 0 to 4294967295");
        }
        record.imageSize = size.get<std::uint32_t>();
    }
    return record;
}

}  // namespace

// Only builds names and touches no file. Index 7 gives unit-7.flash, unit-7.json and unit-7.lock,
// without the zero padding of the unit's simulator path.
UnitFiles UnitFilesIn(const std::string& stateDir, int unitIndex) {
    const fs::path dir = FilePathFromUtf8(stateDir);
    const std::string stem = "unit-" + std::to_string(unitIndex);
    return UnitFiles{Utf8FromFilePath(dir / (stem + ".flash")), Utf8FromFilePath(dir / (stem + ".json")),
                     Utf8FromFilePath(dir / (stem + ".lock"))};
}

// Any failure gives the default stamp, so a file that cannot be examined compares equal to one
// that does not exist. The time is a raw tick count, meant for comparing with another stamp and
// not for display.
FileStamp StampOf(const std::string& path) {
    std::error_code ec;
    const fs::path file = FilePathFromUtf8(path);
    const auto modified = fs::last_write_time(file, ec);
    if (ec) return {};
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return {};
    return FileStamp{true, static_cast<std::int64_t>(modified.time_since_epoch().count()), size};
}

Result<UnitRecord> LoadUnitRecord(const std::string& path, UnitRecord defaults) {
    const Result<std::optional<std::string>> text = ReadWholeFile(path);
    if (!text) return text.Failure();
    if (!*text) return defaults;
    // The last argument turns exceptions off, so bad text comes back as a discarded value. An
    // existing but empty file ends up there too and is an error, not a new unit.
    json doc = json::parse(**text, nullptr, false);
    if (doc.is_discarded()) return FileError(path, "is not valid JSON");
    Result<UnitRecord> record = ReadRecord(doc, std::move(defaults));
    if (!record) return FileError(path, record.Failure().message);
    return record;
}

Result<std::vector<std::uint8_t>> LoadUnitFlash(const std::string& path) {
    const Result<std::optional<std::string>> bytes = ReadWholeFile(path);
    if (!bytes) return bytes.Failure();
    if (!*bytes) return std::vector<std::uint8_t>();
    // The size must match exactly, because an empty vector already means that there is no file; a
    // file of 0 bytes is therefore an error.
    if ((*bytes)->size() != kSimFlashSize) {
        return FileError(
            path, "holds " + std::to_string((*bytes)->size()) + " bytes, expected " + std::to_string(kSimFlashSize));
    }
    return std::vector<std::uint8_t>((*bytes)->begin(), (*bytes)->end());
}

Result<void> SaveUnitRecord(const std::string& path, const UnitRecord& record) {
    json i2c = json::object();
    // JSON keys must be strings, so chip and register numbers are written in decimal, the form
    // ByteKey reads back: register 3 of chip 80 holding 255 becomes "3": 255 inside "80". Nothing
    // is checked here, but loading refuses numbers outside 0 to 255, so the record must hold none.
    for (const auto& [chip, registers] : record.i2c) {
        json regs = json::object();
        for (const auto& [reg, value] : registers) regs[std::to_string(reg)] = value;
        i2c[std::to_string(chip)] = std::move(regs);
    }
    json doc = {
        {"product", record.product}, {"serial", record.serial},         {"resets", record.resets},
        {"i2c", std::move(i2c)},     {"violations", record.violations}, {"image_size", record.imageSize},
    };
    // The replace handler writes a substitute character for bytes that are not valid UTF-8, where
    // the default would throw. Such a string is saved, but does not read back the same.
    const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    return WriteAtomically(path, text.data(), text.size());
}

// The size is not checked here, yet LoadUnitFlash accepts only kSimFlashSize bytes, so pass the
// whole flash and not a part.
Result<void> SaveUnitFlash(const std::string& path, std::span<const std::uint8_t> flash) {
    return WriteAtomically(path, reinterpret_cast<const char*>(flash.data()), flash.size());
}

}  // namespace kestrane::sim
