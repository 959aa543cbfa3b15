#include "trace/trace_writer.h"

#include <cerrno>
#include <cstring>

namespace kestrane {

std::unique_ptr<TraceWriter> TraceWriter::Open(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) {
        error = "cannot open the trace file '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<TraceWriter>(new TraceWriter(file));
}

TraceWriter::~TraceWriter() { std::fclose(file_); }

void TraceWriter::WriteLine(std::string_view line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

}  // namespace kestrane
