#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrane {

// Appends one line per exchange to the trace file. Each line is flushed at
// once, so a crash keeps everything written before it. Safe for several threads.
class TraceWriter {
public:
    // Opens `path` for appending; null with `error` set when it cannot be opened.
    static std::unique_ptr<TraceWriter> Open(const std::string& path, std::string& error);
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // `line` without its line break.
    void WriteLine(std::string_view line);

private:
    explicit TraceWriter(std::FILE* file) : file_(file) {}

    std::mutex mutex_;
    std::FILE* file_;
};

}  // namespace kestrane
