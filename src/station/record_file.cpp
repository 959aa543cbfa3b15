#include "station/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kestrane::station {
namespace {

// The reason comes from errno, so call this before anything else can change it.
std::string SystemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// A file just created is only durable once its folder entry is.
void SyncFolderOf(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has no parent path; its folder is the working directory.
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Whether the last byte is something other than a line break.
bool EndsInCutLine(int fd, off_t size) {
    if (size <= 0) return false;
    char last = '\n';
    // pread takes its own offset: with a size of 120 it reads the byte at 119. This read is why
    // the writer's descriptor is not opened write-only.
    return ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

}  // namespace

RecordWriter::Opened RecordWriter::Open(const std::string& path) {
    // Asked before the open: O_CREAT makes the file, and afterwards the answer would be yes either
    // way.
    const bool existed = std::filesystem::exists(path);
    // O_NONBLOCK: opening a FIFO without a reader would otherwise wait for good.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return {nullptr, SystemError("cannot open the record file", path)};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {nullptr, "the record file " + path + " is not a regular file"};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!existed) SyncFolderOf(path);
    return {std::unique_ptr<RecordWriter>(new RecordWriter(path, fd, EndsInCutLine(fd, info.st_size))), {}};
}

RecordWriter::RecordWriter(std::string path, int fd, bool endsCut)
    : path_(std::move(path)), fd_(fd), foundCutLine_(endsCut) {}

RecordWriter::~RecordWriter() { ::close(fd_); }

std::string RecordWriter::WriteAll(const std::string& bytes) {
    std::size_t done = 0;
    // write may take only part of the bytes: if it takes 200 of 300, the next turn starts at
    // offset 200 with 100 left.
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return SystemError("cannot write to the record file", path_);
        done += static_cast<std::size_t>(written);
    }
    if (::fsync(fd_) != 0) return SystemError("cannot flush the record file to disk", path_);
    return {};
}

namespace {

// Held while one line is appended. Another station appending to the file,
// or one cut short by a crash, may have left the file ending in a cut line
// since this one last wrote; only what the file ends in under the lock says.
class WholeFileLock {
public:
    explicit WholeFileLock(int fd) : fd_(fd) {
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                return;
            }
        }
        locked_ = true;
    }
    ~WholeFileLock() {
        if (locked_) ::flock(fd_, LOCK_UN);
    }
    WholeFileLock(const WholeFileLock&) = delete;
    WholeFileLock& operator=(const WholeFileLock&) = delete;
    int Error() const { return error_; }

private:
    const int fd_;
    bool locked_ = false;
    int error_ = 0;
};

}  // namespace

std::string RecordWriter::Append(const UnitRecord& record) { return AppendLine(ToJsonLine(record)); }

std::string RecordWriter::AppendLine(std::string line) {
    line += '\n';
    std::lock_guard lock(mutex_);
    const WholeFileLock fileLock(fd_);
    if (fileLock.Error() != 0) {
        errno = fileLock.Error();
        return SystemError("cannot lock the record file", path_);
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return SystemError("cannot read the size of the record file", path_);
    if (EndsInCutLine(fd_, info.st_size)) line.insert(line.begin(), '\n');
    std::string error = WriteAll(line);
    if (error.empty()) return error;
    // A line counts as written only once it is whole and on disk. One cut
    // short, or written but not flushed, is taken out again (under the lock,
    // before anyone appends after it), so the file never holds a record the
    // station reported as not written.
    if (::ftruncate(fd_, info.st_size) != 0 || ::fsync(fd_) != 0) {
        error += "; the line may be left in the file: " + SystemError("cannot take it out of", path_);
    }
    return error;
}

RecordFileContents ReadRecordFile(const std::string& path) {
    RecordFileContents contents;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        contents.error = std::filesystem::exists(path, ec) ? path + " is not a regular file"
                                                           : "cannot open " + path + ": no such file";
        return contents;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        contents.error = SystemError("cannot open", path);
        return contents;
    }
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        ++number;
        // Blank lines are not reported as skipped, but they have been counted, so the numbers of
        // later lines still match the file.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        ParsedRecord parsed = ParseRecordLine(line);
        if (parsed.record) {
            // Both lists grow together, so records[i] was parsed from lines[i].
            contents.records.push_back(std::move(*parsed.record));
            contents.lines.push_back(std::move(line));
        } else {
            contents.skipped.push_back({number, std::move(parsed.error)});
        }
    }
    // Reaching the end also stops getline; only bad() tells a read error. Records read before it
    // stay in the result.
    if (file.bad()) contents.error = SystemError("cannot read", path);
    return contents;
}

}  // namespace kestrane::station
