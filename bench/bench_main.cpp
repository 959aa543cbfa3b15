// kestrane-bench: runs every benchmark and prints one table of figures, each
// beside the reference it was measured with in the same run.
//
//   kestrane-bench [--smoke] [--cli PATH] [--toolkit PATH] [benchmark flags]
//
// --smoke runs every benchmark once and judges nothing (for CI).
#include <benchmark/benchmark.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "child_process.h"
#include "device/command_codes.h"
#include "firmware/download.h"

#ifndef KESTRANE_CLI_PATH
#define KESTRANE_CLI_PATH ""
#endif
#ifndef KESTRANE_PEAK_RSS_PATH
#define KESTRANE_PEAK_RSS_PATH ""
#endif
#ifndef KESTRANE_TOOLKIT_PATH
#define KESTRANE_TOOLKIT_PATH ""
#endif

namespace kestrane::bench {
namespace {

struct Options {
    bool smoke = false;
    std::string cli = KESTRANE_CLI_PATH;
    std::string toolkit = KESTRANE_TOOLKIT_PATH;
};

struct Figure {
    std::string name;
    double value = NAN;
    std::string unit;
    double target = NAN;   // NAN: shown, not judged
    bool atLeast = false;  // the target is a floor rather than a ceiling
    std::string reference;
    std::string note;
};

std::string Format(double value, const std::string& unit) {
    if (std::isnan(value)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, std::fabs(value) >= 100 ? "%.0f %s" : "%.2f %s", value, unit.c_str());
    return text;
}

// Ratio of value to target, oriented so that 1.00 or less means the target is met.
double Ratio(const Figure& figure) {
    if (std::isnan(figure.target) || std::isnan(figure.value)) return NAN;
    return figure.atLeast ? figure.target / figure.value : figure.value / figure.target;
}

std::string MachineLine() {
    std::string model;
    if (FILE* cpuinfo = std::fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, cpuinfo)) {
            if (std::strncmp(line, "model name", 10) == 0) {
                model = std::strchr(line, ':') + 2;
                model.erase(model.find_last_not_of("\n ") + 1);
                break;
            }
        }
        std::fclose(cpuinfo);
    }
    double load = 0;
    getloadavg(&load, 1);
    char text[256];
    std::snprintf(text, sizeof text, "%s, %ld CPUs, load average %.1f", model.c_str(), sysconf(_SC_NPROCESSORS_ONLN),
                  load);
    return text;
}

void PrintTable(const std::vector<Figure>& figures, bool judge) {
    std::printf("\nKestrane benchmarks (%s)\n", MachineLine().c_str());
    std::printf("%-48s %14s %12s %8s  %-6s %s\n", "figure", "value", "target", "ratio", "", "reference, same run");
    int missed = 0;
    for (const Figure& figure : figures) {
        const double ratio = Ratio(figure);
        std::string target = "-";
        if (!std::isnan(figure.target)) target = (figure.atLeast ? ">= " : "<= ") + Format(figure.target, figure.unit);
        std::string verdict;
        if (judge && !std::isnan(ratio)) verdict = ratio <= 1.0 ? "met" : "MISSED";
        if (judge && std::isnan(figure.value) && !std::isnan(figure.target)) verdict = "NOT RUN";
        if (verdict == "MISSED" || verdict == "NOT RUN") ++missed;
        char ratioText[32] = "-";
        if (!std::isnan(ratio)) std::snprintf(ratioText, sizeof ratioText, "%.2f", ratio);
        std::printf("%-48s %14s %12s %8s  %-6s %s%s%s\n", figure.name.c_str(), Format(figure.value, figure.unit).c_str(),
                    target.c_str(), ratioText, verdict.c_str(), figure.reference.c_str(),
                    figure.note.empty() ? "" : "  ", figure.note.c_str());
    }
    if (judge) std::printf("%d target(s) missed\n", missed);
}

// ---- in-process benchmarks -------------------------------------------------------

class CollectingReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) errors.push_back(run.benchmark_name() + ": " + run.error_message);
            std::map<std::string, double> counters;
            for (const auto& [name, counter] : run.counters) counters[name] = counter.value;
            results[run.run_name.function_name] = counters;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double Counter(const std::string& benchmark, const std::string& name) const {
        const auto found = results.find(benchmark);
        if (found == results.end()) return NAN;
        const auto counter = found->second.find(name);
        return counter == found->second.end() ? NAN : counter->second;
    }

    std::map<std::string, std::map<std::string, double>> results;
    std::vector<std::string> errors;
};

std::string Micro(double nanoseconds, const char* what = "bare loop") {
    char text[96];
    std::snprintf(text, sizeof text, "%s %.2f us", what, nanoseconds / 1000);
    return text;
}

void AddCoreFigures(const CollectingReporter& results, std::vector<Figure>& figures) {
    const double core = results.Counter("BM_CommandHostCost", "measured_ns");
    const double bare = results.Counter("BM_CommandHostCost", "reference_ns");
    figures.push_back({"1. command: host cost of SendCommand", core / 1000, "us", 5.0, false, Micro(bare),
                       "(2% of a 250 us exchange)"});
    figures.push_back({"1. command: core over the bare loop", core / bare, "x", 1.05, false, Micro(bare), ""});
    const double block = results.Counter("BM_DownloadHostCostPerBlock", "measured_ns");
    figures.push_back({"2. download 4 MiB .bit: host CPU per block", block / 1000, "us", 10.0, false,
                       Micro(results.Counter("BM_DownloadHostCostPerBlock", "reference_ns")), ""});
    const double chunk = results.Counter("BM_BootImageHostCostPerChunk", "measured_ns");
    figures.push_back({"3. boot image 512 KiB: host CPU per chunk", chunk / 1000, "us", 10.0, false,
                       Micro(results.Counter("BM_BootImageHostCostPerChunk", "reference_ns")), ""});
    const double scan = results.Counter("BM_Scan64Units", "measured_ns");
    figures.push_back({"4. scan of 64 units", scan / 1e6, "ms", 5.0, false,
                       Micro(results.Counter("BM_Scan64Units", "reference_ns"), "enumerate+open"), ""});
}

// ---- whole programs -------------------------------------------------------------

double Milliseconds(std::chrono::microseconds time) { return static_cast<double>(time.count()) / 1000; }

// The largest .bit that fits above 0x200100: its erase must end at flash block 255.
constexpr std::uint64_t kLargestBitFile = 223ull * 64 * 1024 - 1;

void AddMemoryFigures(const Options& options, std::vector<Figure>& figures) {
    ScratchFolder folder("memory");
    struct Size {
        std::string label;
        std::uint64_t bytes;
        long peakKiB = 0;
        std::string path;
    };
    std::vector<Size> sizes{{"1 MiB", 1u << 20, 0, ""}, {"4 MiB", 4u << 20, 0, ""}, {"13.9 MiB", kLargestBitFile, 0, ""}};
    if (options.smoke) sizes.resize(1);
    for (Size& size : sizes) size.path = folder.WriteFile("file-" + std::to_string(size.bytes) + ".bit", size.bytes);
    const int rounds = options.smoke ? 1 : 2;
    for (int round = 0; round < rounds; ++round) {
        for (Size& size : sizes) {
            const ChildRun run =
                RunChild({KESTRANE_PEAK_RSS_PATH, options.cli, "--simulate", "1", "download", size.path});
            const bool downloaded = run.output.find("End of firmware download") != std::string::npos;
            const std::size_t mark = run.output.rfind("peak-rss-kib ");
            if (!run.error.empty() || !downloaded || mark == std::string::npos) {
                std::fprintf(stderr, "download of %s did not run: %s\n", size.label.c_str(),
                             run.error.empty() ? run.output.c_str() : run.error.c_str());
                continue;
            }
            // Peak memory hardly varies between runs; the lower one has less of the allocator's slack.
            const long peak = std::stol(run.output.substr(mark + 13));
            size.peakKiB = size.peakKiB == 0 ? peak : std::min(size.peakKiB, peak);
        }
    }
    // The simulated unit's flash fills block by block as the file goes in; that
    // memory is the unit's, not the tool's, and is taken out of the figure.
    auto simulatedFlashMiB = [](const Size& size) {
        const auto plan = PlanFirmwareFile(size.path, size.bytes, kBitFlashAddress).plan;
        return plan ? plan->eraseBlocks * double{kFlashBlockSize} / (1 << 20) : NAN;
    };
    auto toolMiB = [&](const Size& size) {
        return size.peakKiB > 0 ? size.peakKiB / 1024.0 - simulatedFlashMiB(size) : NAN;
    };
    const double base = sizes[0].peakKiB / 1024.0;
    const std::string reference = "1 MiB file: " + Format(base, "MiB") + " peak RSS";
    figures.push_back({"2. download peak RSS, 1 MiB file", base, "MiB", NAN, false, "kestrane --simulate 1 download", ""});
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        char note[96];
        std::snprintf(note, sizeof note, "(peak RSS %+.2f MiB, simulated flash %+.2f MiB)",
                      (sizes[i].peakKiB - sizes[0].peakKiB) / 1024.0,
                      simulatedFlashMiB(sizes[i]) - simulatedFlashMiB(sizes[0]));
        figures.push_back({"2. download peak RSS, " + sizes[i].label + " file, over 1 MiB",
                           toolMiB(sizes[i]) - toolMiB(sizes[0]), "MiB", 0.25, false, reference, note});
    }
}

void AddStartupFigures(const Options& options, std::vector<Figure>& figures) {
    if (options.toolkit.empty()) {
        figures.push_back({"4. window start-up to first paint", NAN, "ms", 300, false, "", "(window not built)"});
        return;
    }
    std::vector<int> unitCounts{0, 64};
    if (options.smoke) unitCounts.resize(1);
    const int rounds = options.smoke ? 1 : 3;
    for (int units : unitCounts) {
        double window = NAN;
        double plain = NAN;
        for (int round = 0; round < rounds; ++round) {
            const ChildRun run = RunChild({options.toolkit, "--simulate", std::to_string(units), "--exit-after-first-paint"},
                                          ChildOptions{{}, {"QT_QPA_PLATFORM=offscreen"}});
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

void AddBatchFigures(const Options& options, std::vector<Figure>& figures) {
    ScratchFolder folder("batch");
    folder.WriteFile("set.img", 4096);
    folder.WriteFile("set.bit", 4096);
    folder.WriteText("set.ini", "[Parameters]\r\nDevice #1=Bench\r\n");
    const std::string units = options.smoke ? "2" : "16";
    std::vector<int> jobs{1, 2, 4, 8, 16};
    if (options.smoke) jobs = {1, 2};
    const int rounds = options.smoke ? 1 : 2;
    std::map<int, double> seconds;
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
            seconds[n] = seconds.count(n) ? std::min(seconds[n], wall) : wall;
        }
    }
    if (!seconds.count(1)) return;
    char reference[64];
    std::snprintf(reference, sizeof reference, "--jobs 1: %.2f s", seconds[1]);
    for (int n : jobs) {
        if (n == 1 || !seconds.count(n)) continue;
        char note[64];
        std::snprintf(note, sizeof note, "(%.2f s, best of %d)", seconds[n], rounds);
        figures.push_back({"5. batch of " + units + " units, --jobs " + std::to_string(n) + ": speed-up",
                           seconds[1] / seconds[n], "x", 0.8 * n, true, reference, note});
    }
}

Options TakeOwnOptions(int& argc, char** argv) {
    Options options;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--smoke") {
            options.smoke = true;
        } else if ((argument == "--cli" || argument == "--toolkit") && i + 1 < argc) {
            (argument == "--cli" ? options.cli : options.toolkit) = argv[++i];
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return options;
}

}  // namespace
}  // namespace kestrane::bench

int main(int argc, char** argv) {
    using namespace kestrane::bench;
    const Options options = TakeOwnOptions(argc, argv);
    std::vector<std::string> arguments(argv, argv + argc);
    if (options.smoke) arguments.push_back("--benchmark_min_time=0");
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    int count = static_cast<int>(pointers.size());
    benchmark::Initialize(&count, pointers.data());
    if (benchmark::ReportUnrecognizedArguments(count, pointers.data())) return 2;

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::vector<Figure> figures;
    AddCoreFigures(reporter, figures);
    if (options.cli.empty()) {
        std::fprintf(stderr, "no kestrane program given (--cli PATH): whole-program figures skipped\n");
    } else {
        AddMemoryFigures(options, figures);
        AddStartupFigures(options, figures);
        AddBatchFigures(options, figures);
    }
    PrintTable(figures, !options.smoke);
    for (const std::string& error : reporter.errors) std::fprintf(stderr, "error: %s\n", error.c_str());
    return reporter.errors.empty() ? 0 : 1;
}
