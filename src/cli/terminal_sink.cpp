#include "cli/terminal_sink.h"

#include "trace/error_names.h"

#include <algorithm>

#include "base/text.h"

namespace kestrane::cli {
namespace {
constexpr int kBarWidth = 40;
}

TerminalSink::TerminalSink(Streams streams) : streams_(std::move(streams)) {}

TerminalSink::~TerminalSink() { Finish(); }

void TerminalSink::Notify(OperationEvent event) {
    if (const auto* log = std::get_if<LogText>(&event)) AppendLog(log->text);
    if (std::holds_alternative<LogCleared>(event)) ClearLog();
    if (const auto* range = std::get_if<ProgressRange>(&event)) SetProgressRange(range->minimum, range->maximum);
    if (const auto* position = std::get_if<ProgressPosition>(&event)) SetProgressPosition(position->position);
    // The device list: a command's own output says which unit it worked.
}

void TerminalSink::AppendLog(std::string_view text) {
    rawLog_ += text;
    if (!logPrinted_) return;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            EndLine();
        } else {
            pendingLine_ += c;
        }
    }
}

void TerminalSink::EndLine() {
    if (pendingLine_.empty()) return;
    PrintLine(pendingLine_);
    pendingLine_.clear();
}

// Lines carry what units and traces say of themselves (products, serials,
// paths), so nothing in them may act on the terminal.
void TerminalSink::PrintLine(std::string_view line) {
    if (streams_.quiet) return;
    ClearBar();
    const std::string shown = TerminalText(line, Tabs::Keep);
    std::fprintf(streams_.out, "%s%s\n", streams_.linePrefix.c_str(), shown.c_str());
    std::fflush(streams_.out);
    if (progressMax_ > progressMin_ && progressPosition_ < progressMax_) DrawBar();
}

void TerminalSink::ClearLog() {
    // The log on a terminal has already scrolled past; a cleared log only
    // means a new unit begins, which its own lines say.
    EndLine();
}

namespace {

// The box keeps the old tool's words, which end in the bare error number
// ("... echo back error 110"); a terminal line names it too. The names are
// the trace's fixed ones, so a line reads the same on every system.
std::string ErrorNumberName(const FailureBox& failure) {
    if (failure.systemError == 0 || !failure.text.ends_with(" " + std::to_string(failure.systemError))) return {};
    const std::string symbol = ErrnoSymbol(failure.systemError);
    return symbol.empty() ? std::string() : " (" + symbol + ")";
}

}  // namespace

void TerminalSink::Acknowledge(const FailureBox& failure) {
    const std::string_view message = failure.text;
    EndLine();
    ClearBar();
    // A box's text may run over several lines; each is shown as a line of its own.
    std::string shown;
    for (std::size_t begin = 0; begin <= message.size();) {
        std::size_t end = message.find('\n', begin);
        if (end == std::string_view::npos) end = message.size();
        std::string_view line = message.substr(begin, end - begin);
        if (line.ends_with('\r')) line.remove_suffix(1);
        shown += (begin == 0 ? "" : "\n") + TerminalText(line, Tabs::Keep);
        begin = end + 1;
    }
    std::fprintf(streams_.err, "%serror: %s%s\n", streams_.linePrefix.c_str(), shown.c_str(),
                 ErrorNumberName(failure).c_str());
    std::fflush(streams_.err);
}

void TerminalSink::SetProgressRange(int minimum, int maximum) {
    progressMin_ = minimum;
    progressMax_ = maximum;
    progressPosition_ = minimum;
}

void TerminalSink::SetProgressPosition(int position) {
    progressPosition_ = std::clamp(position, progressMin_, std::max(progressMin_, progressMax_));
    DrawBar();
}

void TerminalSink::DrawBar() {
    if (streams_.progressBar && progressMax_ > progressMin_) PrintBar();
}

void TerminalSink::PrintBar() {
    const int span = progressMax_ - progressMin_;
    const int done = (progressPosition_ - progressMin_) * kBarWidth / span;
    const int percent = (progressPosition_ - progressMin_) * 100 / span;
    std::string bar(static_cast<std::size_t>(done), '#');
    bar.resize(kBarWidth, '.');
    std::fprintf(streams_.err, "\r%s[%s] %3d%%", streams_.linePrefix.c_str(), bar.c_str(), percent);
    std::fflush(streams_.err);
    barShown_ = true;
}

void TerminalSink::ClearBar() {
    if (!barShown_) return;
    std::fprintf(streams_.err, "\r%*s\r", kBarWidth + 8 + static_cast<int>(streams_.linePrefix.size()), "");
    std::fflush(streams_.err);
    barShown_ = false;
}

void TerminalSink::Finish() {
    EndLine();
    ClearBar();
}

}  // namespace kestrane::cli
