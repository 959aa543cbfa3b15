/*
 * Checks that a recorded trace can stand in for the hardware: the same calls get the recorded
 * answers, and the first call that differs ends the replay. The helpers build trace text, Replay
 * parses it and makes a TraceReplay on the test's pacer, and the tests then open units through
 * Hid() or Usb() as a program would. Afterwards Divergence() tells the first difference and
 * Unsent() what the run left out; both are empty when the run matched the trace in full.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/pacer.h"
#include "sim/sim_errors.h"
#include "trace/trace_replay.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Hex text of an unnumbered command: 00, F0 and the code are 3 bytes, and 514 zero bytes make up
// the 517 of a full report.
std::string Report(std::uint8_t code) {
    std::string hex = "00f0" + std::string(1, "0123456789abcdef"[code >> 4]) + "0123456789abcdef"[code & 15];
    return hex + std::string(2 * 514, '0');
}

// Four lines for one unit: open, write, read and close, which are exchanges 1 to 4 when they stand
// first in the trace. `echo` is the JSON member that ends the read line, either "data" or "error".
std::string UnitExchange(const std::string& unit, std::uint8_t code, const std::string& echo) {
    return R"({"op":"hid-open","device":")" + unit + R"(","access":"readwrite","ok":true,"serial":"S-)" + unit +
           "\"}\n" + R"({"op":"hid-write","device":")" + unit + R"(","data":")" + Report(code) + "\"}\n" +
           R"({"op":"hid-read","device":")" + unit + "\"," + echo + "}\n" + R"({"op":"hid-close","device":")" + unit +
           "\"}\n";
}

// Null after a refusal, with the reason in the test's output. The replay goes on using `pacer` for
// its waits, so the pacer must outlive it.
std::unique_ptr<TraceReplay> Replay(const std::string& text, Pacer& pacer) {
    auto created = TraceReplay::FromContents(ParseTrace(text), pacer);
    EXPECT_TRUE(created) << created.Failure().message;
    return created ? std::move(*created) : nullptr;
}

// Needs two digits per byte; std::stoi throws on text that does not start with a hex digit.
std::vector<std::uint8_t> Bytes(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A time-out is recorded as Linux's ETIMEDOUT or as Windows' WAIT_TIMEOUT.
TEST(TraceReplay, ARecordedTimeOutIsWaitedOutOnThePacerNotTheClock) {
    for (const int recorded : {sim::kErrorTimedOut, 258}) {
        SCOPED_TRACE(recorded);
        VirtualPacer pacer;
        auto replay = Replay(UnitExchange("u", 0xFF, R"("error":)" + std::to_string(recorded)), pacer);
        auto stream = *replay->Hid().Open("u", HidAccess::ReadWrite);
        ASSERT_TRUE(stream);
        EXPECT_TRUE(stream->Write(Bytes(Report(0xFF))));
        std::vector<std::uint8_t> echo(128);
        const HidReadResult read = stream->Read(echo, 10000ms);
        EXPECT_EQ(read.status, HidReadResult::Status::TimedOut);
        EXPECT_EQ(read.error, recorded);
        // The whole time-out passes in virtual time, so the test itself does not wait ten seconds.
        EXPECT_EQ(pacer.Elapsed(), 10000ms);
        EXPECT_EQ(replay->Divergence(), "");
    }
}

TEST(TraceReplay, UnitsReplayTheirOwnExchangesWhateverTheOtherThreadsDo) {
    VirtualPacer pacer;
    // The ID byte 00 and 128 bytes of 0x77. The read below finds 0x77 at index 0, so the ID byte
    // is not handed to the caller.
    const std::string echo = R"("data":"00)" + std::string(256, '7') + "\"";
    auto replay = Replay(UnitExchange("a", 0x00, echo) + UnitExchange("b", 0xFF, echo), pacer);
    const auto units = replay->Hid().Enumerate().devices;
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[1].serial, "S-b");
    // The stream closes when the lambda returns, which matches the recorded close.
    auto run = [&](const std::string& unit, std::uint8_t code) {
        auto stream = *replay->Hid().Open(unit, HidAccess::ReadWrite);
        ASSERT_TRUE(stream);
        EXPECT_TRUE(stream->Write(Bytes(Report(code))));
        std::vector<std::uint8_t> buffer(128);
        const HidReadResult read = stream->Read(buffer, 10ms);
        EXPECT_EQ(read.status, HidReadResult::Status::Data);
        EXPECT_EQ(buffer[0], 0x77);
    };
    std::thread second([&] { run("b", 0xFF); });
    run("a", 0x00);
    // Both units must be done before the results are read, and a std::thread destroyed without a
    // join ends the program.
    second.join();
    EXPECT_EQ(replay->Divergence(), "");
    EXPECT_EQ(replay->Unsent(), "");
}

TEST(TraceReplay, AfterTheFirstDifferenceEveryCallFailsAndTheHandlerHearsOnce) {
    VirtualPacer pacer;
    auto replay = Replay(UnitExchange("u", 0xFF, R"("data":"00")"), pacer);
    int heard = 0;
    replay->OnDivergence([&heard](const std::string&) { ++heard; });
    auto stream = *replay->Hid().Open("u", HidAccess::ReadWrite);
    ASSERT_TRUE(stream);
    // The trace has code 0xFF here, so 0x00 is the first difference, at exchange 2. The read and
    // the second open after it fail too, without calling the handler again.
    EXPECT_FALSE(stream->Write(Bytes(Report(0x00))));
    EXPECT_THAT(replay->Divergence(), HasSubstr("exchange 2 (unit u)"));
    std::vector<std::uint8_t> buffer(128);
    EXPECT_EQ(stream->Read(buffer, 10ms).status, HidReadResult::Status::Failed);
    EXPECT_FALSE(replay->Hid().Open("u", HidAccess::ReadWrite));
    EXPECT_EQ(heard, 1);
}

TEST(TraceReplay, ExchangesLeftOverAreToldNotFailed) {
    VirtualPacer pacer;
    auto replay = Replay(UnitExchange("u", 0xFF, R"("data":"00")"), pacer);
    ASSERT_TRUE(replay->Hid().Open("u", HidAccess::ReadWrite));
    EXPECT_EQ(replay->Divergence(), "");
    // The open was made, so the write (exchange 2) and the read are the two left; the recorded
    // close is not among them.
    EXPECT_THAT(replay->Unsent(), HasSubstr("2 more exchanges that this run did not make, the first at exchange 2, "
                                            "command eftReset"));
}

TEST(TraceReplay, TheBootListHoldsTheRecordedPortsUntilTheirDevicesStart) {
    VirtualPacer pacer;
    const std::string entry = R"({"op":"usb-control","device":"1","setup":"40a0000000400000","data":"","ok":true})";
    auto replay = Replay(R"({"op":"usb-open","device":"1","ok":true,"port":"1-2.4"})"
                         "\n" +
                             entry +
                             "\n"
                             R"({"op":"usb-close","device":"1"})"
                             "\n"
                             R"({"op":"usb-open","device":"0","ok":false,"port":"1-1","error":13})"
                             "\n",
                         pacer);
    // Port 1-1 comes first although the trace opens 1-2.4 first. It is listed even though its
    // recorded open failed.
    EXPECT_EQ(*replay->Usb().EnumerateBootDevices(),
              (std::vector<UsbPortPath>{UsbPortPath{1, {1}}, UsbPortPath{1, {2, 4}}}));
    {
        auto first = replay->Usb().OpenBootDevice(UsbPortPath{1, {2, 4}});
        ASSERT_TRUE(first);
        std::vector<std::uint8_t> none;
        // The same request as `entry`: type 0x40, request 0xA0, value 0, index 0x4000, no data. It
        // starts the device's program, so the port is gone from the list below.
        EXPECT_TRUE((*first)->Control(UsbSetup{0x40, 0xA0, 0x0000, 0x4000, 0}, none, 10000ms));
    }
    EXPECT_EQ(*replay->Usb().EnumerateBootDevices(), (std::vector<UsbPortPath>{UsbPortPath{1, {1}}}));
    // The recorded reason comes back, so a device refused for want of permission is told so again.
    EXPECT_EQ(replay->Usb().OpenBootDevice(UsbPortPath{1, {1}}).Code(), 13);
    // A failure that was recorded is part of the trace and no divergence; port 1-3, which the
    // trace does not know, is one.
    EXPECT_EQ(replay->Divergence(), "");
    EXPECT_FALSE(replay->Usb().OpenBootDevice(UsbPortPath{1, {3}}));
    EXPECT_THAT(replay->Divergence(), HasSubstr("no exchange with boot-mode device in port 1-3"));
}

TEST(TraceReplay, OlderTracesWithoutPortsReplayByIndex) {
    VirtualPacer pacer;
    auto replay = Replay(R"({"op":"usb-open","device":"0","ok":true})"
                         "\n",
                         pacer);
    const auto ports = *replay->Usb().EnumerateBootDevices();
    ASSERT_EQ(ports.size(), 1u);
    // Without a recorded port the test takes the path from the list and hands it back, so it does
    // not depend on which path the replay gives the device.
    EXPECT_TRUE(replay->Usb().OpenBootDevice(ports[0]));
    EXPECT_EQ(replay->Divergence(), "");
}

// Blank lines alone hold nothing to replay, and one bad line refuses the trace as a whole, whereas
// the reader by itself would skip it.
TEST(TraceReplay, ATraceWithoutExchangesOrWithABadLineIsRefused) {
    VirtualPacer pacer;
    EXPECT_THAT(TraceReplay::FromContents(ParseTrace("\n\n"), pacer).Failure().message, HasSubstr("no exchanges"));
    EXPECT_THAT(TraceReplay::FromContents(ParseTrace("{\"op\":1}\n"), pacer).Failure().message,
                HasSubstr("line 1 cannot be replayed"));
}

}  // namespace
}  // namespace kestrane
