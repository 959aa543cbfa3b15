#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "station/unit_record.h"

namespace kestrane::station {

inline constexpr const char* kDefaultRecordFile = "kestrane-records.jsonl";

// Appends one record per line to the record file. Each line goes out in one
// write and is on disk (fsync) before Append returns, and the file is never
// rewritten: a power cut loses at most the unit in progress, and what was
// written stays readable. Safe for several threads.
class RecordWriter {
public:
    struct Opened {
        std::unique_ptr<RecordWriter> writer;
        std::string error;
    };
    // Creates the file when missing. Refuses anything that is not a regular
    // file (a FIFO would block the station, a folder cannot take lines).
    static Opened Open(const std::string& path);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Error text, empty when the line is on disk.
    std::string Append(const UnitRecord& record);
    // The same for a record already made into its line (ToJsonLine), without its line break.
    std::string AppendLine(std::string line);

    // The file ended in a line cut short (a crash during a write) when it
    // was opened. Whenever the file ends in a cut line, whoever cut it, the
    // next record starts on a line of its own; the cut line stays as it was.
    bool FoundCutLine() const { return foundCutLine_; }
    const std::string& Path() const { return path_; }

private:
    RecordWriter(std::string path, int fd, bool endsCut);
    std::string WriteAll(const std::string& bytes);

    const std::string path_;
    const int fd_;
    std::mutex mutex_;
    const bool foundCutLine_;
};

struct SkippedLine {
    int lineNumber = 0;  // from 1
    std::string reason;
};

struct RecordFileContents {
    std::vector<UnitRecord> records;
    std::vector<std::string> lines;    // each record's line as written, without its line break
    std::vector<SkippedLine> skipped;  // lines that are not records (cut short by a crash, edited)
    std::string error;                 // the file cannot be read at all
};

RecordFileContents ReadRecordFile(const std::string& path);

}  // namespace kestrane::station
