/*
 * Checks the packaged udev rule as text, without loading it into udev. RuleLines drops blank lines
 * and comments, Value picks one match key out of a rule, and the results are compared with a fixed
 * set of subsystem and ID pairs. The last test runs the command-line program and expects it to
 * print the same file byte for byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_runner.h"

namespace kestrane::reliability {
namespace {

const std::filesystem::path kRulePath = std::filesystem::path(KESTRANE_SOURCE_DIR) / "packaging/udev/70-kestrane.rules";

// Each remaining line counts as one rule and continuation lines are not joined, so a rule has to
// stay on one line.
std::vector<std::string> RuleLines(const std::string& text) {
    std::vector<std::string> rules;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        rules.push_back(line);
    }
    return rules;
}

// The key is spliced into a regular expression, so callers escape its braces, and ATTRS? accepts
// both ATTR and ATTRS. Only a == match counts; a missing key gives an empty string.
std::string Value(const std::string& rule, const std::string& key) {
    const std::regex pattern(key + R"(\s*==\s*"([^"]*)\")");
    std::smatch match;
    return std::regex_search(rule, match, pattern) ? match[1].str() : std::string();
}

// uaccess must be tagged before the seat rules apply it.
TEST(UdevRule, SortsBeforeTheSeatRules) {
    EXPECT_LT(kRulePath.filename().string(), std::string("73-seat-late.rules"));
    EXPECT_TRUE(std::filesystem::is_regular_file(kRulePath));
}

TEST(UdevRule, MatchesOnlyTheUnitsAndGrantsNoWorldWrite) {
    const std::string text = testing::ReadBytes(kRulePath);
    const std::vector<std::string> rules = RuleLines(text);
    ASSERT_FALSE(rules.empty());
    const std::set<std::pair<std::string, std::string>> expected{
        {"hidraw", "04b4:00f8"}, {"hidraw", "04b4:00f9"}, {"usb", "04b4:00f3"}};
    std::set<std::pair<std::string, std::string>> matched;
    for (const std::string& rule : rules) {
        SCOPED_TRACE(rule);
        const std::string subsystem = Value(rule, "SUBSYSTEM");
        std::string vendor = Value(rule, R"(ATTRS?\{idVendor\})");
        std::string product = Value(rule, R"(ATTRS?\{idProduct\})");
        EXPECT_FALSE(vendor.empty() || product.empty()) << "a rule without both IDs matches other devices";
        EXPECT_NE(rule.find(R"(TAG+="uaccess")"), std::string::npos);
        // Any MODE given must not let every user write.
        std::smatch mode;
        if (std::regex_search(rule, mode, std::regex(R"(MODE\s*:?=\s*"([0-7]+)\")"))) {
            // The digits are read as octal and tested for the write bit of other users: 0666
            // leaves 2 and fails, 0660 leaves 0 and passes.
            EXPECT_EQ(std::stoi(mode[1].str(), nullptr, 8) & 02, 0) << "world-writable mode";
        }
        EXPECT_EQ(rule.find("GROUP"), std::string::npos) << "access goes through uaccess, not a group";
        matched.insert({subsystem, vendor + ":" + product});
    }
    EXPECT_EQ(matched, expected);
    // The set folds duplicates together, so equal sizes show that no two rules matched the same
    // pair.
    EXPECT_EQ(matched.size(), rules.size()) << "each unit matched once";
}

// Installing the rule must not need the source tree.
TEST(UdevRule, TheCliPrintsTheRuleItWasBuiltWith) {
    testing::ScratchFolder folder;
    const testing::CliRun run = testing::RunCli({"udev-rules"}, folder.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, testing::ReadBytes(kRulePath));
    EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace kestrane::reliability
