#include "params/parameter_write.h"
#include "protocol/flash_layout.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/pacer.h"
#include "device/session.h"
#include "params/parameter_block.h"
#include "sim/sim_world.h"
#include "support/recording_sink.h"
#include "support/simulated_session.h"

namespace kestrane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The block stores this time as its eight lower-case hex digits, so 0x5b318200 appears in the data
// report as the text 5b318200.
constexpr std::int64_t kStampSeconds = 0x5b318200;
const char* const kSuccessLine = "\n\rParameter write to device success ... ... \n\r";
const char* const kErrorLine = "\n\rParameter write to device error ... ... \n\r";

// One simulated unit, listed and selected, and a loaded parameter file.
class WriteParametersTest : public ::testing::Test {
protected:
    // Has to run before Unit() or Sent(), which go through sim_ and would meet a null pointer
    // otherwise. It also sets the loaded flag, so a test that wants it cleared must do so
    // afterwards. Tests that ask for zero units must not call Unit().
    void StartWorld(const std::vector<sim::Fault>& faults = {}, int units = 1) {
        sim_ = std::make_unique<testing::SimulatedSession>(testing::SimulatedHardware().Units(units).Faults(faults),
                                                           testing::SimulatedSession::Listing::Listed, kStampSeconds);
        panel_.parametersLoaded = true;
    }

    sim::SimUnit& Unit() { return sim_->world->HidUnit(0); }
    std::vector<Bytes> Sent() { return sim_->Sent(); }

    // Takes the first nine bytes: five of header, then the first four of the payload. The report
    // must have at least nine, as the iterators are not checked.
    static Bytes Head(const Bytes& report) { return Bytes(report.begin(), report.begin() + 9); }

    // A set that passes every check, so tests can spoil single fields and know where a failure
    // comes from.
    static ParameterSet Controls() {
        return ParameterSet{"Front", "Side", "", "Rear", "5", "100", "200", "-20", "128", "33", "250", 1};
    }

    std::unique_ptr<testing::SimulatedSession> sim_;
    PanelState panel_;
};

TEST_F(WriteParametersTest, SuccessfulWriteSendsTheFiveReports) {
    StartWorld();
    const ParameterSet controls = Controls();
    EXPECT_TRUE(WriteParameters(*sim_->session, panel_, controls).Ok());

    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(Head(sent[0]), (Bytes{0x00, 0xF0, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Head(sent[1]), (Bytes{0x00, 0x01, 0x10, 0x00, 0x02, 0x07, 0x01, 0x00, 0x00}));
    EXPECT_EQ(Head(sent[2]), (Bytes{0x00, 0x02, 0x12, 0x00, 0x04, 0x00, 0x07, 0x00, 0x00}));
    EXPECT_EQ(Head(sent[3]), (Bytes{0x00, 0x03, 0x11, 0x01, 0x24, 0xAA, 0x55, 0xFE, 0xAE}));
    EXPECT_EQ(Head(sent[4]), (Bytes{0x00, 0x04, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    for (const Bytes& report : sent) ASSERT_EQ(report.size(), kCommandReportSize);

    // The data report carries the block at bytes 5..296 and zeros after it.
    const ParameterCheckResult expected = CheckParameters(controls, kStampSeconds);
    ASSERT_TRUE(expected.Passed());
    EXPECT_EQ(Bytes(sent[3].begin() + 5, sent[3].begin() + 297), Bytes(expected.block.begin(), expected.block.end()));
    EXPECT_EQ(Bytes(sent[3].begin() + 297, sent[3].end()), Bytes(220, 0));
    EXPECT_EQ(Bytes(sent[3].begin() + 9, sent[3].begin() + 25),
              (Bytes{0x35, 0, 0x62, 0, 0x33, 0, 0x31, 0, 0x38, 0, 0x32, 0, 0x30, 0, 0x30, 0}));
    EXPECT_EQ(panel_.parameterBlock, expected.block);

    // The unit now holds the block where the host put it, and saw nothing wrong.
    EXPECT_EQ(Unit().FlashRange(kParameterFlashAddress, kParameterBlockSize),
              Bytes(expected.block.begin(), expected.block.end()));
    EXPECT_TRUE(Unit().Violations().empty());
    EXPECT_FALSE(Unit().FlashSequenceOpen());
    EXPECT_EQ(Unit().OpenHandleCount(), 0) << "the channel is closed";

    EXPECT_EQ(sim_->ui.log, kSuccessLine);
    EXPECT_TRUE(sim_->ui.errors.empty());
}

TEST_F(WriteParametersTest, SecondWriteOverTheFirstNeedsNoErasedFlashOfItsOwn) {
    StartWorld();
    ParameterSet controls = Controls();
    controls.deviceName1 = "ABCDEF";
    ASSERT_TRUE(WriteParameters(*sim_->session, panel_, controls).Ok());
    controls.deviceName1 = "XY";
    sim_->clock.Set(kStampSeconds + 1);
    ASSERT_TRUE(WriteParameters(*sim_->session, panel_, controls).Ok());

    Bytes name(64, 0);
    name[0] = 'X';
    name[2] = 'Y';
    const Bytes flash = Unit().FlashRange(kParameterFlashAddress + block_offset::kDeviceName1, 64);
    EXPECT_EQ(flash, name);
    EXPECT_TRUE(Unit().Violations().empty());
}

TEST_F(WriteParametersTest, NoColourSelectionSendsFF) {
    StartWorld();
    ParameterSet controls = Controls();
    controls.colourSystem = -1;
    ASSERT_TRUE(WriteParameters(*sim_->session, panel_, controls).Ok());
    EXPECT_EQ(Sent().at(3).at(296), 0xFF);
}

// An empty edit reads 0, which the phone volume's label (1 ~ 128) does not allow.
TEST_F(WriteParametersTest, AnEmptyPhoneVolumeIsRefusedAndOtherEmptyEditsSendZeros) {
    StartWorld();
    ParameterSet controls;
    EXPECT_FALSE(WriteParameters(*sim_->session, panel_, controls).Ok());
    EXPECT_EQ(sim_->ui.log, "Phone volume can not smaller than 1 \r\n");
    EXPECT_TRUE(Sent().empty());

    controls.phoneVolume = "1";
    ASSERT_TRUE(WriteParameters(*sim_->session, panel_, controls).Ok());
    Bytes data = Sent().at(3);
    EXPECT_EQ(data.at(5 + block_offset::kPhoneVolume), 1);
    data.at(5 + block_offset::kPhoneVolume) = 0;
    EXPECT_EQ(Bytes(data.begin() + 25, data.begin() + 297), Bytes(272, 0));
}

TEST_F(WriteParametersTest, NotLoadedOnlyLogs) {
    StartWorld({}, 0);
    panel_.parametersLoaded = false;
    EXPECT_FALSE(WriteParameters(*sim_->session, panel_, Controls()).Ok());
    EXPECT_EQ(sim_->ui.log, "Parameters has not been loaded\r\n");
    EXPECT_TRUE(sim_->ui.errors.empty());
    EXPECT_EQ(panel_.parameterBlock, ParameterBlock{}) << "no control is read";
}

TEST_F(WriteParametersTest, FailedChecksLogTheirLinesAndSendNothing) {
    StartWorld();
    ParameterSet controls = Controls();
    controls.deviceName2 = std::string(40, 'x');
    controls.brightness = "200";
    EXPECT_FALSE(WriteParameters(*sim_->session, panel_, controls).Ok());
    EXPECT_EQ(sim_->ui.log, "Device #2 String longer than 32 charactors\r\nBrightness out of range \r\n");
    EXPECT_EQ(sim_->ui.events, (std::vector<std::string>{"log:Device #2 String longer than 32 charactors\r\n",
                                                         "log:Brightness out of range \r\n"}));
    EXPECT_TRUE(sim_->ui.errors.empty());
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Unit().OpenHandleCount(), 0);

    // Fields that passed are stored all the same; the block is not stamped.
    EXPECT_EQ(panel_.parameterBlock[block_offset::kDeviceName1], 'F');
    EXPECT_EQ(panel_.parameterBlock[block_offset::kDeviceName2], 0);
    EXPECT_EQ(panel_.parameterBlock[block_offset::kMicVolume], 200);
    EXPECT_EQ(panel_.parameterBlock[block_offset::kColourSystem], 1);
    EXPECT_EQ(panel_.parameterBlock[block_offset::kMagic], 0);
}

TEST_F(WriteParametersTest, NoUnitShowsOnlyTheOpenError) {
    StartWorld({}, 0);
    EXPECT_FALSE(WriteParameters(*sim_->session, panel_, Controls()).Ok());
    EXPECT_EQ(sim_->ui.errors, std::vector<std::string>{"No device found"});
    EXPECT_EQ(sim_->ui.log, "");
}

TEST_F(WriteParametersTest, UnpluggedUnitFailsToOpen) {
    StartWorld();
    Unit().Unplug();
    EXPECT_FALSE(WriteParameters(*sim_->session, panel_, Controls()).Ok());
    EXPECT_EQ(sim_->ui.errors, std::vector<std::string>{"Device write open error"});
    EXPECT_EQ(sim_->ui.log, "");
    EXPECT_FALSE(sim_->session->channel.IsOpen());
}

struct CommandFailure {
    const char* name;
    sim::FaultKind kind;
    int n;                        // the report (or echo) that fails
    std::size_t reportsReceived;  // what reaches the unit in all
    std::string error;            // the box
    std::string log;              // the whole log; every such failure fails the operation
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of
// CommandFailure. Without it, failures would print the parameter as raw bytes.
void PrintTo(const CommandFailure& c, std::ostream* os) { *os << c.name; }

class WriteParametersFailureTest : public WriteParametersTest, public ::testing::WithParamInterface<CommandFailure> {};

TEST_P(WriteParametersFailureTest, StopsWhereTheSequenceSays) {
    const CommandFailure& c = GetParam();
    StartWorld({sim::Fault{c.kind, c.n, 0}});
    EXPECT_FALSE(WriteParameters(*sim_->session, panel_, Controls()).Ok());
    EXPECT_EQ(sim_->ui.errors, std::vector<std::string>{c.error});
    EXPECT_EQ(sim_->ui.log, c.log);
    EXPECT_EQ(Sent().size(), c.reportsReceived);
    EXPECT_FALSE(sim_->session->channel.IsOpen());
    EXPECT_EQ(Unit().OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriteParametersFailureTest,
    ::testing::Values(
        CommandFailure{"FlashBeginWrite", sim::FaultKind::WriteFail, 1, 0, "Send command 21 error 5", ""},
        CommandFailure{"FlashBeginEcho", sim::FaultKind::EchoFail, 1, 1, "Send command 21 echo back error 5", ""},
        CommandFailure{"EraseWrite", sim::FaultKind::WriteFail, 2, 1, "Send command 16 error 5", ""},
        CommandFailure{"AddressWrite", sim::FaultKind::WriteFail, 3, 2, "Send command 18 error 5", ""},
        CommandFailure{"AddressEchoTimeout", sim::FaultKind::EchoTimeout, 3, 3, "Send command 18 echo back error 110",
                       ""},
        // A failed data command still closes the flash sequence.
        CommandFailure{"DataWrite", sim::FaultKind::WriteFail, 4, 4, "Send command 17 error 5", kErrorLine},
        CommandFailure{"DataEcho", sim::FaultKind::EchoFail, 4, 5, "Send command 17 echo back error 5", kErrorLine},
        CommandFailure{"FlashEndWrite", sim::FaultKind::WriteFail, 5, 4, "Send command 22 error 5", kSuccessLine}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(WriteParametersTest, FailedDataCommandStillSendsFlashEnd) {
    StartWorld({sim::Fault{sim::FaultKind::WriteFail, 4, 0}});
    WriteParameters(*sim_->session, panel_, Controls());
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    // The second byte is 4 and not 3: the failed data command has used up its sequence number.
    EXPECT_EQ(Head(sent[3]), (Bytes{0x00, 0x04, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // The error box comes first, then the error line, then nothing but the end's echo.
    ASSERT_GE(sim_->ui.events.size(), 2u);
    EXPECT_EQ(sim_->ui.events[0], "error:Send command 17 error 5");
    EXPECT_EQ(sim_->ui.events[1], std::string("log:") + kErrorLine);
}

TEST_F(WriteParametersTest, SuccessLineComesBeforeTheFlashEnd) {
    // The end's write fails: the success line is already in the log before its box.
    StartWorld({sim::Fault{sim::FaultKind::WriteFail, 5, 0}});
    WriteParameters(*sim_->session, panel_, Controls());
    EXPECT_EQ(sim_->ui.events,
              (std::vector<std::string>{std::string("log:") + kSuccessLine, "error:Send command 22 error 5"}));
}

}  // namespace
}  // namespace kestrane
