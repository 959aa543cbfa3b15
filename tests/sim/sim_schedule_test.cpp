/*
 * Feeds small plug and unplug schedules to CheckPlugSchedule and compares the verdict with an
 * expected refusal. Steps turns the texts into one list, and two ports are occupied from the
 * start.
 */
#include <gtest/gtest.h>

#include "sim/sim_hotplug.h"

namespace kestrane::sim {
namespace {

// Plugs come before unplugs whatever their times, so the checker has to go by time: a plug at 30
// listed ahead of the unplug at 20 is still accepted. The texts must parse, since the results are
// dereferenced unchecked.
std::vector<PlugStep> Steps(const std::vector<std::string>& plugs, const std::vector<std::string>& unplugs) {
    std::vector<PlugStep> steps;
    for (const std::string& text : plugs) steps.push_back(*ParsePlugStep(text));
    for (const std::string& text : unplugs) steps.push_back(*ParseUnplugStep(text));
    return steps;
}

TEST(PlugSchedule, OnlyStepsAHandCouldMakeAreTaken) {
    const std::vector<std::string> taken = {"2-1", "1-1"};
    // A plug without a port lands on 3-1 here. Pulling from an empty port is accepted if a board
    // was in it earlier.
    const struct {
        std::vector<std::string> plugs;
        std::vector<std::string> unplugs;
        const char* refusal;  // empty: taken as it is
    } cases[] = {
        {{"20:unit@2-1"}, {}, "port 2-1 is taken at 20 ms"},
        {{"20:boot@1-1"}, {}, "port 1-1 is taken at 20 ms"},
        {{}, {"20@1-7"}, "port 1-7 never has a board in it"},
        {{"30:unit@1-7"}, {"20@1-7"}, "port 1-7 never has a board in it"},
        {{"20:unit@1-7", "40:unit@1-7"}, {}, "port 1-7 is taken at 40 ms"},
        {{"20:unit", "30:unit@3-1"}, {}, "port 3-1 is taken at 30 ms"},
        {{"30:unit=NEW@2-1"}, {"20@2-1"}, ""},
        {{"20:unit@1-7"}, {"30@1-7", "50@1-7"}, ""},
        {{"20:unit"}, {"30@3-1"}, ""},
        {{"20:unit@2-2"}, {"10@2-1"}, ""},
    };
    for (const auto& c : cases) {
        const Result<void> checked = CheckPlugSchedule(Steps(c.plugs, c.unplugs), taken);
        if (std::string(c.refusal).empty()) {
            EXPECT_TRUE(checked) << checked.Failure().message;
        } else {
            ASSERT_FALSE(checked) << c.refusal;
            EXPECT_NE(checked.Failure().message.find(c.refusal), std::string::npos) << checked.Failure().message;
        }
    }
}

}  // namespace
}  // namespace kestrane::sim
