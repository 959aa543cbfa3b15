#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "base/text.h"
#include "cli/command_groups.h"
#include "trace/trace_format.h"
#include "trace/trace_reader.h"

namespace kestrane::cli {
namespace {

void Print(const std::string& text) {
    // Flushed once at the end, where a failed write is told with its reason.
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Every line that is not a trace line is shown where it stands; the rest is
// still read, since a damaged trace is often the one that matters.
int ShowTrace(const GlobalOptions& options, const std::string& path) {
    const TraceContents contents = ReadTraceFile(path);
    if (!contents.error.empty()) {
        std::fprintf(stderr, "error: %s\n", contents.error.c_str());
        return kExitUsage;
    }
    // Only a file with problems and no record at all stops here, with its first problem as the
    // reason. A file with neither passes and ends in kExitDone.
    if (contents.records.empty() && !contents.problems.empty()) {
        std::fprintf(stderr, "error: %s holds no trace line (line %zu: %s)\n", path.c_str(),
                     contents.problems.front().line, TerminalText(contents.problems.front().message).c_str());
        return kExitUsage;
    }
    const std::vector<TraceRow> rows = DecodeTrace(contents.records);
    if (options.json) {
        // Problems come in line order among the rows.
        std::size_t problem = 0;
        for (const TraceRow& row : rows) {
            for (; problem < contents.problems.size() && contents.problems[problem].line < row.exchange; ++problem) {
                Print(FormatTraceProblemJson(contents.problems[problem]) + "\n");
            }
            Print(FormatTraceRowJson(row) + "\n");
        }
        // Problems that no row's number exceeded are still unprinted and follow the last row.
        for (; problem < contents.problems.size(); ++problem) {
            Print(FormatTraceProblemJson(contents.problems[problem]) + "\n");
        }
    } else {
        Print(FormatTraceTable(rows, contents.problems));
    }
    for (const TraceProblem& problem : contents.problems) {
        std::fprintf(stderr, "error: line %zu of %s is not a trace line: %s\n", problem.line, path.c_str(),
                     TerminalText(problem.message).c_str());
    }
    return contents.problems.empty() ? kExitDone : kExitFailed;
}

}  // namespace

void RegisterTraceCommands(CLI::App& app, std::vector<Command>& commands) {
    // CLI11 writes to this string when it parses, after this function has returned, so it cannot
    // be a local. The copy of the pointer in runAlone keeps it alive.
    auto path = std::make_shared<std::string>();
    CLI::App* show =
        app.add_subcommand("trace-show",
                           "Print a trace (--trace FILE) as a table, one row per exchange, decoded, with the protocol "
                           "breaks flagged; with --json one JSON object per row and line");
    show->add_option("FILE", *path, "Trace file")->required()->check(ReadableFile());
    Command command;
    command.subcommand = show;
    command.runAlone = [path](const GlobalOptions& options) { return ShowTrace(options, *path); };
    commands.push_back(std::move(command));
}

}  // namespace kestrane::cli
