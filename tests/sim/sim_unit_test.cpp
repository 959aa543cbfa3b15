/*
 * Drives simulated HID units through the same open, write and read calls a host makes, then
 * inspects the unit behind them. A TestChannel sends a report and reads its echo, after which the
 * tests look at the flash, write pointer, status words, violations and received reports. Flash
 * work has a fixed order: Begin opens a sequence, numbered commands follow from 1, and End takes
 * the next number. Further tests cover injected faults, time kept by a virtual clock, and two
 * units driven from two threads. Make builds the world and has to come first in tests that use the
 * fixture's.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "sim/sim_errors.h"
#include "sim_test_support.h"

namespace kestrane::sim::testing {
namespace {

using namespace std::chrono_literals;

// Reads four bytes, lowest first, so `at` may be at most 124. Each byte is widened before its
// shift; otherwise a top byte of 0x80 or more would be shifted as a signed int. Bytes 01 02 00 00
// give 0x0201.
std::uint32_t LittleEndianAt(const std::array<std::uint8_t, 128>& input, std::size_t at) {
    return std::uint32_t{input[at]} | (std::uint32_t{input[at + 1]} << 8) | (std::uint32_t{input[at + 2]} << 16) |
           (std::uint32_t{input[at + 3]} << 24);
}

TEST_F(SimTest, EnumeratesUnitsInPathOrderWithTheirIdentity) {
    Make(3);
    const HidEnumeration found = world->Hid().Enumerate();
    ASSERT_EQ(found.devices.size(), 3u);
    EXPECT_EQ(found.osError, 0);
    for (int i = 0; i < 3; ++i) {
        const HidDeviceInfo& info = found.devices[static_cast<std::size_t>(i)];
        EXPECT_EQ(info.path, SimUnitPath(i));
        EXPECT_EQ(info.vendorId, 0x04B4);
        EXPECT_EQ(info.productId, 0x00F8);
        EXPECT_FALSE(info.product.empty());
        EXPECT_EQ(info.serial, world->HidUnit(i).Serial());
    }
    EXPECT_NE(found.devices[0].serial, found.devices[1].serial);
    // Paths compare as text, so the number has to be padded: without the padding "9" would sort
    // after "10" and enumeration order would part from index order.
    EXPECT_LT(SimUnitPath(9), SimUnitPath(10));
    EXPECT_LT(SimUnitPath(10), SimUnitPath(99));
}

TEST_F(SimTest, OpeningAnUnknownPathFails) {
    Make(1);
    // Only unit 0 was made, so this path names no unit at all, which gives ENOENT. A unit that was
    // unplugged gives ENODEV instead.
    auto opened = world->Hid().Open("sim:unit-05", HidAccess::ReadWrite);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.Code(), ENOENT);
}

TEST_F(SimTest, EchoIsTheReportWithoutItsIdAndTheUnitLogsWhatItReceived) {
    Make(1);
    TestChannel channel(world->Hid(), SimUnitPath(0));
    ASSERT_TRUE(channel.Sent(Begin()));
    const Report report = SetAddress(1, 0x200100);
    const Exchange exchange = channel.Send(report);
    ASSERT_EQ(exchange.read.status, HidReadResult::Status::Data);
    ASSERT_EQ(exchange.read.length, 128u);
    // The echo has no report ID, so its 128 bytes are bytes 1 to 128 of the report, and an index
    // into the input is one less than the same byte's index in the report.
    EXPECT_TRUE(std::equal(exchange.input.begin(), exchange.input.end(), report.begin() + 1));

    const auto received = world->HidUnit(0).ReceivedReports();
    // Begin was received too, so the address report is the second entry.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1], report);
    EXPECT_EQ(world->HidUnit(0).WritePointer(), 0x200100u);
}

TEST_F(SimTest, NorFlashErasesToOnesAndProgrammingOnlyClearsBits) {
    Make(1);
    SimUnit& unit = world->HidUnit(0);
    TestChannel channel(world->Hid(), unit.Path());
    ASSERT_TRUE(channel.Sent(Begin()));
    // The second argument is the number of a 64 KiB block: block 7 starts at 7 * 0x10000 =
    // 0x070000, the address set next.
    ASSERT_TRUE(channel.Sent(Erase(1, 7)));
    ASSERT_TRUE(channel.Sent(SetAddress(2, 0x070000)));
    ASSERT_TRUE(channel.Sent(WriteBlock(3, 0xA5)));
    EXPECT_EQ(unit.FlashRange(0x070000, 512), std::vector<std::uint8_t>(512, 0xA5));
    EXPECT_EQ(unit.FlashRange(0x070200, 1), std::vector<std::uint8_t>{0xFF});
    // The pointer moves on by the 512 bytes written: 0x070000 + 0x200 = 0x070200.
    EXPECT_EQ(unit.WritePointer(), 0x070200u);
    EXPECT_TRUE(unit.Violations().empty());

    // 0x5A over 0xA5 asks for bits to go from 0 to 1: they stay 0.
    ASSERT_TRUE(channel.Sent(SetAddress(4, 0x070000)));
    ASSERT_TRUE(channel.Sent(WriteBlock(5, 0x5A)));
    // Programming can only clear bits, so the result is the AND of old and new: 0xA5 & 0x5A =
    // 0x00.
    EXPECT_EQ(unit.FlashRange(0x070000, 512), std::vector<std::uint8_t>(512, 0x00));
    ASSERT_EQ(unit.Violations().size(), 1u);
    EXPECT_NE(unit.Violations()[0].find("not erased"), std::string::npos) << unit.Violations()[0];
    EXPECT_NE(unit.Violations()[0].find("0x070000"), std::string::npos) << unit.Violations()[0];

    ASSERT_TRUE(channel.Sent(Erase(6, 7)));
    EXPECT_EQ(unit.FlashRange(0x070000, 0x10000), std::vector<std::uint8_t>(0x10000, 0xFF));
    // The neighbouring blocks are untouched by the erase.
    ASSERT_TRUE(channel.Sent(SetAddress(7, 0x080000)));
    // 0x080000 is the first byte after block 7. It is set to 0x00 first because an erase that ran
    // too far would turn it back to 0xFF, which could not be seen on flash still erased.
    ASSERT_TRUE(channel.Sent(WriteBlock(8, 0x00)));
    ASSERT_TRUE(channel.Sent(Erase(9, 7)));
    EXPECT_EQ(unit.FlashRange(0x080000, 1), std::vector<std::uint8_t>{0x00});
    ASSERT_TRUE(channel.Sent(End(10)));
    EXPECT_FALSE(unit.FlashSequenceOpen());
}

TEST_F(SimTest, ParameterBlockWritesExactly292Bytes) {
    Make(1);
    SimUnit& unit = world->HidUnit(0);
    TestChannel channel(world->Hid(), unit.Path());
    // 292 is 0x124, so the length byte holds only its low eight bits, 0x24. The sub-code is what
    // marks this as a parameter block.
    Report block = Command(3, CommandCode::eftWriteData, kWriteParameterBlock, 0x24);
    // The data starts at byte 5 and the fill runs to the end of the report, well past 292 bytes.
    // The 0xFF checked after the block therefore shows that the unit stopped by itself, not that
    // the data ran out.
    std::fill(block.begin() + 5, block.end(), 0x11);
    ASSERT_TRUE(channel.Sent(Begin()));
    ASSERT_TRUE(channel.Sent(Erase(1, 7)));
    ASSERT_TRUE(channel.Sent(SetAddress(2, 0x070000)));
    ASSERT_TRUE(channel.Sent(block));
    EXPECT_EQ(unit.FlashRange(0x070000, 292), std::vector<std::uint8_t>(292, 0x11));
    EXPECT_EQ(unit.FlashRange(0x070000 + 292, 1), std::vector<std::uint8_t>{0xFF});
    EXPECT_EQ(unit.WritePointer(), 0x070000u + 292u);
    EXPECT_TRUE(unit.Violations().empty());
}

TEST_F(SimTest, SequenceNumbersRollFromFifteenToZero) {
    Make(1);
    SimUnit& unit = world->HidUnit(0);
    TestChannel channel(world->Hid(), unit.Path());
    ASSERT_TRUE(channel.Sent(Begin()));
    std::uint8_t sequence = 1;
    // The twenty erases carry 1 to 15, then 0, then 1 to 4, which leaves 5 for End. The roll goes
    // to 0, not to 1.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(channel.Sent(Erase(sequence, 40)));
        sequence = static_cast<std::uint8_t>((sequence + 1) % 16);
    }
    ASSERT_TRUE(channel.Sent(End(sequence)));
    // The message is evaluated only when the check fails, so the index is not applied to an empty
    // list.
    EXPECT_TRUE(unit.Violations().empty()) << unit.Violations()[0];
}

TEST_F(SimTest, FlashBeginRestartsTheCountEvenWhenASequenceWasLeftOpen) {
    Make(1);
    SimUnit& unit = world->HidUnit(0);
    TestChannel channel(world->Hid(), unit.Path());
    ASSERT_TRUE(channel.Sent(Begin()));
    ASSERT_TRUE(channel.Sent(Erase(1, 0)));
    ASSERT_TRUE(channel.Sent(Begin()));
    // Number 1 is right only if the second Begin restarted the count; had the open sequence simply
    // gone on, 2 would be expected here.
    ASSERT_TRUE(channel.Sent(Erase(1, 0)));
    EXPECT_TRUE(unit.Violations().empty());
}

// One way to break the protocol, and the text by which the unit must report it.
struct ViolationCase {
    const char* name;
    std::vector<Report> reports;  // sent after eftFlashBegin unless `outside` is set
    bool outside;
    const char* expected;  // part of the one violation recorded
};

class ViolationTest : public SimTest, public ::testing::WithParamInterface<ViolationCase> {};

TEST_P(ViolationTest, RecordsOneViolationAndSetsStatusBit1) {
    const ViolationCase& c = GetParam();
    Make(1);
    SimUnit& unit = world->HidUnit(0);
    TestChannel channel(world->Hid(), unit.Path());
    // The cases marked `outside` need the sequence to be closed, so Begin is left out for them.
    if (!c.outside) {
        ASSERT_TRUE(channel.Sent(Begin()));
    }
    for (const Report& report : c.reports) {
        const Exchange exchange = channel.Send(report);
        EXPECT_EQ(exchange.writeError, 0);
        // Even a report the unit rejects is answered.
        EXPECT_EQ(exchange.read.status, HidReadResult::Status::Data);
    }
    const auto violations = unit.Violations();
    // Exactly one, even when more reports follow the bad one. In WrongSequenceNumber the unit gets
    // 1, 3 and 4: 3 is reported because 2 was expected, and 4 is then accepted, so the unit goes
    // on counting from the number it received.
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_NE(violations[0].find(c.expected), std::string::npos) << violations[0];
    // Bit 1 has the value 2; bit 0 is masked out because it tells whether a sequence is open,
    // which differs between the cases.
    EXPECT_EQ(unit.StatusWords().word1 & 2u, 2u);
}

// Shrinking cuts bytes off the end and growing adds zeros, so everything but the length stays that
// of a valid report. The argument is a copy.
Report Resized(Report report, std::size_t size) {
    report.resize(size);
    return report;
}
Report WithReportId(Report report, std::uint8_t id) {
    report[0] = id;
    return report;
}

// Lengths 516 and 518 lie on either side of the one accepted, 517. Address 0x01000000 is the first
// beyond 16 MiB. 0x00FFFF00 is itself valid, but a 512-byte block from there would end at
// 0x01000100, 256 bytes too far, so the write is what gets reported and not the address.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViolationTest,
    ::testing::Values(
        ViolationCase{"ShortReport", {Resized(Erase(1, 0), 516)}, false, "516 bytes"},
        ViolationCase{"LongReport", {Resized(Erase(1, 0), 518)}, false, "518 bytes"},
        ViolationCase{"ReportIdNotZero", {WithReportId(Erase(1, 0), 1)}, false, "report ID 0x01"},
        ViolationCase{
            "UnknownCode", {Command(kUnnumbered, static_cast<CommandCode>(0x42))}, false, "unknown command code 0x42"},
        ViolationCase{
            "WrongSequenceNumber", {Erase(1, 0), Erase(3, 0), Erase(4, 0)}, false, "sequence number 3, expected 2"},
        ViolationCase{"EraseOutsideSequence", {Erase(1, 0)}, true, "eftEraseBlock outside a flash sequence"},
        ViolationCase{"WriteOutsideSequence", {WriteBlock(1, 0)}, true, "eftWriteData outside a flash sequence"},
        ViolationCase{"FlashEndOutsideSequence", {End(1)}, true, "eftFlashEnd outside a flash sequence"},
        ViolationCase{"UnknownSubCode", {Command(1, CommandCode::eftWriteData, 3, 0)}, false, "sub-code 3"},
        ViolationCase{"WrongPayloadLength",
                      {Command(1, CommandCode::eftEraseBlock, 0, 3, {0, 1})},
                      false,
                      "payload length 3, expected 2"},
        ViolationCase{"UnnumberedWithSequence",
                      {Command(2, CommandCode::eftWriteI2C, 0, 3, {1, 2, 3})},
                      false,
                      "argument byte 0x02"},
        ViolationCase{"AddressBeyondFlash", {SetAddress(1, 0x01000000)}, false, "beyond the 16 MiB flash"},
        ViolationCase{"WritePastTheEnd",
                      {SetAddress(1, 0x00FFFF00), WriteBlock(2, 0x00)},
                      false,
                      "runs past the end of the flash"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SimTest, DataOutsideASequenceLeavesTheFlashAlone) {
    Make(1);
    SimUnit& unit = world->HidUnit(0);
    TestChannel channel(world->Hid(), unit.Path());
    // Sent holds although the unit rejects the command, since rejected reports are echoed too. It
    // shows that the exchange worked, not that the command was carried out.
    ASSERT_TRUE(channel.Sent(WriteBlock(1, 0x00)));
    // Flash that was never written reads as ones, so any byte of the rejected block of zeros would
    // show.
    EXPECT_EQ(unit.FlashRange(0, 512), std::vector<std::uint8_t>(512, 0xFF));
}

TEST_F(SimTest, StatusWordsCountCommandsAndShowSequenceAndViolations) {
    Make(1);
    SimUnit& unit = world->HidUnit(0);
    TestChannel channel(world->Hid(), unit.Path());
    const Report readStatus = Command(kUnnumbered, CommandCode::eftReadStatus);

    Exchange first = channel.Send(readStatus);
    ASSERT_EQ(first.read.status, HidReadResult::Status::Data);
    // The words lie at input bytes 4 and 8, where the report's data would be: first the command
    // count, then the flags.
    EXPECT_EQ(LittleEndianAt(first.input, 4), 1u);  // the read itself is a command executed
    EXPECT_EQ(LittleEndianAt(first.input, 8), 0u);
    // Apart from the status words the echo is the report.
    EXPECT_EQ(first.input[0], kUnnumbered);
    EXPECT_EQ(first.input[1], 0x00);

    ASSERT_TRUE(channel.Sent(Begin()));
    Exchange during = channel.Send(readStatus);
    // The first read, Begin and this read make three.
    EXPECT_EQ(LittleEndianAt(during.input, 4), 3u);
    EXPECT_EQ(LittleEndianAt(during.input, 8), 1u);

    ASSERT_TRUE(channel.Sent(Erase(7, 0)));  // wrong number: 1 expected
    Exchange flagged = channel.Send(readStatus);
    // 1 for the open sequence plus 2 for the violation: a wrong number does not close the
    // sequence.
    EXPECT_EQ(LittleEndianAt(flagged.input, 8), 3u);

    ASSERT_TRUE(channel.Sent(Command(kUnnumbered, CommandCode::eftReset)));
    Exchange afterReset = channel.Send(readStatus);
    // The reset sets the count back to zero and the read after it counts as one.
    EXPECT_EQ(LittleEndianAt(afterReset.input, 4), 1u);
    EXPECT_EQ(LittleEndianAt(afterReset.input, 8), 2u);  // violations stay seen; the sequence is closed
    EXPECT_EQ(unit.ResetCount(), 1);
    // Asking the unit directly is not a command, so the count stays at 1.
    EXPECT_EQ(unit.StatusWords().word0, 1u);
}

TEST_F(SimTest, I2cWritesAndImageHeaderAreKept) {
    Make(1);
    SimUnit& unit = world->HidUnit(0);
    TestChannel channel(world->Hid(), unit.Path());
    // The three data bytes are device address, register and value: register 16 of device 80
    // becomes 200. Register 17 was never written and so has no value, which is not the same as
    // holding zero.
    ASSERT_TRUE(channel.Sent(Command(kUnnumbered, CommandCode::eftWriteI2C, 0, 3, {80, 16, 200})));
    EXPECT_EQ(unit.I2cRegister(80, 16), std::optional<std::uint8_t>(200));
    EXPECT_EQ(unit.I2cRegister(80, 17), std::nullopt);
    ASSERT_TRUE(channel.Sent(Begin()));
    // The size is sent highest byte first, unlike the status words: 0x000003E8 is 1000.
    ASSERT_TRUE(channel.Sent(Command(1, CommandCode::eftWriteImageHeader, 0, 4, {0x00, 0x00, 0x03, 0xE8})));
    EXPECT_EQ(unit.ImageSize(), 1000u);
}

TEST_F(SimTest, EveryReaderGetsItsOwnCopyLikeHidraw) {
    Make(1);
    auto writer = *world->Hid().Open(SimUnitPath(0), HidAccess::Write);
    auto readerA = *world->Hid().Open(SimUnitPath(0), HidAccess::Read);
    auto readerB = *world->Hid().Open(SimUnitPath(0), HidAccess::ReadWrite);
    EXPECT_EQ(world->HidUnit(0).OpenHandleCount(), 3);
    ASSERT_TRUE(writer->Write(Begin()));
    std::array<std::uint8_t, 128> input{};
    EXPECT_EQ(readerA->Read(input, 10ms).status, HidReadResult::Status::Data);
    EXPECT_EQ(readerB->Read(input, 10ms).status, HidReadResult::Status::Data);
    // One report gives each reader one echo. This reader has taken its own, and the copy read
    // through the other handle was never its to take.
    EXPECT_EQ(readerA->Read(input, 10ms).status, HidReadResult::Status::TimedOut);
    // A handle opened for writing only cannot read, and one for reading cannot write.
    EXPECT_EQ(writer->Read(input, 10ms).error, EBADF);
    EXPECT_EQ(readerA->Write(Begin()).Code(), EBADF);
    // Destroying a handle closes it, and the unit's count of open handles has to follow for each
    // kind of access.
    readerA.reset();
    readerB.reset();
    writer.reset();
    EXPECT_EQ(world->HidUnit(0).OpenHandleCount(), 0);
}

TEST_F(SimTest, AReadWithNothingPendingWaitsTheTimeoutInVirtualTime) {
    Make(1);
    TestChannel channel(world->Hid(), SimUnitPath(0));
    std::array<std::uint8_t, 128> input{};
    const HidReadResult result = channel.reader->Read(input, 2500ms);
    EXPECT_EQ(result.status, HidReadResult::Status::TimedOut);
    // The wait is charged to the pacer's clock, so the full timeout can be compared exactly.
    EXPECT_EQ(pacer.Elapsed(), 2500ms);
}

TEST_F(SimTest, ZeroLatencyByDefaultRealisticTimingOnRequest) {
    // Builds its own clock and hardware for each call, so the two timings cannot affect each
    // other. The clock is declared first and thus destroyed last, after the hardware built on it
    // and the channel.
    const auto eraseCost = [](bool realistic) {
        VirtualPacer clock;
        const auto timed = kestrane::testing::SimulatedHardware().Units(1).RealisticTiming(realistic).Build(clock);
        TestChannel channel(timed->Hid(), SimUnitPath(0));
        channel.Sent(Begin());
        // Taken after Begin, so that only the erase is measured.
        const auto before = clock.Elapsed();
        channel.Sent(Erase(1, 3));
        return clock.Elapsed() - before;
    };
    EXPECT_EQ(eraseCost(false), 0us);
    EXPECT_GE(eraseCost(true), 10ms);
    EXPECT_LE(eraseCost(true), 100ms);
}

struct FaultCase {
    const char* name;
    FaultKind kind;
    int expectedWriteError;                // on the 2nd report
    HidReadResult::Status expectedStatus;  // of the 2nd echo read, when the write went out
    // Compared, like the status, only if the second write succeeded; the cases that fail in the
    // write leave both at placeholder values.
    int expectedReadError;
};

class HidFaultTest : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HidFaultTest, StrikesTheSecondReportOfTheNamedUnitOnly) {
    const FaultCase& c = GetParam();
    // The fault strikes the second report sent to unit 1; unit 0 has none.
    Make(2, 0, {Fault{c.kind, 2, 1}});
    const Report status = Command(kUnnumbered, CommandCode::eftReadStatus);

    TestChannel healthy(world->Hid(), SimUnitPath(0));
    // Three reports go past the second, so a fault tied to the wrong unit would show here. They
    // also come before the faulty unit's first, so a count shared by both units would make the
    // fault miss its mark.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(healthy.Sent(status));

    TestChannel faulty(world->Hid(), SimUnitPath(1));
    EXPECT_TRUE(faulty.Sent(status));
    const Exchange second = faulty.Send(status, 1000ms);
    EXPECT_EQ(second.writeError, c.expectedWriteError);
    if (second.writeError == 0) {
        EXPECT_EQ(second.read.status, c.expectedStatus);
        EXPECT_EQ(second.read.error, c.expectedReadError);
    }
    // An unplugged unit does not come back, so only the other kinds can be followed by a good
    // exchange.
    if (c.kind != FaultKind::Unplug) {
        // The fault strikes once; the channel is in step again afterwards.
        const Exchange third = faulty.Send(status);
        EXPECT_EQ(third.writeError, 0);
        EXPECT_EQ(third.read.status, HidReadResult::Status::Data);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HidFaultTest,
                         ::testing::Values(FaultCase{"WriteFail", FaultKind::WriteFail, EIO, {}, 0},
                                           FaultCase{"EchoFail", FaultKind::EchoFail, 0, HidReadResult::Status::Failed,
                                                     EIO},
                                           FaultCase{"EchoTimeout", FaultKind::EchoTimeout, 0,
                                                     HidReadResult::Status::TimedOut, kErrorTimedOut},
                                           FaultCase{"Unplug", FaultKind::Unplug, ENODEV, {}, 0}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(SimTest, AFailedWriteNeverReachesTheUnit) {
    Make(1, 0, {Fault{FaultKind::WriteFail, 1, 0}});
    TestChannel channel(world->Hid(), SimUnitPath(0));
    EXPECT_EQ(channel.Send(Begin()).writeError, EIO);
    // The write fails before delivery, so there is no trace in the log and the sequence was never
    // opened. An echo fault differs: there the command is carried out.
    EXPECT_TRUE(world->HidUnit(0).ReceivedReports().empty());
    EXPECT_FALSE(world->HidUnit(0).FlashSequenceOpen());
}

TEST_F(SimTest, AnEchoTimeoutCostsTheWholeTimeout) {
    Make(1, 0, {Fault{FaultKind::EchoTimeout, 1, 0}});
    TestChannel channel(world->Hid(), SimUnitPath(0));
    const Exchange exchange = channel.Send(Begin(), 10000ms);
    EXPECT_EQ(exchange.read.status, HidReadResult::Status::TimedOut);
    EXPECT_EQ(pacer.Elapsed(), 10000ms);
    // The unit did carry the command out; only its answer was lost.
    EXPECT_TRUE(world->HidUnit(0).FlashSequenceOpen());
}

TEST_F(SimTest, AnUnpluggedUnitIsGoneForEveryLaterCall) {
    Make(2, 0, {Fault{FaultKind::Unplug, 2, 0}});
    TestChannel channel(world->Hid(), SimUnitPath(0));
    ASSERT_TRUE(channel.Sent(Begin()));
    EXPECT_EQ(channel.Send(Erase(1, 0)).writeError, ENODEV);
    // Only Begin arrived; the erase that met the unplug is not in the log.
    EXPECT_EQ(world->HidUnit(0).ReceivedReports().size(), 1u);

    std::array<std::uint8_t, 128> input{};
    const HidReadResult read = channel.reader->Read(input, 10ms);
    EXPECT_EQ(read.status, HidReadResult::Status::Failed);
    EXPECT_EQ(read.error, ENODEV);
    EXPECT_EQ(channel.writer->Write(Begin()).Code(), ENODEV);
    auto reopened = world->Hid().Open(SimUnitPath(0), HidAccess::ReadWrite);
    EXPECT_FALSE(reopened);
    // The path is still known, so the error is that of a missing device and not the ENOENT of an
    // unknown path.
    EXPECT_EQ(reopened.Code(), ENODEV);

    const HidEnumeration found = world->Hid().Enumerate();
    ASSERT_EQ(found.devices.size(), 1u);
    // The remaining unit keeps its path; it does not move up to take the place of unit 0.
    EXPECT_EQ(found.devices[0].path, SimUnitPath(1));
}

TEST_F(SimTest, TwoThreadsOnTwoUnitsKeepEachUnitInStep) {
    Make(2);
    constexpr int kBlocks = 300;
    // Each thread opens its own channel to its own unit and shares only the world. The index also
    // picks the flash block and the fill byte, so data that reached the wrong unit would be seen.
    const auto work = [this](int index) {
        TestChannel channel(world->Hid(), SimUnitPath(index));
        channel.Sent(Begin());
        channel.Sent(Erase(1, static_cast<std::uint8_t>(index)));
        channel.Sent(SetAddress(2, static_cast<std::uint32_t>(index) << 16));
        std::uint8_t sequence = 3;
        // 300 blocks of 512 bytes are 153,600 bytes, more than the one 64 KiB block erased. The
        // rest still causes no violation, because flash never written is already all ones.
        for (int i = 0; i < kBlocks; ++i) {
            channel.Sent(WriteBlock(sequence, static_cast<std::uint8_t>(0x10 + index)));
            sequence = static_cast<std::uint8_t>((sequence + 1) % 16);
        }
        channel.Sent(End(sequence));
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    // Both threads must have finished before the units are inspected, so that the logs are
    // complete.
    first.join();
    second.join();
    for (int index = 0; index < 2; ++index) {
        SimUnit& unit = world->HidUnit(index);
        EXPECT_TRUE(unit.Violations().empty());
        // The four others are Begin, Erase, SetAddress and End, which makes 304 reports. With the
        // empty violation list this shows that none was lost, repeated or taken out of order.
        EXPECT_EQ(unit.ReceivedReports().size(), static_cast<std::size_t>(kBlocks + 4));
        EXPECT_EQ(unit.FlashRange(static_cast<std::uint32_t>(index) << 16, 512),
                  std::vector<std::uint8_t>(512, static_cast<std::uint8_t>(0x10 + index)));
    }
}

}  // namespace
}  // namespace kestrane::sim::testing
