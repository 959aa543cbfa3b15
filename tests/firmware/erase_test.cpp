/*
 * Runs Erase against a simulated unit and compares the log, the error boxes and the reports that
 * reached the unit with a table of expected outcomes. The table covers success, no unit, a failure
 * before the first block and failures later on. A second test fixes the exact bytes and order of
 * the five reports.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firmware/erase.h"
#include "support/simulated_session.h"

namespace kestrane {
namespace {

using testing::CommandReport;
using ::testing::ElementsAre;
using testing::SimulatedSession;

struct EraseCase {
    int units;
    const char* fault;
    std::string log;
    std::vector<std::string> errors;
    std::size_t reports;  // that reached the unit
};

class EraseTest : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseTest, LogsBoxesAndReports) {
    const EraseCase& c = GetParam();
    SimulatedSession sim(c.units, c.fault != nullptr ? std::vector<std::string>{c.fault} : std::vector<std::string>{});

    const Outcome outcome = Erase(*sim.session);
    EXPECT_EQ(sim.ui.log, c.log);
    EXPECT_EQ(sim.ui.errors, c.errors);
    EXPECT_EQ(outcome.Ok(), c.errors.empty());
    // With no unit simulated there is no HidUnit(0) to ask, so the report and handle checks need
    // at least one.
    if (c.units > 0) {
        EXPECT_EQ(sim.Sent().size(), c.reports);
        EXPECT_EQ(sim.world->HidUnit(0).OpenHandleCount(), 0);
    }
}

const std::string kErased = "\n\rErasing blocks .....\n\r\n\rEnd of erasing .....\n\r";

// Box texts give the command code in decimal: 21 is 0x15, 16 is 0x10 and 22 is 0x16. With
// write-fail:3 the third of five reports is lost, so four reach the unit.
INSTANTIATE_TEST_SUITE_P(
    Cases, EraseTest,
    ::testing::Values(EraseCase{1, nullptr, kErased, {}, 5},
                      EraseCase{0, nullptr, "\n\rErasing failed .....\n\r", {"No device found"}, 0},
                      EraseCase{
                          1, "echo-fail:1", "\n\rErasing failed .....\n\r", {"Send command 21 echo back error 5"}, 1},
                      // A failed block does not stop the others, and the end is still logged.
                      EraseCase{1, "write-fail:3", kErased, {"Send command 16 error 5"}, 4},
                      EraseCase{1, "echo-fail:5", kErased, {"Send command 22 echo back error 5"}, 5}));

TEST(EraseReportsTest, ThreeRegionStartsInOneSequence) {
    SimulatedSession sim(1);
    Erase(*sim.session);
    // ElementsAre fixes count and order as well: after 0xF0 the second byte runs from 1 to 4.
    EXPECT_THAT(sim.Sent(), ElementsAre(CommandReport({0x00, 0xF0, 0x15, 0x00, 0x00}),
                                        CommandReport({0x00, 0x01, 0x10, 0x00, 0x02, 0x00, 0x01}),
                                        CommandReport({0x00, 0x02, 0x10, 0x00, 0x02, 0x07, 0x01}),
                                        CommandReport({0x00, 0x03, 0x10, 0x00, 0x02, 0x20, 0x01}),
                                        CommandReport({0x00, 0x04, 0x16, 0x00, 0x00})));
    EXPECT_TRUE(sim.world->HidUnit(0).Violations().empty());
}

}  // namespace
}  // namespace kestrane
