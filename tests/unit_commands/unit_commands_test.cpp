#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit_commands/unit_commands.h"
#include "support/simulated_session.h"

namespace kestrane {
namespace {

using testing::CommandReport;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingSink;

class RegisterCommandsTest : public ::testing::Test {
protected:
    void Attach(int units, const char* fault = nullptr) {
        sim = std::make_unique<testing::SimulatedSession>(
            units, fault != nullptr ? std::vector<std::string>{fault} : std::vector<std::string>{});
        world = sim->world.get();
        session = sim->session.get();
    }
    std::vector<std::vector<std::uint8_t>> Sent() { return sim->Sent(); }

    std::unique_ptr<testing::SimulatedSession> sim;
    sim::SimWorld* world = nullptr;
    Session* session = nullptr;
    RecordingSink& Ui() { return sim->ui; }
};

struct I2cCase {
    RegisterTexts texts;
    std::vector<std::string> errors;  // empty: the register is sent
    std::array<std::uint8_t, 3> payload{};
};

class WriteI2cTest : public RegisterCommandsTest, public ::testing::WithParamInterface<I2cCase> {};

TEST_P(WriteI2cTest, SendsTheRegisterOrRefusesAtTheFirstBadEdit) {
    Attach(1);
    const I2cCase& c = GetParam();
    const Outcome outcome = WriteI2C(*session, c.texts);
    EXPECT_EQ(Ui().errors, c.errors);
    if (c.errors.empty()) {
        EXPECT_TRUE(outcome.Ok());
        EXPECT_THAT(
            Sent(),
            ElementsAre(CommandReport({0x00, 0xF0, 0x19, 0x00, 0x03, c.payload[0], c.payload[1], c.payload[2]})));
    } else {
        EXPECT_FALSE(outcome.Ok());
        EXPECT_THAT(Sent(), IsEmpty());
    }
    EXPECT_EQ(Ui().log, "");
    EXPECT_EQ(world->HidUnit(0).OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, WriteI2cTest,
    ::testing::Values(I2cCase{{"80", "16", "200"}, {}, {0x50, 0x10, 0xC8}}, I2cCase{{"", "", ""}, {}, {0, 0, 0}},
                      I2cCase{{"255", "12abc", "007"}, {}, {255, 12, 7}},
                      I2cCase{{" +5", "0x10", "255"}, {}, {5, 0, 255}},
                      I2cCase{{"256", "0", "0"}, {"Chip Address can not be bigger than 255"}},
                      I2cCase{{"300", "999", "0"}, {"Chip Address can not be bigger than 255"}},
                      I2cCase{{"1", "256", "0"}, {"Register address can not be bigger than 255"}},
                      I2cCase{{"1", "2", "-1"}, {"Register value can not be bigger than 255"}},
                      I2cCase{{"1", "2", "99999999999"}, {"Register value can not be bigger than 255"}}));

TEST_F(RegisterCommandsTest, WithoutUnitOnlyTheChannelSpeaks) {
    Attach(0);
    EXPECT_FALSE(WriteI2C(*session, {"999", "999", "999"}).Ok());
    EXPECT_FALSE(Reset(*session).Ok());
    const StatusReading reading = ReadStatus(*session);
    EXPECT_FALSE(reading.outcome.Ok());
    EXPECT_THAT(Ui().errors, ElementsAre("No device found", "No device found", "No device found"));
    EXPECT_FALSE(reading.words.has_value());
}

TEST_F(RegisterCommandsTest, ResetAndReadStatusSendTheirReportAndLogNothing) {
    Attach(1);
    EXPECT_TRUE(Reset(*session).Ok());
    const StatusReading reading = ReadStatus(*session);
    EXPECT_TRUE(reading.outcome.Ok());
    EXPECT_THAT(Sent(), ElementsAre(CommandReport({0x00, 0xF0, 0xFF, 0x00, 0x00}),
                                    CommandReport({0x00, 0xF0, 0x00, 0x00, 0x00})));
    EXPECT_EQ(Ui().log, "");
    EXPECT_EQ(world->HidUnit(0).ResetCount(), 1);
    ASSERT_TRUE(reading.words.has_value());
    EXPECT_EQ(reading.words->word0, world->HidUnit(0).StatusWords().word0);
    EXPECT_EQ(reading.words->word1, 0u);
}

TEST_F(RegisterCommandsTest, FailedStatusReadLeavesNoStaleWords) {
    Attach(1, "echo-fail:2");
    const StatusReading answered = ReadStatus(*session);
    EXPECT_TRUE(answered.outcome.Ok());
    EXPECT_TRUE(answered.words.has_value());
    const StatusReading unanswered = ReadStatus(*session);
    EXPECT_FALSE(unanswered.outcome.Ok());
    EXPECT_FALSE(unanswered.words.has_value());
    EXPECT_THAT(Ui().errors, ElementsAre("Send command 0 echo back error 5"));
}

// The unit's answer is taken from echo bytes 5..12, little-endian.
TEST(StatusWordsTest, TakenFromEchoBytesFiveToTwelve) {
    struct AnsweringStream : HidStream {
        Result<void> Write(std::span<const std::uint8_t>) override { return {}; }
        HidReadResult Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds) override {
            const std::uint8_t answer[12] = {0, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0};
            std::copy(std::begin(answer), std::end(answer), buffer.begin());
            return {HidReadResult::Status::Data, 128, 0};
        }
    };
    struct OneUnit : HidBackend {
        HidEnumeration Enumerate() override { return {{{"u", 0x04B4, 0x00F8, "", ""}}, 0}; }
        Result<std::unique_ptr<HidStream>> Open(const std::string&, HidAccess) override {
            return std::make_unique<AnsweringStream>();
        }
        UnitLockAttempt LockUnit(const std::string&) override { return {}; }
    } hid;
    RecordingSink ui;
    VirtualPacer pacer;
    FixedClock clock{0};
    Session session(hid, ui, pacer, clock);
    session.devices.Add("u");
    session.devices.Select(0);
    const StatusReading reading = ReadStatus(session);
    EXPECT_TRUE(reading.outcome.Ok());
    ASSERT_TRUE(reading.words.has_value());
    EXPECT_EQ(reading.words->word0, 1u);
    EXPECT_EQ(reading.words->word1, 2u);
}

}  // namespace
}  // namespace kestrane
