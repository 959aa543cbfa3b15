/*
 * Appends lines to one open file, with a mutex that covers taking the time as well as writing, so
 * lines neither mix nor get out of order.
 */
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
        // Saved at once, since building the message could change errno.
        const int code = errno;
        return SystemFailure(code, "cannot open the trace file '" + path + "'");
    }
    return std::unique_ptr<TraceWriter>(new TraceWriter(file, clock ? std::move(clock) : SteadyNow));
}

// start_ reads clock_, so it has to stay declared after it.
TraceWriter::TraceWriter(std::FILE* file, MonotonicClock clock)
    : file_(file), clock_(std::move(clock)), start_(clock_()) {}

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

// The caller holds mutex_.
void TraceWriter::WriteLocked(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

}  // namespace kestrane
