// kestrane-bench: runs every benchmark and prints one table of figures, each
// beside the reference it was measured with in the same run.
//
//   kestrane-bench [--smoke] [--cli PATH] [--toolkit PATH] [--vm-results FILE] [benchmark flags]
//
// --smoke runs every benchmark once and judges nothing (for CI). --vm-results
// names the figures scripts/vm-bench measured on the real stack.
#include <benchmark/benchmark.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "protocol/flash_layout.h"
#include "child_process.h"
#ifdef KESTRANE_BENCH_LINE
#include "line_database.h"
#include "line_live.h"
#include "line_scale.h"
#endif
#include "protocol/command_codes.h"
#include "firmware/download.h"
#include "firmware/firmware_set.h"
#include "platform/code_page.h"

#ifndef KESTRANE_CLI_PATH
// The build can define this path; the guard lets that definition win, and --cli replaces either at
// run time.
#define KESTRANE_CLI_PATH ""
#endif
#ifndef KESTRANE_PEAK_RSS_PATH
// This path has no option of its own. AddMemoryFigures, RunBatch and AddLineScaleFigures use it
// straight from the macro.
#define KESTRANE_PEAK_RSS_PATH ""
#endif
#ifndef KESTRANE_TOOLKIT_PATH
#define KESTRANE_TOOLKIT_PATH ""
#endif
#ifndef KESTRANE_WINDOW_BENCH_PATH
#define KESTRANE_WINDOW_BENCH_PATH ""
#endif
#ifndef KESTRANE_INSTRUCTIONS_BENCH_PATH
#define KESTRANE_INSTRUCTIONS_BENCH_PATH ""
#endif

namespace kestrane::bench {
namespace {

// The paths start from the build's macros. TakeOwnOptions can change smoke, cli, toolkit and
// vmResults; windowBench and instructionsBench have no flag, so only the build sets them.
struct Options {
    bool smoke = false;
    std::string cli = KESTRANE_CLI_PATH;
    std::string toolkit = KESTRANE_TOOLKIT_PATH;
    std::string windowBench = KESTRANE_WINDOW_BENCH_PATH;
    std::string instructionsBench = KESTRANE_INSTRUCTIONS_BENCH_PATH;
    std::string vmResults;  // what scripts/vm-bench measured on the real stack
};

// One row of the table. The Add functions fill it by position, so a field inserted or moved here
// shifts the meaning of their brace lists. Value and target share the one unit.
struct Figure {
    std::string name;
    // NAN means not measured. With a target set, PrintTable shows such a row as NOT RUN and counts
    // it as missed.
    double value = NAN;
    std::string unit;
    double target = NAN;   // NAN: shown, not judged
    bool atLeast = false;  // the target is a floor rather than a ceiling
    std::string reference;
    std::string note;
};

// Keeps columns short: 250 us prints as "250 us" and 5 us as "5.00 us". The test is on the
// absolute value, so large negative differences also lose their decimals.
std::string Format(double value, const std::string& unit) {
    if (std::isnan(value)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, std::fabs(value) >= 100 ? "%.0f %s" : "%.2f %s", value, unit.c_str());
    return text;
}

// Ratio of value to target, oriented so that 1.00 or less means the target is met.
double Ratio(const Figure& figure) {
    // A ceiling of 5 with a value of 4 gives 4 / 5 = 0.80, and a floor of 0.9 with a value of 0.95
    // gives 0.9 / 0.95 = 0.95, so both are met. Without a value or a target there is nothing to
    // compare and the result is NAN.
    if (std::isnan(figure.target) || std::isnan(figure.value)) return NAN;
    return figure.atLeast ? figure.target / figure.value : figure.value / figure.target;
}

// Names the CPU, the processor count and the load in the table's heading, since the timings below
// it depend on all three.
std::string MachineLine() {
    std::string model;
    if (FILE* cpuinfo = std::fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, cpuinfo)) {
            if (std::strncmp(line, "model name", 10) == 0) {
                // The line reads "model name : text", so two characters past the colon is where
                // the text begins.
                model = std::strchr(line, ':') + 2;
                // fgets keeps the newline, which would break the heading in two. If only blanks
                // remain, find_last_not_of returns npos, npos + 1 is 0, and the whole string is
                // erased.
                model.erase(model.find_last_not_of("\n ") + 1);
                break;
            }
        }
        std::fclose(cpuinfo);
    }
    // Stays 0 if getloadavg fails to fill it.
    double load = 0;
    getloadavg(&load, 1);
    char text[256];
    std::snprintf(text, sizeof text, "%s, %ld CPUs, load average %.1f", model.c_str(), sysconf(_SC_NPROCESSORS_ONLN),
                  load);
    return text;
}

// Rows print in the order they were pushed. With judge false the values, targets and ratios still
// appear, but no verdict or count of misses does.
void PrintTable(const std::vector<Figure>& figures, bool judge) {
    std::printf("\nKestrane benchmarks (%s)\n", MachineLine().c_str());
    std::printf("%-48s %14s %12s %8s  %-6s %s\n", "figure", "value", "target", "ratio", "", "reference, same run");
    int missed = 0;
    for (const Figure& figure : figures) {
        const double ratio = Ratio(figure);
        std::string target = "-";
        if (!std::isnan(figure.target)) target = (figure.atLeast ? ">= " : "<= ") + Format(figure.target, figure.unit);
        std::string verdict;
        // A ratio of exactly 1.0 is met. A row with no target has a NAN ratio and keeps an empty
        // verdict.
        if (judge && !std::isnan(ratio)) verdict = ratio <= 1.0 ? "met" : "MISSED";
        // A missing value also gives a NAN ratio, so it needs this test of its own; otherwise a
        // judged figure that failed to run would look like one that is merely shown.
        if (judge && std::isnan(figure.value) && !std::isnan(figure.target)) verdict = "NOT RUN";
        if (verdict == "MISSED" || verdict == "NOT RUN") ++missed;
        char ratioText[32] = "-";
        if (!std::isnan(ratio)) std::snprintf(ratioText, sizeof ratioText, "%.2f", ratio);
        std::printf("%-48s %14s %12s %8s  %-6s %s%s%s\n", figure.name.c_str(),
                    Format(figure.value, figure.unit).c_str(), target.c_str(), ratioText, verdict.c_str(),
                    figure.reference.c_str(), figure.note.empty() ? "" : "  ", figure.note.c_str());
    }
    // The count is only printed. The exit status of main comes from the benchmarks' errors, not
    // from missed targets.
    if (judge) std::printf("%d target(s) missed\n", missed);
}

// ---- in-process benchmarks -------------------------------------------------------

class CollectingReporter final : public benchmark::ConsoleReporter {
public:
    // The library calls this as runs finish. It keeps the counters for AddCoreFigures, which needs
    // them after the last benchmark has ended, then hands the runs on so the usual console output
    // still appears.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) errors.push_back(run.benchmark_name() + ": " + run.error_message);
            std::map<std::string, double> counters;
            for (const auto& [name, counter] : run.counters) counters[name] = counter.value;
            // Keyed by the function's name alone, without arguments or repetition, so a later run
            // of the same function replaces the earlier one's counters.
            results[run.run_name.function_name] = counters;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // A benchmark left out by a filter, or a counter it never set, gives NAN rather than 0. The
    // NAN passes through the arithmetic of AddCoreFigures and reaches the table as a figure that
    // was not run.
    double Counter(const std::string& benchmark, const std::string& name) const {
        const auto found = results.find(benchmark);
        if (found == results.end()) return NAN;
        const auto counter = found->second.find(name);
        return counter == found->second.end() ? NAN : counter->second;
    }

    // Benchmark function name, then counter name, then value.
    std::map<std::string, std::map<std::string, double>> results;
    // One line for each run that reported an error. If there are any, main prints them after the
    // table and returns 1.
    std::vector<std::string> errors;
};

// Builds the text of the reference column: 1234 ns becomes "bare loop 1.23 us".
std::string Micro(double nanoseconds, const char* what = "bare loop") {
    char text[96];
    std::snprintf(text, sizeof text, "%s %.2f us", what, nanoseconds / 1000);
    return text;
}

// Turns the in-process counters into rows. The benchmark and counter names must match those the
// benchmarks register, since a mismatch shows up only as NAN.
void AddCoreFigures(const CollectingReporter& results, std::vector<Figure>& figures) {
    // Both counters come from one run of one benchmark, so the machine's state weighs on the
    // measurement and its reference alike.
    const double core = results.Counter("BM_CommandHostCost", "measured_ns");
    const double bare = results.Counter("BM_CommandHostCost", "reference_ns");
    figures.push_back({"1. command: host cost of a Read Status", core / 1000, "us", 5.0, false, Micro(bare),
                       "(2% of a 250 us exchange)"});
    // Shown, not judged: a tenth of a microsecond moves with the machine's
    // load by more than the margin; the instruction count below is judged.
    figures.push_back({"1. command: core over the bare loop", core / bare, "x", NAN, false, Micro(bare), ""});
    const double block = results.Counter("BM_DownloadHostCostPerBlock", "measured_ns");
    figures.push_back({"2. download 4 MiB .bit: host CPU per block", block / 1000, "us", 10.0, false,
                       Micro(results.Counter("BM_DownloadHostCostPerBlock", "reference_ns")), ""});
    const double chunk = results.Counter("BM_BootImageHostCostPerChunk", "measured_ns");
    figures.push_back({"3. boot image 512 KiB: host CPU per chunk", chunk / 1000, "us", 10.0, false,
                       Micro(results.Counter("BM_BootImageHostCostPerChunk", "reference_ns")), ""});
    // The counter is in nanoseconds, so 1e6 gives milliseconds here, while the reference text
    // stays in microseconds. The 5 ms ceiling leaves about 78 us for each of the 64 units.
    const double scan = results.Counter("BM_Scan64Units", "measured_ns");
    figures.push_back({"4. scan of 64 units", scan / 1e6, "ms", 5.0, false,
                       Micro(results.Counter("BM_Scan64Units", "reference_ns"), "enumerate+open"), ""});
}

// The program's path as the shell finds it, or empty.
std::string FoundOnPath(const std::string& program) {
    // With PATH unset, the two usual system folders are searched instead.
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    // Walks the colon-separated list. For "/usr/bin:/bin" the pieces are [0, 8) and [9, 13); start
    // then becomes 14, past the size of 13, and the loop ends.
    for (std::size_t start = 0; start <= folders.size();) {
        // After the last colon find returns npos; min brings it back to the string's end, so the
        // last folder is searched too.
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / program;
        // Empty entries, such as those from "::", are skipped. The first executable match wins,
        // which keeps the order of PATH.
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

// The instructions `side` takes for `count` exchanges, counted by callgrind;
// NAN where valgrind is missing or the run failed.
double CountedInstructions(const Options& options, const std::string& side, long count) {
    // Callgrind runs the helper program as its child and leaves the count in a file, which is then
    // read back. A count repeats far better than a time on a loaded machine.
    const std::string valgrind = FoundOnPath("valgrind");
    if (valgrind.empty()) return NAN;
    ScratchFolder folder("callgrind");
    const std::string out = (folder.Path() / "callgrind.out").string();
    // With --instr-atstart=no callgrind counts nothing until the program itself switches counting
    // on, which keeps process start-up out of the total. The explicit output name places the file
    // in the scratch folder, where the code below can find it.
    const ChildRun run = RunChild({valgrind, "--tool=callgrind", "--instr-atstart=no", "--callgrind-out-file=" + out,
                                   options.instructionsBench, side, std::to_string(count)});
    if (run.exitStatus != 0) return NAN;
    std::FILE* file = std::fopen(out.c_str(), "r");
    if (file == nullptr) return NAN;
    double total = NAN;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        // "totals: " is eight characters, and strtod reads the first number after it. If no such
        // line turns up, total stays NAN.
        if (std::strncmp(line, "totals: ", 8) == 0) total = std::strtod(line + 8, nullptr);
    }
    std::fclose(file);
    return total;
}

// The core's own instructions per exchange, over the bare loop's: judged as
// a count, since the bare loop's own count is mostly the simulated unit's
// and a ratio over it says more about the simulator than about the core.
// An allocation or a second pass over the report per exchange crosses it.
void AddInstructionFigures(const Options& options, std::vector<Figure>& figures) {
    const std::string name = "1. command: core's instructions over the bare loop";
    if (options.instructionsBench.empty()) {
        // The row is still pushed, so a build without the helper shows the figure as missing
        // instead of dropping it silently.
        figures.push_back({name, NAN, "instr", 100, false, "", "(not built)"});
        return;
    }
    // Both sides must use the same count, as each total is divided by it to give instructions per
    // exchange. Fewer exchanges keep the smoke run short, since callgrind slows a program greatly.
    const long count = options.smoke ? 200 : 5000;
    const double core = CountedInstructions(options, "core", count) / static_cast<double>(count);
    const double bare = CountedInstructions(options, "bare", count) / static_cast<double>(count);
    char reference[96];
    std::snprintf(reference, sizeof reference, "bare loop %.0f instructions", bare);
    char note[96];
    std::snprintf(note, sizeof note, "(callgrind; %.3f x)", core / bare);
    // Replaces the note built just above, which would otherwise show "nan x".
    if (std::isnan(core) || std::isnan(bare)) std::snprintf(note, sizeof note, "(valgrind missing or the run failed)");
    // The limit applies to the difference, not the ratio: 5,080 instructions against a bare 5,000
    // gives 80, within the 100 allowed, though the ratio is only 1.016.
    figures.push_back({name, core - bare, "instr", 100, false, reference, note});
}

// ---- whole programs -------------------------------------------------------------

double Milliseconds(std::chrono::microseconds time) { return static_cast<double>(time.count()) / 1000; }

// Shared by the wall-clock and window figures, so both download a .bit of the same size in a full
// run.
constexpr std::uint64_t kDownloadWallClockBytes = 4u * 1024 * 1024;
// A parameter file every check passes: a name, and the phone volume that
// must be at least 1.
constexpr const char* kBenchParameters = "[Parameters]\r\nDevice #1=Bench\r\nPhone Volumn=64\r\n";

// The .img beside it, so the set is whole and the download succeeds.
constexpr std::uint64_t kSmallImgBytes = 4096;

// The largest .bit that fits above 0x200100: its erase must end at flash block 255.
constexpr std::uint64_t kLargestBitFile = 223ull * 64 * 1024 - 1;

// Tests that the tool's memory does not grow with the file. Each size is downloaded by a fresh
// process under the peak-RSS program, and the larger sizes are judged by how much they need beyond
// the 1 MiB file.
void AddMemoryFigures(const Options& options, std::vector<Figure>& figures) {
    ScratchFolder folder("memory");
    struct Size {
        std::string label;
        std::uint64_t bytes;
        // Zero means no download of this size has succeeded yet. toolMiB turns that into NAN.
        long peakKiB = 0;
        std::string path;
    };
    std::vector<Size> sizes{
        {"1 MiB", 1u << 20, 0, ""}, {"4 MiB", 4u << 20, 0, ""}, {"13.9 MiB", kLargestBitFile, 0, ""}};
    // Only the 1 MiB size remains in a smoke run, so it yields the base row and no growth rows.
    if (options.smoke) sizes.resize(1);
    for (Size& size : sizes) size.path = folder.WriteFile("file-" + std::to_string(size.bytes) + ".bit", size.bytes);
    const int rounds = options.smoke ? 1 : 2;
    for (int round = 0; round < rounds; ++round) {
        for (Size& size : sizes) {
            const ChildRun run =
                RunChild({KESTRANE_PEAK_RSS_PATH, options.cli, "--simulate", "1", "download", size.path});
            // Success is read from the program's closing message, not from the exit status.
            const bool downloaded = run.output.find("End of firmware download") != std::string::npos;
            // The last occurrence is taken, so the same words earlier in the program's own output
            // are not mistaken for the measurement.
            const std::size_t mark = run.output.rfind("peak-rss-kib ");
            if (!run.error.empty() || !downloaded || mark == std::string::npos) {
                std::fprintf(stderr, "download of %s did not run: %s\n", size.label.c_str(),
                             run.error.empty() ? run.output.c_str() : run.error.c_str());
                continue;
            }
            // Peak memory hardly varies between runs; the lower one has less of the allocator's slack.
            const long peak = std::stol(run.output.substr(mark + 13));
            // The first success is stored as it is, because a plain min with the initial 0 would
            // keep 0 for ever.
            size.peakKiB = size.peakKiB == 0 ? peak : std::min(size.peakKiB, peak);
        }
    }
    // The simulated unit's flash fills block by block as the file goes in; that
    // memory is the unit's, not the tool's, and is taken out of the figure.
    auto simulatedFlashMiB = [](const Size& size) {
        // Uses the same plan that decides which blocks a download erases, so the estimate counts
        // whole blocks rather than the file's bytes. Without a plan it is NAN, which carries into
        // the figures.
        const auto plan = PlanFirmwareFile(size.path, size.bytes, kFirmwareSetLayout.bit.flashAddress);
        return plan ? plan->eraseBlocks * double{kFlashBlockSize} / (1 << 20) : NAN;
    };
    auto toolMiB = [&](const Size& size) {
        return size.peakKiB > 0 ? static_cast<double>(size.peakKiB) / 1024.0 - simulatedFlashMiB(size) : NAN;
    };
    // This is the raw peak, with the simulated flash still inside it. It is shown for orientation
    // and has no target.
    const double base = static_cast<double>(sizes[0].peakKiB) / 1024.0;
    const std::string reference = "1 MiB file: " + Format(base, "MiB") + " peak RSS";
    figures.push_back(
        {"2. download peak RSS, 1 MiB file", base, "MiB", NAN, false, "kestrane --simulate 1 download", ""});
    // Starts at 1 because sizes[0] is the base. If the peak rises from 20.0 to 23.1 MiB while the
    // simulated flash rises from 1.0 to 4.0 MiB, the tool itself grew by 0.1 MiB, under the 0.25
    // allowed.
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        char note[96];
        std::snprintf(note, sizeof note, "(peak RSS %+.2f MiB, simulated flash %+.2f MiB)",
                      static_cast<double>(sizes[i].peakKiB - sizes[0].peakKiB) / 1024.0,
                      simulatedFlashMiB(sizes[i]) - simulatedFlashMiB(sizes[0]));
        figures.push_back({"2. download peak RSS, " + sizes[i].label + " file, over 1 MiB",
                           toolMiB(sizes[i]) - toolMiB(sizes[0]), "MiB", 0.25, false, reference, note});
    }
}

// Times the window from launch to its first line of output, with no units and with 64, beside the
// command-line program listing the same number of units.
void AddStartupFigures(const Options& options, std::vector<Figure>& figures) {
    if (options.toolkit.empty()) {
        figures.push_back({"4. window start-up to first paint", NAN, "ms", 300, false, "", "(window not built)"});
        return;
    }
    std::vector<int> unitCounts{0, 64};
    if (options.smoke) unitCounts.resize(1);
    const int rounds = options.smoke ? 1 : 3;
    for (int units : unitCounts) {
        // Both start as NAN because fmin returns the other argument when one is NAN. The first
        // good run therefore sets the value, later ones can only lower it, and failed rounds leave
        // it alone.
        double window = NAN;
        double plain = NAN;
        for (int round = 0; round < rounds; ++round) {
            // The offscreen platform lets Qt paint without a display, so this also runs on a
            // machine with no desktop.
            const ChildRun run =
                RunChild({options.toolkit, "--simulate", std::to_string(units), "--exit-after-first-paint"},
                         ChildOptions{{}, {"QT_QPA_PLATFORM=offscreen"}});
            // The time to the first line is used, not the whole run, so shutting the window down
            // is not counted. A run that ends badly is dropped even if it painted.
            if (run.firstLine && run.exitStatus == 0) window = std::fmin(window, Milliseconds(*run.firstLine));
            const ChildRun list = RunChild({options.cli, "--simulate", std::to_string(units), "list"});
            if (list.exitStatus == 0) plain = std::fmin(plain, Milliseconds(list.wall));
        }
        char reference[96];
        std::snprintf(reference, sizeof reference, "kestrane list %.0f ms", plain);
        figures.push_back({"4. window start-up to first paint, " + std::to_string(units) + " units", window, "ms", 300,
                           false, reference, "(best of " + std::to_string(rounds) + ")"});
    }
}

// Measures how well --jobs spreads a batch: the same units and files are run at each job count,
// and each time is compared with that of --jobs 1.
void AddBatchFigures(const Options& options, std::vector<Figure>& figures) {
    ScratchFolder folder("batch");
    // The three files share the stem "set" and sit in one folder. The child runs in that folder,
    // which is why the command can name just "set.img".
    folder.WriteImage("set.img", 4096);
    folder.WriteFile("set.bit", 4096);
    folder.WriteText("set.ini", kBenchParameters);
    const std::string units = options.smoke ? "2" : "16";
    std::vector<int> jobs{1, 2, 4, 8, 16};
    if (options.smoke) jobs = {1, 2};
    const int rounds = options.smoke ? 1 : 2;
    std::map<int, double> seconds;
    // Each round goes through all the job counts, so a slow spell of the machine does not fall on
    // both tries of the same count.
    for (int round = 0; round < rounds; ++round) {
        for (int n : jobs) {
            const ChildRun run = RunChild({options.cli, "--simulate", units, "--realistic-timing", "--block-pause-ms",
                                           "5", "batch", "set.img", "--jobs", std::to_string(n)},
                                          ChildOptions{folder.Path().string(), {}});
            if (run.exitStatus != 0) {
                std::fprintf(stderr, "batch --jobs %d failed (status %d)\n", n, run.exitStatus);
                continue;
            }
            const double wall = Milliseconds(run.wall) / 1000;
            // Keeps the fastest of the rounds. The entry exists only after a success, so a count
            // that failed throughout has no row at all.
            seconds[n] = seconds.count(n) ? std::min(seconds[n], wall) : wall;
        }
    }
    // Every speed-up is relative to --jobs 1, so without that time there is nothing to show.
    if (!seconds.count(1)) return;
    char reference[64];
    std::snprintf(reference, sizeof reference, "--jobs 1: %.2f s", seconds[1]);
    for (int n : jobs) {
        if (n == 1 || !seconds.count(n)) continue;
        char note[64];
        std::snprintf(note, sizeof note, "(%.2f s, best of %d)", seconds[n], rounds);
        // The floor is 80% of perfect scaling: --jobs 16 must be at least 12.8 times as fast as
        // --jobs 1. From 32 s down to 2.2 s is 14.5 times, which meets it.
        figures.push_back({"5. batch of " + units + " units, --jobs " + std::to_string(n) + ": speed-up",
                           seconds[1] / seconds[n], "x", 0.8 * n, true, reference, note});
    }
}

// ---- the real stack (scripts/vm-bench) ---------------------------------------------

// "KEY VALUE" lines as scripts/vm-test writes them from the VM's serial log.
std::map<std::string, double> ReadVmResults(const std::string& path) {
    // No path, or a file that cannot be opened, gives an empty map. The figures then show as not
    // measured instead of ending the run.
    std::map<std::string, double> values;
    FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
    if (!file) return values;
    // The width of 63 in the scan format leaves room for the terminating zero, so the two numbers
    // must change together. Reading stops at the first pair that does not parse, and a repeated
    // key keeps its last value.
    char key[64];
    double value = 0;
    while (std::fscanf(file, "%63s %lf", key, &value) == 2) values[key] = value;
    std::fclose(file);
    return values;
}

void AddRealStackFigures(const Options& options, std::vector<Figure>& figures) {
    const std::map<std::string, double> vm = ReadVmResults(options.vmResults);
    // A missing key becomes NAN, so the rows below need no separate test for each value.
    auto value = [&vm](const std::string& key) {
        const auto found = vm.find(key);
        return found == vm.end() ? NAN : found->second;
    };
    // prefix is joined to "-tool-us", "-bare-us" and "-rounds" to form the keys. count is itself a
    // key, holding how many exchanges were made; per and timed are only words for the text.
    struct Row {
        std::string name, prefix, count, per, timed;
        double target;
    };
    // Shown, not judged: under emulation each system call empties the TLB,
    // so these move with where the link happened to put the code, and from
    // one boot to the next, by more than the tool's whole share of them.
    // hidapi's own loop is what hidapi and its two handles cost before the
    // tool does anything.
    const Row rows[] = {
        {"6. real stack: hidraw command, over bare loop", "hid", "hid-commands", "command", "tool", NAN},
        {"6. real stack: hidapi's loop, over bare loop", "hidapi", "hid-commands", "command", "loop", NAN},
        {"6. real stack: libusb boot chunk, over bare loop", "boot", "boot-chunks", "chunk", "tool", NAN}};
    for (const Row& row : rows) {
        const double count = value(row.count);
        const double tool = value(row.prefix + "-tool-us");
        const double bare = value(row.prefix + "-bare-us");
        char reference[96] = "scripts/vm-bench not run";
        char note[96] = "";
        // Without a count the two texts keep their initial values, and the row says that
        // scripts/vm-bench was not run.
        if (!std::isnan(count)) {
            std::snprintf(reference, sizeof reference, "bare loop %.1f us per %s", bare / count, row.per.c_str());
            // If the key is absent this is NAN, the comparison below is false, and the text says
            // nothing of a median.
            const double rounds = value(row.prefix + "-rounds");
            char median[48] = "";
            if (rounds > 1) std::snprintf(median, sizeof median, "; the median of %.0f rounds", rounds);
            std::snprintf(note, sizeof note, "(%s %.1f us, over %.0f%s)", row.timed.c_str(), tool / count, count,
                          median);
        }
        // Both times are totals over the same number of exchanges, so their ratio needs no
        // division by count. Only the printed per-exchange times do.
        figures.push_back({row.name, tool / bare, "x", row.target, false, reference, note});
    }
}

// ---- real time ------------------------------------------------------------------

// The least a download of the set can take with realistic timing: every pause
// it must make plus the simulated unit's own time for each command, added up
// on virtual time by the same core with the same settings.
std::chrono::microseconds DownloadFloor(const std::string& setFile) {
    SimulatedRig rig(1, 0, true);
    ParameterSet controls;
    const std::unique_ptr<CodePage> codePage = std::move(*platform::OpenCodePage(platform::SystemAnsiCodePage()));
    // The set must be loaded before the download starts: this call fills controls, and
    // DownloadFirmware takes it along with the same panel.
    LoadFirmware(rig.panel, setFile, controls, *codePage);
    // A failed download gives a floor of 0. A wall time divided by it is infinite, so the judged
    // row reads as missed rather than as a good result.
    if (!DownloadFirmware(*rig.session, rig.panel, controls).Ok()) return std::chrono::microseconds{0};
    // The pacer adds up the pauses without sleeping through them, so the floor of a long download
    // is known quickly.
    return rig.pacer.Elapsed();
}

std::string Seconds(const char* what, double seconds) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %.2f s", what, seconds);
    return text;
}

// Compares the real program's time with the least time possible. What lies between them is process
// start-up, host work and sleeps that ran over.
void AddWallClockFigures(const Options& options, std::vector<Figure>& figures) {
    ScratchFolder folder("wall-clock");
    const std::uint64_t size = options.smoke ? 64u * 1024 : kDownloadWallClockBytes;
    const std::string label = options.smoke ? "64 KiB" : "4 MiB";
    folder.WriteImage("set.img", kSmallImgBytes);
    const std::string bit = folder.WriteFile("set.bit", size);
    folder.WriteText("set.ini", kBenchParameters);
    // The floor is worked out from the very file the child will download. Elapsed is in
    // microseconds, hence 1e6 for seconds.
    const double floor = static_cast<double>(DownloadFloor(bit).count()) / 1e6;
    const ChildRun run = RunChild({options.cli, "--simulate", "1", "--realistic-timing", "download", bit});
    // A failed run may end early and look fast, so its time is replaced by NAN.
    const double wall = run.exitStatus == 0 ? Milliseconds(run.wall) / 1000 : NAN;
    if (run.exitStatus != 0)
        std::fprintf(stderr, "download with realistic timing failed (status %d)\n", run.exitStatus);
    char note[64];
    std::snprintf(note, sizeof note, "(%.2f s)", wall);
    // The limit of 1.02 leaves 2% over the floor: with a floor of 50 s the program may take up to
    // 51 s.
    figures.push_back({"7. download " + label + " .bit: wall over floor", wall / floor, "x", 1.02, false,
                       Seconds("floor", floor) + " (pauses + unit's time)", note});
}

// A set that keeps 64 units busy long enough for the start-up to matter little.
constexpr std::uint64_t kScaleFileBytes = 16 * 1024;

// Both fields start as NAN, so a failed run returned as {} is ignored by fmin in AddScaleFigures.
struct BatchRun {
    double seconds = NAN;
    double peakMiB = NAN;
};

// Runs one batch under the peak-RSS program, giving time and memory from the same process. The
// folder must already hold the set, because it becomes the child's working directory.
BatchRun RunBatch(const Options& options, const ScratchFolder& folder, int units, int jobs) {
    const ChildRun run = RunChild({KESTRANE_PEAK_RSS_PATH, options.cli, "--simulate", std::to_string(units),
                                   "--realistic-timing", "batch", "set.img", "--jobs", std::to_string(jobs)},
                                  ChildOptions{folder.Path().string(), {}});
    const std::size_t mark = run.output.rfind("peak-rss-kib ");
    if (run.exitStatus != 0 || mark == std::string::npos) {
        std::fprintf(stderr, "batch of %d units, --jobs %d failed (status %d)\n", units, jobs, run.exitStatus);
        return {};
    }
    // 13 is the length of "peak-rss-kib ", so the number starts right after the marker. Dividing
    // by 1024 turns KiB into MiB.
    return {Milliseconds(run.wall) / 1000, std::stod(run.output.substr(mark + 13)) / 1024};
}

// Takes the batch to one job per unit with 64 units, and judges both how much faster it gets and
// how much memory the tool itself needs.
void AddScaleFigures(const Options& options, std::vector<Figure>& figures) {
    ScratchFolder folder("scale");
    const std::string img = folder.WriteImage("set.img", kScaleFileBytes);
    const std::string bit = folder.WriteFile("set.bit", kScaleFileBytes);
    folder.WriteText("set.ini", kBenchParameters);
    const int units = options.smoke ? 2 : 64;
    // The serial batch runs once because it is by far the longest. The parallel one is short
    // enough for start-up noise to matter, so it gets two rounds.
    const BatchRun serial = RunBatch(options, folder, units, 1);
    BatchRun parallel;
    for (int round = 0; round < (options.smoke ? 1 : 2); ++round) {
        const BatchRun run = RunBatch(options, folder, units, units);
        // Time and memory are minimised separately, so the two may come from different rounds.
        parallel.seconds = std::fmin(parallel.seconds, run.seconds);
        parallel.peakMiB = std::fmin(parallel.peakMiB, run.peakMiB);
    }
    // Each unit's flash fills the blocks it is given: both files' and the parameter block.
    const auto blocks = PlanFirmwareFile(img, kScaleFileBytes, kFirmwareSetLayout.img.flashAddress)->eraseBlocks +
                        PlanFirmwareFile(bit, kScaleFileBytes, kFirmwareSetLayout.bit.flashAddress)->eraseBlocks + 1;
    // With one erase block for each file and one for the parameters, 64 units would hold 64 x 3 =
    // 192 blocks. The double factor keeps the product and the division out of integer arithmetic.
    const double flashMiB = units * blocks * double{kFlashBlockSize} / (1 << 20);
    const std::string name = "8. batch " + std::to_string(units) + " units --jobs " + std::to_string(units);
    char note[96];
    std::snprintf(note, sizeof note, "(%.2f s)", parallel.seconds);
    // 0.9 x 64 asks for a speed-up of at least 57.6.
    figures.push_back({name + ": speed-up", serial.seconds / parallel.seconds, "x", 0.9 * units, true,
                       Seconds("--jobs 1:", serial.seconds), note});
    // The buffer can be used again because the row above already holds its own std::string copy of
    // the note.
    std::snprintf(note, sizeof note, "(peak RSS %.1f MiB, simulated flash %.1f MiB)", parallel.peakMiB, flashMiB);
    char reference[96];
    // The same flash is taken from the serial run, since every unit's flash is filled by the end
    // whatever the number of jobs.
    std::snprintf(reference, sizeof reference, "--jobs 1: %.1f MiB", serial.peakMiB - flashMiB);
    figures.push_back({name + ": tool peak memory", parallel.peakMiB - flashMiB, "MiB", 64, false, reference, note});
}

// ---- the window ---------------------------------------------------------------------

void AddWindowFigures(const Options& options, std::vector<Figure>& figures) {
    const std::string label = options.smoke ? "64 KiB" : "4 MiB";
    // The names are made before the early return, so the rows read the same whether or not the
    // window was built.
    const std::string gapName = "9. window, " + label + " download: longest freeze";
    const std::string paintName = "9. window, " + label + " download: progress paints";
    if (options.windowBench.empty()) {
        figures.push_back({gapName, NAN, "ms", 50, false, "", "(window not built)"});
        figures.push_back({paintName, NAN, "/s", 20, true, "", "(window not built)"});
        return;
    }
    ScratchFolder folder("window");
    folder.WriteImage("set.img", kSmallImgBytes);
    const std::string bit = folder.WriteFile("set.bit", options.smoke ? 64u * 1024 : kDownloadWallClockBytes);
    folder.WriteText("set.ini", kBenchParameters);
    const double floor = static_cast<double>(DownloadFloor(bit).count()) / 1e6;
    // The helper downloads the file through the window and prints its results as "name number"
    // pairs, which field picks out below.
    const ChildRun run = RunChild({options.windowBench, bit}, ChildOptions{{}, {"QT_QPA_PLATFORM=offscreen"}});
    // Finds the first "name " in the output and reads the number after it. A name that is also the
    // end of an earlier name would match there first, so new names in the helper's output must not
    // overlap.
    auto field = [&run](const std::string& name) {
        const std::size_t at = run.output.find(name + " ");
        return at == std::string::npos ? NAN : std::stod(run.output.substr(at + name.size() + 1));
    };
    if (run.exitStatus != 0) std::fprintf(stderr, "the window's download failed (status %d)\n", run.exitStatus);
    // NAN after a failure also spoils the paint rate below, which divides by it, so neither row
    // can show a figure from a broken run.
    const double seconds = run.exitStatus == 0 ? field("seconds") : NAN;
    char note[96];
    std::snprintf(note, sizeof note, "(%.0f turns in %.2f s)", field("turns"), seconds);
    const std::string reference = Seconds("download", seconds) + ", " + Seconds("floor", floor);
    figures.push_back({gapName, run.exitStatus == 0 ? field("longest-gap-ms") : NAN, "ms", 50, false, reference, note});
    // A rate, not a count, so it does not depend on the length of the download: 1,500 paints in 60
    // s are 25 a second, above the floor of 20.
    figures.push_back({paintName, field("progress-paints") / seconds, "/s", 20, true, reference, ""});
}

// The station with every unit in a port of its own against one port alone,
// in the same run: parallel jobs should not slow each other down.
void AddStationFigures(const Options& options, std::vector<Figure>& figures) {
    ScratchFolder folder("station");
    folder.WriteImage("set.img", 4096);
    folder.WriteFile("set.bit", 4096);
    folder.WriteText("set.ini", kBenchParameters);
    const int slots = options.smoke ? 2 : 16;
    const int rounds = options.smoke ? 1 : 2;
    std::map<int, ChildRun> best;
    for (int round = 0; round < rounds; ++round) {
        // Both sizes run in every round, so they meet much the same conditions on the machine.
        // Each size records to a file of its own.
        for (int units : {1, slots}) {
            const ChildRun run =
                RunChild({options.cli, "--simulate", std::to_string(units), "--realistic-timing", "station", "set.img",
                          "--once", "--idle-exit", "0", "--record", "records-" + std::to_string(units) + ".jsonl"},
                         ChildOptions{folder.Path().string(), {}});
            if (run.exitStatus != 0) {
                std::fprintf(stderr, "station with %d units failed (status %d)\n", units, run.exitStatus);
                continue;
            }
            // The whole run is kept, not just its time, so the CPU figure further down belongs to
            // the same run as the rate.
            if (!best.count(units) || run.wall < best[units].wall) best[units] = run;
        }
    }
    // Both sizes are needed for the comparison; if either failed in all its rounds, neither row is
    // added.
    if (!best.count(1) || !best.count(slots)) return;
    // One port handles one unit in the run, so a wall time of 10 s means 3600 / 10 = 360 units an
    // hour.
    const double oneRate = 3600.0 / (Milliseconds(best[1].wall) / 1000);
    const double manyRate = slots * 3600.0 / (Milliseconds(best[slots].wall) / 1000);
    char reference[96];
    std::snprintf(reference, sizeof reference, "1 port: %.0f units/h (%.2f s a unit)", oneRate,
                  Milliseconds(best[1].wall) / 1000);
    char note[64];
    std::snprintf(note, sizeof note, "(%.0f units/h, best of %d)", manyRate, rounds);
    // Perfect scaling is 1.0. With 10 s for one port and 10.5 s for sixteen, the rates are 360 and
    // 5,486 units an hour, and 5,486 / (16 x 360) is 0.95, above the floor of 0.9.
    figures.push_back(
        {"10. station, " + std::to_string(slots) + " ports: units/h over " + std::to_string(slots) + " x one port",
         manyRate / (slots * oneRate), "x", 0.9, true, reference, note});
    // CPU time of the whole process divided by its units, so the start-up cost is shared among 16
    // here but borne by a single unit in the reference.
    figures.push_back(
        {"10. station: CPU per unit, " + std::to_string(slots) + " ports", Milliseconds(best[slots].cpu) / slots, "ms",
         NAN, false, "1 port: " + Format(Milliseconds(best[1].cpu), "ms") + " CPU", "(whole program, user + system)"});
}

#ifdef KESTRANE_BENCH_LINE
// The line at a shift's or a year's records: 100k in the smoke run, 1M
// (400k of them in the last 8 hours) in the full one.
void AddLineScaleFigures(const Options& options, std::vector<Figure>& figures) {
    // The 0.4 passed below is the recent share of the records, so the smoke run has 40k of its
    // 100k there.
    const int records = options.smoke ? 100'000 : 1'000'000;
    std::string error;
    // error is filled by the call. It is printed after the loop, so figures returned alongside an
    // error still reach the table. All of them are judged as ceilings.
    for (const LineScaleFigure& figure : MeasureLineAtScale(records, 0.4, options.cli, KESTRANE_PEAK_RSS_PATH, error)) {
        figures.push_back({figure.name, figure.value, figure.unit, figure.target, false, figure.reference, ""});
    }
    if (!error.empty()) std::fprintf(stderr, "the line at scale: %s\n", error.c_str());
}

// Twenty stations storing at once over a link of 1 ms each way: the line's
// records a second, and whether every station still beat meanwhile.
void AddLineUnderLoadFigures(const Options& options, std::vector<Figure>& figures) {
    // In a full run this is 20 x 2,000 = 40,000 records, about 20 s of storing at the required
    // 2,000 a second.
    const LineUnderLoad measured = MeasureStationsStoringAtOnce(20, options.smoke ? 100 : 2000, 1);
    if (!measured.error.empty()) std::fprintf(stderr, "the line under load: %s\n", measured.error.c_str());
    const std::string at = "(20 stations, " + std::string(options.smoke ? "100" : "2,000") +
                           " records each, a proxy adding 1 ms each way)";
    // The rate is withheld after an error, since a part of the records over a part of the time is
    // no fair figure.
    figures.push_back({"12. line: 20 stations storing at once",
                       measured.error.empty() ? measured.recordsPerSecond : NAN, "/s", 2000, true,
                       "records stored a second", at});
    figures.push_back({"12. line: oldest heartbeat while they store", measured.oldestHeartbeatSeconds, "s", 10, false,
                       "every station's, read each 100 ms", at});
}

// The line's database: how fast records go into one local server, and what
// sending them costs a station against the same station without it.
void AddLineFigures(const Options& options, std::vector<Figure>& figures) {
    const int slots = options.smoke ? 2 : 16;
    const std::string storeName = "11. line database: records stored";
    const std::string stationName =
        "11. station, " + std::to_string(slots) + " ports: units/h with --record-db over without";
    // Must live to the end of the function: the station runs below connect to this server through
    // its Conninfo.
    LineDatabase database;
    // With no database neither measurement can run, so one row reports it and the function leaves
    // before the station runs.
    if (!database.Error().empty()) {
        std::fprintf(stderr, "the line's database: %s\n", database.Error().c_str());
        figures.push_back({storeName, NAN, "/s", 140, true, "", "(no database)"});
        return;
    }
    // The full run sends 20,000 records in 100 batches. The floor of 140 a second is ten times the
    // 14 a second that a line of 50 stations sends.
    const int records = options.smoke ? 200 : 20000;
    // Fifty stations at a thousand units an hour each send about 14 a second.
    figures.push_back({storeName, database.SendRecords(records), "/s", 140, true, "a line of 50 stations: 14/s",
                       "(" + std::to_string(records) + " records, batches of 200)"});

    ScratchFolder folder("line");
    folder.WriteImage("set.img", 4096);
    folder.WriteFile("set.bit", 4096);
    folder.WriteText("set.ini", kBenchParameters);
    // The station's own figure, from its start to its last unit's end: a
    // run of a few seconds would otherwise weigh the database's connection
    // and the last records' sending at the end as if a shift paid them per unit.
    const auto stationRate = [](const std::string& output) -> double {
        // Takes the last "units/hour " in the output, so a running figure printed earlier does not
        // count. The 11 used below is the length of that label.
        const std::size_t at = output.rfind("units/hour ");
        if (at == std::string::npos) return NAN;
        const char* digits = output.c_str() + at + 11;
        // atof gives 0 for text that is no number, which would pass as a real rate. Checking for a
        // digit first turns that case into NAN.
        return std::isdigit(static_cast<unsigned char>(*digits)) ? std::atof(digits) : NAN;
    };
    std::map<bool, double> best;  // units an hour, with the database and without
    for (int round = 0; round < (options.smoke ? 1 : 3); ++round) {
        // The runs without and with the database alternate, so a change in the machine's load
        // touches both sides. Each run has its own record file and does not add to an earlier
        // one's.
        for (const bool withDatabase : {false, true}) {
            std::vector<std::string> arguments = {
                options.cli,
                "--simulate",
                std::to_string(slots),
                "--realistic-timing",
                "station",
                "set.img",
                "--once",
                "--idle-exit",
                "0",
                "--record",
                "records-" + std::to_string(round) + (withDatabase ? "-db" : "") + ".jsonl"};
            if (withDatabase) arguments.insert(arguments.end(), {"--record-db", database.Conninfo()});
            const ChildRun run = RunChild(arguments, ChildOptions{folder.Path().string(), {}});
            const double rate = stationRate(run.output);
            // A run that exits cleanly but prints no rate is as useless as a failed one, so both
            // are reported and dropped.
            if (run.exitStatus != 0 || std::isnan(rate)) {
                std::fprintf(stderr, "station%s failed (status %d)\n", withDatabase ? " with --record-db" : "",
                             run.exitStatus);
                continue;
            }
            // This keeps the highest value, where the other benchmarks keep the lowest, because it
            // compares rates and not times.
            if (!best.count(withDatabase) || rate > best[withDatabase]) best[withDatabase] = rate;
        }
    }
    if (!best.count(false) || !best.count(true)) {
        figures.push_back({stationName, NAN, "x", 0.98, true, "", "(a station run failed)"});
        return;
    }
    char reference[96];
    std::snprintf(reference, sizeof reference, "without: %.0f units/h", best[false]);
    char note[64];
    std::snprintf(note, sizeof note, "(%.0f units/h, best of %d)", best[true], options.smoke ? 1 : 3);
    // The floor of 0.98 lets the database cost a station 2% at most: from 5,500 units an hour
    // without it, down to 5,390 with it.
    figures.push_back({stationName, best[true] / best[false], "x", 0.98, true, reference, note});
}
#endif

// Takes this program's flags out of argv before the benchmark library sees them, since main stops
// on any flag the library does not know.
Options TakeOwnOptions(int& argc, char** argv) {
    Options options;
    // Starts at 1 so that argv[0], the program's name, stays in place.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--smoke") {
            options.smoke = true;
        } else if ((argument == "--cli" || argument == "--toolkit") && i + 1 < argc) {
            (argument == "--cli" ? options.cli : options.toolkit) = argv[++i];
        } else if (argument == "--vm-results" && i + 1 < argc) {
            options.vmResults = argv[++i];
        } else {
            // Moves the arguments to keep towards the front. kept never passes i, so nothing
            // unread is overwritten. A flag of ours that comes last without its value also lands
            // here, and main then reports it as unrecognised.
            argv[kept++] = argv[i];
        }
    }
    // The caller's argc shrinks to the arguments that were kept; what lies beyond it in argv is
    // stale.
    argc = kept;
    return options;
}

}  // namespace
}  // namespace kestrane::bench

int main(int argc, char** argv) {
    using namespace kestrane::bench;
    const Options options = TakeOwnOptions(argc, argv);
    // The library wants a writable char** and one flag may be added, so the arguments are copied
    // into strings owned here.
    std::vector<std::string> arguments(argv, argv + argc);
    if (options.smoke) arguments.push_back("--benchmark_min_time=0");
    // These point into the strings above, so arguments must not grow after this loop or the
    // pointers would dangle.
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    int count = static_cast<int>(pointers.size());
    // The library removes the flags it knows from the array and lowers count; whatever is left is
    // unrecognised and ends the program with status 2.
    benchmark::Initialize(&count, pointers.data());
    if (benchmark::ReportUnrecognizedArguments(count, pointers.data())) return 2;

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::vector<Figure> figures;
    // Reads the counters the reporter gathered, so it has to come after the benchmarks have run.
    AddCoreFigures(reporter, figures);
    AddInstructionFigures(options, figures);
    // Without the program only the in-process, instruction and real-stack figures are left. The
    // skipped ones get no rows, so they are not counted as missed.
    if (options.cli.empty()) {
        std::fprintf(stderr, "no kestrane program given (--cli PATH): whole-program figures skipped\n");
    } else {
        AddMemoryFigures(options, figures);
        AddStartupFigures(options, figures);
        AddBatchFigures(options, figures);
        AddStationFigures(options, figures);
#ifdef KESTRANE_BENCH_LINE
        AddLineFigures(options, figures);
        AddLineScaleFigures(options, figures);
        AddLineUnderLoadFigures(options, figures);
#endif
    }
    // Outside the test for the program because it only reads a results file and starts nothing.
    AddRealStackFigures(options, figures);
    if (!options.cli.empty()) {
        AddWallClockFigures(options, figures);
        AddScaleFigures(options, figures);
        AddWindowFigures(options, figures);
    }
    // A smoke run is too short for its figures to mean much, so it prints them without verdicts.
    PrintTable(figures, !options.smoke);
    for (const std::string& error : reporter.errors) std::fprintf(stderr, "error: %s\n", error.c_str());
    // Only errors from the in-process benchmarks make the status 1. A failed child process shows
    // up on stderr and in the table but does not change it.
    return reporter.errors.empty() ? 0 : 1;
}
