#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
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

// Where the matrix keeps its scratch folders: unit state (16 MiB of flash
// per unit) is saved often, so memory-backed storage is preferred.
inline std::filesystem::path MemoryBackedBase() {
    std::error_code error;
    const std::filesystem::path shm = "/dev/shm";
    if (std::filesystem::is_directory(shm, error) && ::access(shm.c_str(), W_OK) == 0) return shm;
    return std::filesystem::temp_directory_path();
}

}  // namespace kestrane::reliability
