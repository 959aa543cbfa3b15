#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ports/event_sink.h"

namespace kestrane::cli {

// The events of an operation for the person at a terminal: log texts become lines on standard output
// (the stray CR/LF characters the texts carry are dropped), error boxes go to
// standard error, progress is a bar on a terminal and nothing when piped.
class TerminalSink final : public EventSink {
public:
    struct Streams {
        std::FILE* out = stdout;
        std::FILE* err = stderr;
        bool quiet = false;        // keep standard output for a JSON document
        bool progressBar = false;  // standard error is a terminal
        std::string linePrefix;    // names the unit in a parallel batch
    };

    explicit TerminalSink(Streams streams);
    ~TerminalSink() override;

    void Notify(OperationEvent event) override;
    // Nobody presses OK at a terminal: the text is printed and the operation goes on.
    void Acknowledge(const FailureBox& failure) override;

    // Keeps log texts (for --json) without printing them, for a command
    // whose output says the same in its own form.
    void SetLogPrinted(bool printed) { logPrinted_ = printed; }

    // Writes a line that is not part of the log (a command's own result).
    void PrintLine(std::string_view line);
    // Ends a line still open and the progress bar.
    void Finish();

    const std::string& RawLog() const { return rawLog_; }

private:
    void AppendLog(std::string_view text);
    void ClearLog();
    void SetProgressRange(int minimum, int maximum);
    void SetProgressPosition(int position);
    void EndLine();
    void ClearBar();
    void DrawBar();
    void PrintBar();

    Streams streams_;
    std::string rawLog_;  // every text as appended, across clears
    std::string pendingLine_;
    int progressMin_ = 0;
    int progressMax_ = 0;
    int progressPosition_ = 0;
    bool barShown_ = false;
    bool logPrinted_ = true;
};

}  // namespace kestrane::cli
