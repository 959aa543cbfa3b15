// The user's guide (the README and its pages under docs/) is all a technician
// reads: it must name every command and option `kestrane --help` lists, and
// every `kestrane` command line in it must be one the program accepts (no
// renamed command, no option that is gone).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"

namespace kestrane::testing {
namespace {

// The guide, relative to the source tree: the README and the pages it links.
constexpr const char* kGuidePath = "README.md and docs/*.md";

std::string ReadGuide() {
    const std::filesystem::path source(KESTRANE_SOURCE_DIR);
    std::vector<std::filesystem::path> pages;
    for (const auto& entry : std::filesystem::directory_iterator(source / "docs")) {
        if (entry.path().extension() == ".md") pages.push_back(entry.path());
    }
    std::sort(pages.begin(), pages.end());
    std::string guide = ReadBytes(source / "README.md");
    for (const auto& page : pages) guide += "\n" + ReadBytes(page);
    return guide;
}

struct HelpText {
    std::map<std::string, bool> options;  // long name -> takes a value
    std::vector<std::string> subcommands;
};

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// CLI11 prints an entry as two spaces, the name (with its value type, if any)
// and, after a run of spaces, the description; a longer description moves to
// the next line, which starts with many spaces.
HelpText ParseHelp(const std::string& text) {
    HelpText help;
    std::istringstream lines(text);
    std::string line;
    std::string section;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == ':' && line[0] != ' ') {
            section = line;
            continue;
        }
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
        const std::string entry = Trimmed(line).substr(0, Trimmed(line).find("  "));
        std::istringstream tokens(entry);
        std::string name;
        std::string type;
        tokens >> name >> type;
        if (section == "Subcommands:") help.subcommands.push_back(name);
        if (section == "Options:") {
            const auto longName = name.find("--");
            if (longName != std::string::npos) help.options[name.substr(longName)] = !type.empty();
        }
    }
    return help;
}

struct CommandLine {
    std::string text;
    std::string subcommand;            // empty when the line names none
    std::vector<std::string> options;  // as written, before the subcommand and after it
    bool anyCommand = false;           // a synopsis: COMMAND stands where the subcommand goes
};

std::vector<std::string> ShellWords(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream tokens(line);
    std::string word;
    while (tokens >> word) {
        if (word == "|" || word == "&&" || word == ";" || word == "#" || word[0] == '>' || word[0] == '<') {
            words.push_back("|");
            continue;
        }
        words.push_back(word);
    }
    return words;
}

// [options], COMMAND, FILE: words that stand for what the reader fills in.
bool IsPlaceholder(const std::string& word) {
    return word[0] == '[' ||
           std::none_of(word.begin(), word.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); });
}

// Every `kestrane ...` command in the guide's fenced code blocks, read with the
// help's own table of which options take a value.
std::vector<CommandLine> GuideCommandLines(const std::string& guide, const HelpText& global) {
    std::vector<CommandLine> commands;
    std::istringstream lines(guide);
    std::string line;
    bool inCode = false;
    while (std::getline(lines, line)) {
        if (Trimmed(line).rfind("```", 0) == 0) {
            inCode = !inCode;
            continue;
        }
        if (!inCode) continue;
        const std::vector<std::string> words = ShellWords(line);
        for (std::size_t start = 0; start < words.size(); ++start) {
            if (words[start] != "kestrane" || (start > 0 && words[start - 1] != "|" && words[start - 1] != "sudo")) {
                continue;
            }
            CommandLine command{Trimmed(line), {}, {}};
            for (std::size_t i = start + 1; i < words.size() && words[i] != "|"; ++i) {
                const std::string& word = words[i];
                if (IsPlaceholder(word)) {
                    if (command.subcommand.empty() && word[0] != '[') command.anyCommand = true;
                    continue;
                }
                if (word.rfind("--", 0) == 0) {
                    const std::string name = word.substr(0, word.find('='));
                    command.options.push_back(name);
                    const auto known = global.options.find(name);
                    if (command.subcommand.empty() && known != global.options.end() && known->second &&
                        word.find('=') == std::string::npos) {
                        ++i;
                    }
                    continue;
                }
                if (command.subcommand.empty()) command.subcommand = word;
            }
            commands.push_back(command);
        }
    }
    return commands;
}

class GuideTest : public ::testing::Test {
protected:
    // The program's help is read once for the suite: it does not change between tests.
    static void SetUpTestSuite() {
        ScratchFolder scratch;
        const CliRun run = RunCli({"--help"}, scratch.Path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        global_ = ParseHelp(run.out);
        ASSERT_FALSE(global_.subcommands.empty()) << "no subcommands found in:\n" << run.out;
        for (const std::string& subcommand : global_.subcommands) {
            const CliRun sub = RunCli({subcommand, "--help"}, scratch.Path());
            ASSERT_EQ(sub.exitCode, 0) << subcommand << ": " << sub.err;
            own_[subcommand] = ParseHelp(sub.out);
            // A command of commands (records-db init, send): their options count as its own.
            for (const std::string& nested : own_[subcommand].subcommands) {
                const CliRun inner = RunCli({subcommand, nested, "--help"}, scratch.Path());
                ASSERT_EQ(inner.exitCode, 0) << subcommand << " " << nested << ": " << inner.err;
                own_[subcommand].options.merge(ParseHelp(inner.out).options);
            }
        }
    }

    void SetUp() override {
        ASSERT_FALSE(global_.subcommands.empty()) << "kestrane --help could not be read";
        guide_ = ReadGuide();
        ASSERT_FALSE(guide_.empty()) << kGuidePath << " is missing or empty";
        commands_ = GuideCommandLines(guide_, global_);
    }

    bool Mentions(const std::string& word) const {
        for (auto at = guide_.find(word); at != std::string::npos; at = guide_.find(word, at + 1)) {
            const auto after = at + word.size();
            const bool wordEnds = after == guide_.size() || !(std::isalnum(static_cast<unsigned char>(guide_[after])) ||
                                                              guide_[after] == '-' || guide_[after] == '_');
            if (wordEnds) return true;
        }
        return false;
    }

    static inline HelpText global_;
    static inline std::map<std::string, HelpText> own_;
    std::string guide_;
    std::vector<CommandLine> commands_;
};

TEST_F(GuideTest, ShowsEveryCommandOfTheHelpInACommandLine) {
    std::set<std::string> shown;
    for (const CommandLine& command : commands_) shown.insert(command.subcommand);
    for (const std::string& subcommand : global_.subcommands) {
        EXPECT_TRUE(shown.count(subcommand))
            << "`kestrane " << subcommand << "` appears in no code block of " << kGuidePath;
    }
}

TEST_F(GuideTest, NamesEveryOptionOfTheHelp) {
    for (const auto& [option, takesValue] : global_.options) {
        EXPECT_TRUE(Mentions(option)) << "global option " << option << " is not in " << kGuidePath;
    }
    for (const auto& [subcommand, help] : own_) {
        for (const auto& [option, takesValue] : help.options) {
            EXPECT_TRUE(Mentions(option)) << "option " << option << " of " << subcommand << " is not in " << kGuidePath;
        }
    }
}

TEST_F(GuideTest, EveryCommandLineUsesACommandAndOptionsTheProgramHas) {
    ASSERT_FALSE(commands_.empty());
    for (const CommandLine& command : commands_) {
        const bool help = std::count(command.options.begin(), command.options.end(), "--help") > 0;
        if (command.subcommand.empty()) {
            EXPECT_TRUE(help || command.anyCommand) << "names no command: " << command.text;
            continue;
        }
        const auto own = own_.find(command.subcommand);
#ifdef _WIN32  // the station, the line's store and view, and the udev rule are Linux's alone; the Windows build leaves them out
        const std::set<std::string> linuxOnly{"station", "records", "records-db", "line-view", "udev-rules"};
        if (own == own_.end() && linuxOnly.count(command.subcommand)) continue;
#endif
        if (own == own_.end()) {
            ADD_FAILURE() << "no command " << command.subcommand << ": " << command.text;
            continue;
        }
        for (const std::string& option : command.options) {
            EXPECT_TRUE(global_.options.count(option) || own->second.options.count(option))
                << "no option " << option << ": " << command.text;
        }
    }
}

// The parsers above decide what the checks see; a help text they misread
// would make every check pass on nothing.
TEST(GuideParsing, ReadsOptionsWithAndWithoutValuesAndSubcommands) {
    const HelpText help = ParseHelp(
        "Options:\n"
        "  -h,--help                   Print this help message and exit\n"
        "  --device TEXT Excludes: --serial\n"
        "                              Path of the unit\n"
        "  --json                      Print one JSON document\n"
        "  --sim-fault TEXT ...        Inject a fault\n"
        "\n"
        "Subcommands:\n"
        "  list                        Scan for units\n"
        "  image-check                 Check a boot image\n");
    EXPECT_EQ(help.options, (std::map<std::string, bool>{
                                {"--help", false}, {"--device", true}, {"--json", false}, {"--sim-fault", true}}));
    EXPECT_EQ(help.subcommands, (std::vector<std::string>{"list", "image-check"}));

    const std::vector<CommandLine> lines = GuideCommandLines(
        "kestrane list\n"
        "```\n"
        "kestrane --device /dev/hidraw3 --json status\n"
        "cd demo && kestrane [options] download demo.img --params my.ini   # comment\n"
        "kestrane [options] COMMAND [arguments]\n"
        "kestrane-toolkit --simulate 2\n"
        "```\n",
        help);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].subcommand, "status");
    EXPECT_EQ(lines[0].options, (std::vector<std::string>{"--device", "--json"}));
    EXPECT_EQ(lines[1].subcommand, "download");
    EXPECT_EQ(lines[1].options, (std::vector<std::string>{"--params"}));
    EXPECT_EQ(lines[2].subcommand, "");
    EXPECT_TRUE(lines[2].anyCommand);
    EXPECT_FALSE(lines[0].anyCommand);
}

}  // namespace
}  // namespace kestrane::testing
