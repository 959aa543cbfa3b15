/*
 * Checks the JSON lines that the tracing HID and USB backends write, by running them over a
 * simulated world and comparing the trace file with literal text. The fixture opens one writer on
 * a scratch file, and a test that needs devices then calls MakeWorld, which wraps the world's
 * backends around that writer. Time in the trace comes from a field the tests set by hand, so
 * whole lines can be compared exactly. Closing a stream or device adds a line of its own, which is
 * why handles live in inner scopes that end before the file is read back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/pacer.h"
#include "protocol/command_codes.h"
#include "sim/sim_errors.h"
#include "sim/sim_world.h"
#include "support/scratch_folder.h"
#include "support/simulated_hardware.h"
#include "trace/tracing_backends.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = folder_.File("trace.jsonl");
        // The lambda reads now_ afresh at each call, so a test moves the trace's time by assigning
        // to the field. It stands at 0 here, when the writer opens.
        auto opened = TraceWriter::Open(path_, [this] { return now_; });
        ASSERT_TRUE(opened) << opened.Failure().message;
        writer_ = std::move(*opened);
    }
    void TearDown() override {
        // Windows removes no file that is still open: the trace closes before its folder goes.
        hid_.reset();
        usb_.reset();
        // Last, because both backends were built on *writer_.
        writer_.reset();
    }

    // Call it before touching hid_ or usb_, which are null until then. The tests that use the
    // writer alone skip it.
    void MakeWorld(int units, int bootDevices, const std::vector<sim::Fault>& faults = {}) {
        world_ = testing::SimulatedHardware().Units(units).BootDevices(bootDevices).Faults(faults).Build(pacer_);
        hid_ = std::make_unique<TracingHidBackend>(world_->Hid(), *writer_);
        usb_ = std::make_unique<TracingUsbBackend>(world_->Usb(), *writer_);
    }

    // Reads the file while the writer may still have it open, so it relies on a line having
    // reached the file once WriteLine returns. getline drops the newlines, and a file that can't
    // be opened gives an empty list.
    std::vector<std::string> Lines() const {
        std::ifstream in(path_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static std::string Hex(const std::vector<std::uint8_t>& bytes) {
        std::ostringstream out;
        // High nibble first, in lower case and with leading zeros kept: 0x0b gives "0b".
        for (auto b : bytes) out << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
        return out.str();
    }

    // Members are destroyed in reverse order, so the folder must stay first and the backends after
    // the world and writer they are built on.
    testing::ScratchFolder folder_;
    std::string path_;
    std::chrono::microseconds now_{0};  // the writer's monotonic clock
    std::unique_ptr<TraceWriter> writer_;
    VirtualPacer pacer_;
    std::unique_ptr<sim::SimWorld> world_;
    std::unique_ptr<TracingHidBackend> hid_;
    std::unique_ptr<TracingUsbBackend> usb_;
};

TEST_F(TraceTest, OneCommandExchangeIsTracedByteForByte) {
    MakeWorld(1, 0);
    std::vector<std::uint8_t> report(517, 0);
    report[1] = 0x02;
    report[2] = 0x12;
    report[4] = 0x04;
    report[6] = 0x07;
    {
        // Two handles on one unit: the report goes out through one and its echo comes back through
        // the other.
        auto writer = hid_->Open("sim:unit-00", HidAccess::Write);
        auto reader = hid_->Open("sim:unit-00", HidAccess::Read);
        ASSERT_TRUE(writer && reader);
        ASSERT_TRUE((*writer)->Write(report));
        std::vector<std::uint8_t> input(128);
        ASSERT_EQ((*reader)->Read(input, 1000ms).status, HidReadResult::Status::Data);
        // The single echo has been consumed, so this read runs out of time. The trace records that
        // as an error code in place of data, and time_us stays 0 because pacer_ doesn't drive
        // now_.
        EXPECT_EQ((*reader)->Read(input, 5ms).status, HidReadResult::Status::TimedOut);
    }
    const std::string reportHex = Hex(report);
    // The traced echo is 129 bytes, one more than the caller's buffer: a leading 00, then bytes 1
    // to 128 of the report. That makes the 258 hex digits checked below.
    const std::string echoHex = "00" + Hex(std::vector<std::uint8_t>(report.begin() + 1, report.begin() + 129));
    const std::vector<std::string> expected{
        R"({"op":"hid-open","device":"sim:unit-00","access":"write","ok":true,"time_us":0})",
        R"({"op":"hid-open","device":"sim:unit-00","access":"read","ok":true,"time_us":0})",
        R"({"op":"hid-write","device":"sim:unit-00","data":")" + reportHex + R"(","time_us":0})",
        R"({"op":"hid-read","device":"sim:unit-00","data":")" + echoHex + R"(","time_us":0})",
        R"({"op":"hid-read","device":"sim:unit-00","error":)" + std::to_string(sim::kErrorTimedOut) +
            R"(,"time_us":0})",
        R"({"op":"hid-close","device":"sim:unit-00","time_us":0})",
        R"({"op":"hid-close","device":"sim:unit-00","time_us":0})",
    };
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(echoHex.size(), 258u);
    EXPECT_EQ(reportHex.substr(0, 18), "000212000400070000");
}

TEST_F(TraceTest, FailuresCarryTheirErrorCode) {
    MakeWorld(1, 0, {sim::Fault{sim::FaultKind::WriteFail, 1, 0}, sim::Fault{sim::FaultKind::EchoFail, 1, 0}});
    auto missing = hid_->Open("sim:unit-07", HidAccess::ReadWrite);
    EXPECT_FALSE(missing);
    {
        auto stream = *hid_->Open("sim:unit-00", HidAccess::ReadWrite);
        std::vector<std::uint8_t> report(517, 0);
        EXPECT_EQ(stream->Write(report).Code(), EIO);
        std::vector<std::uint8_t> input(128);
        EXPECT_EQ(stream->Read(input, 5ms).status, HidReadResult::Status::Failed);
    }
    const auto lines = Lines();
    // Failed open, good open, write, read, close: a failed open gets a line but no close.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], R"({"op":"hid-open","device":"sim:unit-07","access":"readwrite","ok":false,"error":)" +
                            std::to_string(ENOENT) + R"(,"time_us":0})");
    // A failed write still shows the bytes it tried to send: 517 zero bytes are 1034 digits.
    EXPECT_EQ(lines[2], R"({"op":"hid-write","device":"sim:unit-00","data":")" + std::string(1034, '0') +
                            R"(","error":)" + std::to_string(EIO) + R"(,"time_us":0})");
    EXPECT_EQ(lines[3],
              R"({"op":"hid-read","device":"sim:unit-00","error":)" + std::to_string(EIO) + R"(,"time_us":0})");
}

TEST_F(TraceTest, ControlTransfersShowSetupAsOnTheWireAndDataBothWays) {
    MakeWorld(0, 2);
    // Enumerating comes first because the "device" value is an index into that list. It adds no
    // line to the trace.
    EXPECT_EQ(usb_->EnumerateBootDevices()->size(), 2u);
    EXPECT_FALSE(usb_->OpenBootDevice(sim::SimBootPort(3)));
    {
        auto device = usb_->OpenBootDevice(sim::SimBootPort(1));
        ASSERT_TRUE(device);
        std::vector<std::uint8_t> out{0xde, 0xad, 0xbe, 0xef};
        // The setup's 16-bit fields appear low byte first: 0x1234 becomes 3412, 0x4000 becomes
        // 0040 and length 4 becomes 0400.
        EXPECT_TRUE((*device)->Control(UsbSetup{0x40, 0xA0, 0x1234, 0x4000, 4}, out, 10000ms));
        // Starts as zeros, so "deadbeef" in the trace must have been taken after the transfer
        // filled the buffer.
        std::vector<std::uint8_t> in(4, 0);
        EXPECT_TRUE((*device)->Control(UsbSetup{0xC0, 0xA0, 0x1234, 0x4000, 4}, in, 10000ms));
        std::vector<std::uint8_t> none(2, 0);
        EXPECT_FALSE((*device)->Control(UsbSetup{0xC0, 0xA0, 0x0000, 0x5000, 2}, none, 10000ms));
    }
    const std::vector<std::string> expected{
        // A device not in the enumeration the caller took has no index there.
        R"({"op":"usb-open","device":"-1","ok":false,"port":"1-4","error":)" + std::to_string(sim::kErrorNoDevice) +
            R"(,"time_us":0})",
        R"({"op":"usb-open","device":"1","ok":true,"port":"1-2","time_us":0})",
        R"({"op":"usb-control","device":"1","setup":"40a0341200400400","data":"deadbeef","ok":true,"time_us":0})",
        R"({"op":"usb-control","device":"1","setup":"c0a0341200400400","data":"deadbeef","ok":true,"time_us":0})",
        R"({"op":"usb-control","device":"1","setup":"c0a0000000500200","data":"","ok":false,"error":)" +
            std::to_string(EPIPE) + R"(,"time_us":0})",
        R"({"op":"usb-close","device":"1","time_us":0})",
    };
    EXPECT_EQ(Lines(), expected);
}

TEST_F(TraceTest, LinesCarryTheTimeSinceTheWriterOpenedAndTheUnitsListEntry) {
    MakeWorld(1, 0);
    now_ = 1500us;
    // Once the unit has been listed, its open line gains vid, pid, product and serial. Without
    // this call the line has none of them, as in the first test.
    hid_->Enumerate();
    { auto stream = hid_->Open("sim:unit-00", HidAccess::Write); }
    now_ = 2750us;
    { auto unlisted = hid_->Open("sim:unit-09", HidAccess::Write); }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    // The second literal needs the x delimiter because (simulated)" would end a plain raw string.
    EXPECT_EQ(lines[0], R"({"op":"hid-open","device":"sim:unit-00","access":"write","ok":true,"vid":"04b4",)"
                        R"x("pid":"00f8","product":"FX3 Capture Unit (simulated)","serial":"SIM00","time_us":1500})x");
    EXPECT_EQ(lines[1], R"({"op":"hid-close","device":"sim:unit-00","time_us":1500})");
    EXPECT_EQ(lines[2], R"({"op":"hid-open","device":"sim:unit-09","access":"write","ok":false,"error":)" +
                            std::to_string(ENOENT) + R"(,"time_us":2750})");
}

TEST_F(TraceTest, TheWriterAppendsToAnExistingTrace) {
    writer_->WriteLine("first");
    // Closed before reopening, so "first" has to survive in the file itself.
    writer_.reset();
    auto opened = TraceWriter::Open(path_);
    ASSERT_TRUE(opened) << opened.Failure().message;
    writer_ = std::move(*opened);
    writer_->WriteLine("second");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"first", "second"}));
}

TEST(TraceWriterOpen, AFileThatCannotBeOpenedIsAnError) {
    auto writer = TraceWriter::Open("/nonexistent-folder/trace.jsonl");
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.Code(), ENOENT);
    EXPECT_NE(writer.Failure().message.find("/nonexistent-folder/trace.jsonl"), std::string::npos)
        << writer.Failure().message;
}

TEST_F(TraceTest, LinesFromSeveralThreadsStayWhole) {
    constexpr int kLines = 500;
    const std::string a(300, 'a');
    const std::string b(300, 'b');
    std::thread first([&] {
        for (int i = 0; i < kLines; ++i) writer_->WriteLine(a);
    });
    std::thread second([&] {
        for (int i = 0; i < kLines; ++i) writer_->WriteLine(b);
    });
    first.join();
    second.join();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u * kLines);
    // A torn write would mix the letters or change a length. The order of the two threads' lines
    // is left open.
    for (const auto& line : lines) EXPECT_TRUE(line == a || line == b);
}

}  // namespace
}  // namespace kestrane
