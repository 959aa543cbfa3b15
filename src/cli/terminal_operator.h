#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ports/operator.h"

namespace kestrane::cli {

// The person at a terminal: log texts become lines on standard output
// (the stray CR/LF characters the texts carry are dropped), error boxes go to
// standard error, progress is a bar on a terminal and nothing when piped.
class TerminalOperator : public Operator {
public:
    struct Streams {
        std::FILE* out = stdout;
        std::FILE* err = stderr;
        bool quiet = false;        // keep standard output for a JSON document
        bool progressBar = false;  // standard error is a terminal
        std::string linePrefix;    // names the unit in a parallel batch
    };

    explicit TerminalOperator(Streams streams);
    ~TerminalOperator() override;

    void AppendLog(std::string_view text) override;
    void ClearLog() override;
    void ShowError(std::string_view message) override;
    void SetProgressRange(int minimum, int maximum) override;
    void SetProgressPosition(int position) override;
    void Repaint() override {}
    void ShowDeviceList(const std::vector<std::string>&, int) override {}

    // Keeps log texts (for --json) without printing them, for a command
    // whose output says the same in its own form.
    void SetLogPrinted(bool printed) { logPrinted_ = printed; }

    // Writes a line that is not part of the log (a command's own result).
    void PrintLine(std::string_view line);
    // Ends a line still open and the progress bar.
    void Finish();

    const std::string& RawLog() const { return rawLog_; }

private:
    void EndLine();
    void ClearBar();
    void DrawBar();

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
