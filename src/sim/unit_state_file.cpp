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

std::string FileError(const std::string& path, const std::string& what) {
    return "simulator state file '" + path + "': " + what;
}

std::string ErrnoText() { return std::strerror(errno); }

// Reads the whole file; nullopt with `error` set when it exists but cannot be read,
// nullopt with `error` empty when it does not exist.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string& error) {
    std::error_code ec;
    const fs::path file = FilePathFromUtf8(path);
    if (!fs::exists(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = FileError(path, "cannot be opened: " + ErrnoText());
        return std::nullopt;
    }
    // In large pieces: a unit's flash is 16 MiB, too much to take a byte at a time.
    std::string bytes;
    std::vector<char> piece(1 << 20);
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
        bytes.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        error = FileError(path, "cannot be read");
        return std::nullopt;
    }
    return bytes;
}

std::string WriteAtomically(const std::string& path, const char* data, std::size_t size) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(FilePathFromUtf8(temp), std::ios::binary | std::ios::trunc);
        if (!out) return FileError(temp, "cannot be created: " + ErrnoText());
        out.write(data, static_cast<std::streamsize>(size));
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(FilePathFromUtf8(temp), ignored);
            return FileError(temp, "cannot be written: " + ErrnoText());
        }
    }
    std::error_code ec;
    fs::rename(FilePathFromUtf8(temp), FilePathFromUtf8(path), ec);
    if (ec) {
        fs::remove(FilePathFromUtf8(temp), ec);
        return FileError(path, "cannot be replaced: " + ec.message());
    }
    return {};
}

std::optional<int> ByteKey(const std::string& key) {
    if (key.empty() || key.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value <= 255 ? std::optional<int>(value) : std::nullopt;
}

std::string ReadI2c(const json& node, std::map<int, std::map<int, int>>& out) {
    if (!node.is_object()) return "\"i2c\" is not an object";
    for (const auto& [chipKey, registers] : node.items()) {
        auto chip = ByteKey(chipKey);
        if (!chip) return "I2C chip address '" + chipKey + "' is not a number from 0 to 255";
        if (!registers.is_object()) return "I2C chip " + chipKey + " does not hold an object of registers";
        for (const auto& [regKey, value] : registers.items()) {
            auto reg = ByteKey(regKey);
            if (!reg) return "I2C register address '" + regKey + "' of chip " + chipKey + " is not a number from 0 to 255";
            if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 255) {
                return "I2C register " + chipKey + "/" + regKey + " does not hold a value from 0 to 255";
            }
            out[*chip][*reg] = value.get<int>();
        }
    }
    return {};
}

std::string ReadRecord(const json& doc, UnitRecord& record) {
    if (!doc.is_object()) return "is not a JSON object";
    if (doc.contains("product")) {
        if (!doc["product"].is_string()) return "\"product\" is not a string";
        record.product = doc["product"].get<std::string>();
    }
    if (doc.contains("serial")) {
        if (!doc["serial"].is_string()) return "\"serial\" is not a string";
        record.serial = doc["serial"].get<std::string>();
    }
    if (doc.contains("resets")) {
        const auto& resets = doc["resets"];
        if (!resets.is_number_unsigned() || resets.get<std::uint64_t>() > std::numeric_limits<int>::max()) {
            return "\"resets\" is not a count";
        }
        record.resets = resets.get<int>();
    }
    if (doc.contains("i2c")) {
        std::map<int, std::map<int, int>> i2c;
        if (auto error = ReadI2c(doc["i2c"], i2c); !error.empty()) return error;
        record.i2c = std::move(i2c);
    }
    if (doc.contains("violations")) {
        const auto& list = doc["violations"];
        if (!list.is_array()) return "\"violations\" is not a list";
        std::vector<std::string> violations;
        for (const auto& item : list) {
            if (!item.is_string()) return "\"violations\" holds an entry that is not a string";
            violations.push_back(item.get<std::string>());
        }
        record.violations = std::move(violations);
    }
    if (doc.contains("image_size")) {
        const auto& size = doc["image_size"];
        if (!size.is_number_unsigned() || size.get<std::uint64_t>() > 0xFFFFFFFFu) {
            return "\"image_size\" is not a number from 0 to 4294967295";
        }
        record.imageSize = size.get<std::uint32_t>();
    }
    return {};
}

}  // namespace

UnitFiles UnitFilesIn(const std::string& stateDir, int unitIndex) {
    const fs::path dir = FilePathFromUtf8(stateDir);
    const std::string stem = "unit-" + std::to_string(unitIndex);
    return UnitFiles{Utf8FromFilePath(dir / (stem + ".flash")), Utf8FromFilePath(dir / (stem + ".json")),
                     Utf8FromFilePath(dir / (stem + ".lock"))};
}

FileStamp StampOf(const std::string& path) {
    std::error_code ec;
    const fs::path file = FilePathFromUtf8(path);
    const auto modified = fs::last_write_time(file, ec);
    if (ec) return {};
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return {};
    return FileStamp{true, static_cast<std::int64_t>(modified.time_since_epoch().count()), size};
}

std::string LoadUnitRecord(const std::string& path, UnitRecord& record) {
    std::string error;
    auto text = ReadWholeFile(path, error);
    if (!text) return error;
    json doc = json::parse(*text, nullptr, false);
    if (doc.is_discarded()) return FileError(path, "is not valid JSON");
    UnitRecord loaded = record;
    if (auto problem = ReadRecord(doc, loaded); !problem.empty()) return FileError(path, problem);
    record = std::move(loaded);
    return {};
}

std::string LoadUnitFlash(const std::string& path, std::vector<std::uint8_t>& flash) {
    std::string error;
    auto bytes = ReadWholeFile(path, error);
    if (!bytes) return error;
    if (bytes->size() != kSimFlashSize) {
        return FileError(path, "holds " + std::to_string(bytes->size()) + " bytes, expected " +
                                   std::to_string(kSimFlashSize));
    }
    flash.assign(bytes->begin(), bytes->end());
    return {};
}

std::string SaveUnitRecord(const std::string& path, const UnitRecord& record) {
    json i2c = json::object();
    for (const auto& [chip, registers] : record.i2c) {
        json regs = json::object();
        for (const auto& [reg, value] : registers) regs[std::to_string(reg)] = value;
        i2c[std::to_string(chip)] = std::move(regs);
    }
    json doc = {
        {"product", record.product}, {"serial", record.serial},         {"resets", record.resets},
        {"i2c", std::move(i2c)},     {"violations", record.violations}, {"image_size", record.imageSize},
    };
    const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    return WriteAtomically(path, text.data(), text.size());
}

std::string SaveUnitFlash(const std::string& path, std::span<const std::uint8_t> flash) {
    return WriteAtomically(path, reinterpret_cast<const char*>(flash.data()), flash.size());
}

}  // namespace kestrane::sim
