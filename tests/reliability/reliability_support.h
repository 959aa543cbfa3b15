#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ports/hid_backend.h"

namespace kestrane::reliability {

using Report = std::vector<std::uint8_t>;

// One output report the host tried to write, whether or not it got through.
struct Attempt {
    std::string path;
    int channel = 0;  // which write-open of the run it went through, from 1
    Report report;

    bool operator==(const Attempt& other) const { return path == other.path && report == other.report; }
};

// Sits between the core and the simulated units and notes every report
// write, in order, with the channel it went through, so a run can be
// compared report by report with what the operation's rules allow.
class AttemptRecorder final : public HidBackend {
public:
    explicit AttemptRecorder(HidBackend& inner) : inner_(inner) {}

    HidEnumeration Enumerate() override { return inner_.Enumerate(); }

    Result<std::unique_ptr<HidStream>> Open(const std::string& path, HidAccess access) override {
        Result<std::unique_ptr<HidStream>> opened = inner_.Open(path, access);
        if (access != HidAccess::Write) return opened;
        ++channels_;
        if (!opened) return opened;
        return std::make_unique<Stream>(std::move(*opened), *this, path, channels_);
    }

    UnitLockAttempt LockUnit(const std::string& path) override { return inner_.LockUnit(path); }

    const std::vector<Attempt>& Attempts() const { return attempts_; }

private:
    class Stream final : public HidStream {
    public:
        Stream(std::unique_ptr<HidStream> inner, AttemptRecorder& owner, std::string path, int channel)
            : inner_(std::move(inner)), owner_(owner), path_(std::move(path)), channel_(channel) {}
        Result<void> Write(std::span<const std::uint8_t> report) override {
            owner_.attempts_.push_back({path_, channel_, Report(report.begin(), report.end())});
            return inner_->Write(report);
        }
        HidReadResult Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
            return inner_->Read(buffer, timeout);
        }

    private:
        std::unique_ptr<HidStream> inner_;
        AttemptRecorder& owner_;
        std::string path_;
        int channel_;
    };

    HidBackend& inner_;
    std::vector<Attempt> attempts_;
    int channels_ = 0;
};

// The process's open file descriptors: a run that leaks a file or a device
// handle shows as a larger count afterwards.
inline int OpenDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// A folder of its own, removed afterwards. Unit state (16 MiB of flash per
// unit) is saved often in the matrix, so memory-backed storage is preferred.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag) {
        std::error_code error;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, error) || ::access(base.c_str(), W_OK) != 0) {
            base = std::filesystem::temp_directory_path();
        }
        std::string pattern = (base / ("kestrane-" + tag + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a scratch folder in " << base;
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string Path() const { return path_.string(); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Bytes that change from block to block and are never all 0xFF, so a block
// written twice, misplaced or left out shows in the flash.
inline std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + (i >> 9) * 13 + seed) % 251);
    return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kestrane::reliability
