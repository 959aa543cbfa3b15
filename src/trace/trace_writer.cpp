#include "trace/trace_writer.h"

#include "base/file_path.h"

#include <cerrno>

namespace kestrane {
namespace {

std::chrono::microseconds SteadyNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

Result<std::unique_ptr<TraceWriter>> TraceWriter::Open(const std::string& path, MonotonicClock clock) {
    std::FILE* file = OpenFile(FilePathFromUtf8(path), "ab");
    if (!file) {
        const int code = errno;
        return SystemFailure(code, "cannot open the trace file '" + path + "'");
    }
    return std::unique_ptr<TraceWriter>(new TraceWriter(file, path, clock ? std::move(clock) : SteadyNow));
}

TraceWriter::TraceWriter(std::FILE* file, std::string path, MonotonicClock clock)
    : file_(file), path_(std::move(path)), clock_(std::move(clock)), start_(clock_()) {}

TraceWriter::~TraceWriter() { std::fclose(file_); }

void TraceWriter::WriteLine(std::string_view line) {
    std::lock_guard lock(mutex_);
    WriteLocked(line);
}

// render runs with the lock held and must not write to this writer itself.
void TraceWriter::WriteTimedLine(const std::function<std::string(std::int64_t elapsedMicroseconds)>& render) {
    std::lock_guard lock(mutex_);
    WriteLocked(render((clock_() - start_).count()));
}

void TraceWriter::WriteLocked(std::string_view line) {
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size() &&
                         std::fputc('\n', file_) != EOF && std::fflush(file_) == 0;
    if (!written && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

std::string TraceWriter::Failure() const {
    std::lock_guard lock(mutex_);
    if (error_ == 0) return {};
    return SystemFailure(error_, "the trace file '" + path_ + "' could not be written").message;
}

}  // namespace kestrane
