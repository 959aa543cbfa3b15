#include "cli/terminal_operator.h"

#include <algorithm>

#include "base/text.h"

namespace kestrane::cli {
namespace {
constexpr int kBarWidth = 40;
}

TerminalOperator::TerminalOperator(Streams streams) : streams_(std::move(streams)) {}

TerminalOperator::~TerminalOperator() { Finish(); }

void TerminalOperator::AppendLog(std::string_view text) {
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

void TerminalOperator::EndLine() {
    if (pendingLine_.empty()) return;
    PrintLine(pendingLine_);
    pendingLine_.clear();
}

// Lines carry what units and traces say of themselves (products, serials,
// paths), so nothing in them may act on the terminal.
void TerminalOperator::PrintLine(std::string_view line) {
    if (streams_.quiet) return;
    ClearBar();
    const std::string shown = TerminalText(line, Tabs::Keep);
    std::fprintf(streams_.out, "%s%s\n", streams_.linePrefix.c_str(), shown.c_str());
    std::fflush(streams_.out);
    if (progressMax_ > progressMin_ && progressPosition_ < progressMax_) DrawBar();
}

void TerminalOperator::ClearLog() {
    // The log on a terminal has already scrolled past; a cleared log only
    // means a new unit begins, which its own lines say.
    EndLine();
}

void TerminalOperator::ShowError(std::string_view message) {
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
    std::fprintf(streams_.err, "%serror: %s\n", streams_.linePrefix.c_str(), shown.c_str());
    std::fflush(streams_.err);
}

void TerminalOperator::SetProgressRange(int minimum, int maximum) {
    progressMin_ = minimum;
    progressMax_ = maximum;
    progressPosition_ = minimum;
}

void TerminalOperator::SetProgressPosition(int position) {
    progressPosition_ = std::clamp(position, progressMin_, std::max(progressMin_, progressMax_));
    DrawBar();
}

void TerminalOperator::DrawBar() {
    if (!streams_.progressBar || progressMax_ <= progressMin_) return;
    const int span = progressMax_ - progressMin_;
    const int done = (progressPosition_ - progressMin_) * kBarWidth / span;
    const int percent = (progressPosition_ - progressMin_) * 100 / span;
    std::string bar(static_cast<std::size_t>(done), '#');
    bar.resize(kBarWidth, '.');
    std::fprintf(streams_.err, "\r%s[%s] %3d%%", streams_.linePrefix.c_str(), bar.c_str(), percent);
    std::fflush(streams_.err);
    barShown_ = true;
}

void TerminalOperator::ClearBar() {
    if (!barShown_) return;
    std::fprintf(streams_.err, "\r%*s\r", kBarWidth + 8 + static_cast<int>(streams_.linePrefix.size()), "");
    std::fflush(streams_.err);
    barShown_ = false;
}

void TerminalOperator::Finish() {
    EndLine();
    ClearBar();
}

}  // namespace kestrane::cli
