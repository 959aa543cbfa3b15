#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/scan.h"
#include "firmware/erase.h"
#include "sim/sim_world.h"
#include "support/recording_operator.h"

namespace kestrane {
namespace {

using ::testing::ElementsAre;
using testing::RecordingOperator;

std::vector<std::uint8_t> Report(std::initializer_list<std::uint8_t> head) {
    std::vector<std::uint8_t> report(head);
    report.resize(517, 0);
    return report;
}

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
    VirtualPacer pacer;
    FixedClock clock{0};
    RecordingOperator ui;
    sim::SimOptions options;
    options.hidUnits = c.units;
    if (c.fault != nullptr) options.faults.push_back(*sim::ParseFault(c.fault).fault);
    auto world = std::move(sim::SimWorld::Create(options, pacer).world);
    Session session(world->Hid(), ui, pacer, clock);
    session.diagnosticLine = [](std::string_view) {};
    ScanDevices(session);
    ui.log.clear();

    const Outcome outcome = Erase(session);
    EXPECT_EQ(ui.log, c.log);
    EXPECT_EQ(ui.errors, c.errors);
    EXPECT_EQ(outcome, c.errors.empty() ? Outcome::Succeeded : Outcome::Failed);
    if (c.units > 0) {
        EXPECT_EQ(world->HidUnit(0).ReceivedReports().size(), c.reports);
        EXPECT_EQ(world->HidUnit(0).OpenHandleCount(), 0);
    }
}

const std::string kErased = "\n\rErasing blocks .....\n\r\n\rEnd of erasing .....\n\r";

INSTANTIATE_TEST_SUITE_P(
    Cases, EraseTest,
    ::testing::Values(EraseCase{1, nullptr, kErased, {}, 5},
                      EraseCase{0, nullptr, "\n\rErasing failed .....\n\r", {"No device found"}, 0},
                      EraseCase{1, "echo-fail:1", "\n\rErasing failed .....\n\r", {"Send command 21 echo back error 5"}, 1},
                      // A failed block does not stop the others, and the end is still logged.
                      EraseCase{1, "write-fail:3", kErased, {"Send command 16 error 5"}, 4},
                      EraseCase{1, "echo-fail:5", kErased, {"Send command 22 echo back error 5"}, 5}));

TEST(EraseReportsTest, ThreeRegionStartsInOneSequence) {
    VirtualPacer pacer;
    FixedClock clock{0};
    RecordingOperator ui;
    sim::SimOptions options;
    options.hidUnits = 1;
    auto world = std::move(sim::SimWorld::Create(options, pacer).world);
    Session session(world->Hid(), ui, pacer, clock);
    session.diagnosticLine = [](std::string_view) {};
    ScanDevices(session);
    Erase(session);
    EXPECT_THAT(world->HidUnit(0).ReceivedReports(),
                ElementsAre(Report({0x00, 0xF0, 0x15, 0x00, 0x00}), Report({0x00, 0x01, 0x10, 0x00, 0x02, 0x00, 0x01}),
                            Report({0x00, 0x02, 0x10, 0x00, 0x02, 0x07, 0x01}),
                            Report({0x00, 0x03, 0x10, 0x00, 0x02, 0x20, 0x01}), Report({0x00, 0x04, 0x16, 0x00, 0x00})));
    EXPECT_TRUE(world->HidUnit(0).Violations().empty());
}

}  // namespace
}  // namespace kestrane
