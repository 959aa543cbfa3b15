#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrane {

// Appends one line per exchange to the trace file. Each line is flushed at
// once, so a crash keeps everything written before it. Safe for several threads.
class TraceWriter {
public:
    // A monotonic clock; tests give a fixed one.
    using MonotonicClock = std::function<std::chrono::microseconds()>;

    // Opens `path` for appending. Time offsets count from this call.
    static Result<std::unique_ptr<TraceWriter>> Open(const std::string& path, MonotonicClock clock = {});
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // `line` without its line break.
    void WriteLine(std::string_view line);
    // The line `render` makes from the microseconds since the writer was
    // opened. Taken and written under one lock, so the offsets never go
    // backwards from one line to the next, whatever the threads.
    void WriteTimedLine(const std::function<std::string(std::int64_t elapsedMicroseconds)>& render);

    // Why a line could not be written (a full disk, a file cut off): the
    // first such failure, empty while every line went out. Each line is
    // flushed as it is written, so the failure shows at once.
    std::string Failure() const;

private:
    TraceWriter(std::FILE* file, std::string path, MonotonicClock clock);
    void WriteLocked(std::string_view line);

    mutable std::mutex mutex_;
    std::FILE* file_;
    const std::string path_;
    int error_ = 0;  // of the first line that failed
    const MonotonicClock clock_;
    const std::chrono::microseconds start_;
};

}  // namespace kestrane
