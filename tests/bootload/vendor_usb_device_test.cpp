/*
 * Checks how VendorUsbDevice turns a boot image into control requests, and which result it gives
 * when the image, the file or the device is at fault. Tests on SimBootTest open a simulated
 * device, send an image and compare the device's request log with the expected list in exact
 * order. The others use ShortReadBackend, which can answer with too few bytes and records the
 * timeout of each request. The pattern behind the expected lists is write a chunk, read it back,
 * and after the last chunk send one request with the entry address.
 */
#include "bootload/vendor_usb_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>

#include "boot_image_builder.h"
#include "support/scratch_folder.h"
#include "sim/sim_world.h"
#include "support/simulated_hardware.h"

namespace kestrane {
namespace {

using sim::ControlRecord;
using sim::Fault;
using sim::FaultKind;
using testing::BuildBootImage;
using testing::BuildSectionClaim;
using testing::Pattern;
using testing::TestSection;

constexpr std::uint32_t kRam = sim::kSimRamBase;

// One transfer as the tests expect to see it on the wire.
struct Wire {
    std::uint8_t requestType;
    std::uint32_t address;
    std::uint16_t length;
};

// Rebuilds the 32-bit address from its halves, so index 0x4001 with value 0x0000 becomes
// 0x40010000. The request code is checked here and therefore left out of Wire.
std::vector<Wire> WireOf(const std::vector<ControlRecord>& log) {
    std::vector<Wire> wire;
    for (const auto& record : log) {
        EXPECT_EQ(record.setup.request, 0xA0);
        wire.push_back({record.setup.requestType, std::uint32_t{record.setup.index} << 16 | record.setup.value,
                        record.setup.length});
    }
    return wire;
}

void ExpectWire(const std::vector<ControlRecord>& log, const std::vector<Wire>& expected) {
    const auto wire = WireOf(log);
    // The comparison stops here on a different count, since the loop indexes both lists; the
    // caller goes on after it.
    ASSERT_EQ(wire.size(), expected.size());
    for (std::size_t i = 0; i < wire.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(wire[i].requestType, expected[i].requestType);
        EXPECT_EQ(wire[i].address, expected[i].address);
        EXPECT_EQ(wire[i].length, expected[i].length);
    }
}

// Bit 7 of the request type gives the direction: 0x40 goes to the device, 0xC0 comes from it. An
// entry request is a write of length 0.
Wire Write(std::uint32_t address, std::uint16_t length) { return {0x40, address, length}; }
Wire Read(std::uint32_t address, std::uint16_t length) { return {0xC0, address, length}; }
Wire Entry(std::uint32_t address) { return {0x40, address, 0}; }

class SimBootTest : public ::testing::Test {
protected:
    // Each call builds a new world, so a table test that calls it per case begins with an empty
    // log, an unstarted device and faults counted from the first request. The device is opened
    // without a probe, so request 1 is the first one the test itself causes.
    void Start(const std::vector<Fault>& faults = {}, int devices = 1) {
        world_ = testing::SimulatedHardware().BootDevices(devices).Faults(faults).Build(pacer_);
        vendor_ = std::make_unique<VendorUsbDevice>(world_->Usb());
        ASSERT_TRUE(vendor_->OpenVendorDevice(0));
    }

    std::vector<ControlRecord> Log() { return world_->BootDevice(0).ControlLog(); }

    VirtualPacer pacer_;
    std::unique_ptr<sim::SimWorld> world_;
    std::unique_ptr<VendorUsbDevice> vendor_;
};

TEST_F(SimBootTest, EndRecordFirstSendsOnlyTheEntryRequest) {
    Start();
    // With no section the checksum is 0, and the image is still valid: it just starts the device
    // at the given address.
    const auto image = BuildBootImage({}, 0x40001234);
    EXPECT_EQ(vendor_->WriteImageToRam(image, 0xA0), BootResult::Success);
    ExpectWire(Log(), {Entry(0x40001234)});
    EXPECT_EQ(Log()[0].setup.value, 0x1234);
    EXPECT_EQ(Log()[0].setup.index, 0x4000);
    EXPECT_EQ(world_->BootDevice(0).EntryAddress(), 0x40001234u);
}

TEST_F(SimBootTest, SectionGoesOutInChunksEachReadBack) {
    Start();
    // Crosses a 64 KiB boundary, so the high half of the address changes.
    const std::uint32_t a = kRam + 0xF000;
    // The 5000 bytes go out as 2048 + 2048 + 904. From 0x4000F000 the second chunk ends at
    // 0x4000FFFF and the third begins at 0x40010000, so index must change from 0x4000 to 0x4001
    // between them.
    const auto data = Pattern(5000);
    const auto image = BuildBootImage({{a, data}}, kRam);
    EXPECT_EQ(vendor_->WriteImageToRam(image, 0xA0), BootResult::Success);
    ExpectWire(Log(), {Write(a, 2048), Read(a, 2048), Write(a + 2048, 2048), Read(a + 2048, 2048), Write(a + 4096, 904),
                       Read(a + 4096, 904), Entry(kRam)});
    EXPECT_EQ(Log()[4].setup.value, 0x0000);  // 0x40010000
    EXPECT_EQ(Log()[4].setup.index, 0x4001);
    // Writes and read-backs alternate in the log, so entries 0 and 4 are the first and third
    // writes.
    EXPECT_EQ(Log()[0].data, std::vector<std::uint8_t>(data.begin(), data.begin() + 2048));
    EXPECT_EQ(Log()[4].data, std::vector<std::uint8_t>(data.begin() + 4096, data.end()));
    EXPECT_EQ(world_->BootDevice(0).MemoryBytes(a, static_cast<std::uint32_t>(data.size())), data);
}

TEST_F(SimBootTest, SectionsAreWrittenInFileOrder) {
    Start();
    // The section with the higher address stands first, so sorting by address would show up as a
    // different order on the wire.
    const auto image = BuildBootImage({{kRam + 0x100, Pattern(8)}, {kRam, Pattern(4)}}, kRam);
    EXPECT_EQ(vendor_->WriteImageToRam(image, 0xA0), BootResult::Success);
    ExpectWire(Log(), {Write(kRam + 0x100, 8), Read(kRam + 0x100, 8), Write(kRam, 4), Read(kRam, 4), Entry(kRam)});
}

struct RetryCase {
    const char* name;
    std::vector<Fault> faults;
    BootResult result;
    // The whole expected traffic, repeated attempts included, so a retry too many fails the case
    // even if the result is right.
    std::vector<Wire> wire;
};

TEST_F(SimBootTest, FailedAttemptsAreRetriedUpToThreeTimes) {
    const std::uint32_t a = kRam;
    const std::uint32_t b = kRam + 0x1000;
    // The number counts all control requests, reads as well as writes. In "read-back fails three
    // times" the writes are 1, 3 and 5, so 2, 4 and 6 hit the reads; ReadbackCorrupt counts
    // read-backs alone.
    const auto ctrlFail = [](int n) { return Fault{FaultKind::CtrlFail, n, 0}; };
    // One attempt is a write and its read-back. A failed write skips the read-back, and a bad
    // read-back sends the chunk again from the write. After the third failure nothing more is
    // sent, neither the second section nor the entry request. The entry request is sent once and
    // its failure is not held against the download.
    const std::vector<RetryCase> cases{
        {"write fails twice, then succeeds",
         {ctrlFail(1), ctrlFail(2)},
         BootResult::Success,
         {Write(a, 16), Write(a, 16), Write(a, 16), Read(a, 16), Write(b, 8), Read(b, 8), Entry(a)}},
        {"write fails three times",
         {ctrlFail(1), ctrlFail(2), ctrlFail(3)},
         BootResult::ChunkNotPlaced,
         {Write(a, 16), Write(a, 16), Write(a, 16)}},
        {"read-back fails three times",
         {ctrlFail(2), ctrlFail(4), ctrlFail(6)},
         BootResult::ChunkNotPlaced,
         {Write(a, 16), Read(a, 16), Write(a, 16), Read(a, 16), Write(a, 16), Read(a, 16)}},
        {"read-back differs once",
         {Fault{FaultKind::ReadbackCorrupt, 1, 0}},
         BootResult::Success,
         {Write(a, 16), Read(a, 16), Write(a, 16), Read(a, 16), Write(b, 8), Read(b, 8), Entry(a)}},
        {"read-back differs three times",
         {Fault{FaultKind::ReadbackCorrupt, 1, 0}, Fault{FaultKind::ReadbackCorrupt, 2, 0},
          Fault{FaultKind::ReadbackCorrupt, 3, 0}},
         BootResult::ChunkNotPlaced,
         {Write(a, 16), Read(a, 16), Write(a, 16), Read(a, 16), Write(a, 16), Read(a, 16)}},
        {"entry request fails, still a success",
         {ctrlFail(5)},
         BootResult::Success,
         {Write(a, 16), Read(a, 16), Write(b, 8), Read(b, 8), Entry(a)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.faults);
        // Two sections of one chunk each make five requests without faults, so the entry request
        // is number 5.
        const auto image = BuildBootImage({{a, Pattern(16)}, {b, Pattern(8, 4)}}, a);
        EXPECT_EQ(vendor_->WriteImageToRam(image, 0xA0), c.result);
        ExpectWire(Log(), c.wire);
    }
}

struct RefusedCase {
    const char* name;
    std::vector<std::uint8_t> image;
    BootResult result;
    std::vector<Wire> wire;
};

TEST_F(SimBootTest, BadImagesFailBeforeTheOffendingChunk) {
    const std::vector<TestSection> one{{kRam, Pattern(64)}};
    // A chunk of up to 2048 bytes is measured against the image first. With 1024 claimed in 1000
    // bytes it is longer than the whole image and nothing is sent. With 4000 claimed in 3000 the
    // first 2048 fit after the 12 header bytes, but the remaining 1952 would end at 4012, so one
    // chunk has gone out before the refusal. The checksum comes at the end of the image, so a
    // wrong one is found when the data is already written, yet before the entry request.
    const std::vector<RefusedCase> cases{
        {"one byte", {0x43}, BootResult::BadSignature, {}},
        {"wrong signature", {0x43, 0x58, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, BootResult::BadSignature, {}},
        {"1000-byte image claiming 1024", BuildSectionClaim(256, kRam, 1000), BootResult::ChunkLongerThanImage, {}},
        {"3000-byte image claiming 4000",
         BuildSectionClaim(1000, kRam, 3000),
         BootResult::ChunkPastImageEnd,
         {Write(kRam, 2048), Read(kRam, 2048)}},
        {"largest word count", BuildSectionClaim(0xFFFFFFFF, kRam, 600), BootResult::ChunkLongerThanImage, {}},
        {"largest word count in a larger image",
         BuildSectionClaim(0xFFFFFFFF, kRam, 4200),
         BootResult::ChunkPastImageEnd,
         {Write(kRam, 2048), Read(kRam, 2048), Write(kRam + 2048, 2048), Read(kRam + 2048, 2048)}},
        {"address wraps", BuildBootImage({{0xFFFFFFFC, Pattern(8)}}, kRam), BootResult::AddressOverflow, {}},
        {"wrong checksum",
         BuildBootImage(one, kRam, testing::DataChecksum(one) ^ 1),
         BootResult::ChecksumMismatch,
         {Write(kRam, 64), Read(kRam, 64)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        EXPECT_EQ(vendor_->WriteImageToRam(c.image, 0xA0), c.result);
        ExpectWire(Log(), c.wire);
        // Whatever was written by then, a refused image must not be started.
        EXPECT_FALSE(world_->BootDevice(0).Started());
    }
}

TEST_F(SimBootTest, EveryTruncationFailsWithoutEntryRequestOrReadingPastTheImage) {
    // This image has 2096 bytes: 4 of signature, 8 + 2052 and 8 + 12 for the sections, 12 for the
    // end record with its checksum. The first section is one word over a chunk, so cuts also fall
    // inside and between chunks.
    const auto image = BuildBootImage({{kRam, Pattern(2052)}, {kRam + 0x4000, Pattern(12, 5)}}, kRam);
    for (std::size_t length = 0; length < image.size(); ++length) {
        SCOPED_TRACE(length);
        Start();
        // The copy has no spare room behind it, so a read past the cut would leave its heap block.
        const auto copy = testing::ExactCopy(image, length);
        const auto result = vendor_->WriteImageToRam(copy, 0xA0);
        EXPECT_NE(result, BootResult::Success);
        // The analysis without a device must name the same reason as the real download, for each
        // length.
        EXPECT_EQ(result, AnalyseBootImage(copy).result);
        EXPECT_FALSE(world_->BootDevice(0).Started());
    }
}

TEST_F(SimBootTest, ProbeAnswersUnlessTheDeviceStalls) {
    Start();
    EXPECT_TRUE(vendor_->ProbeBootLoader());
    // The probe is a read of one byte at address 0.
    ExpectWire(Log(), {Read(0, 1)});

    Start({Fault{FaultKind::ProbeStall, 0, 0}});
    EXPECT_FALSE(vendor_->ProbeBootLoader());
}

TEST_F(SimBootTest, AfterTheEntryRequestTheDeviceJoinsTheHidUnits) {
    Start();
    EXPECT_EQ(world_->HidUnitCount(), 0);
    EXPECT_EQ(vendor_->WriteImageToRam(BuildBootImage({{kRam, Pattern(32)}}, kRam), 0xA0), BootResult::Success);
    EXPECT_EQ(world_->HidUnitCount(), 1);
    // The started device has left the boot-mode list, so the count falls from 1 to 0.
    EXPECT_EQ(*vendor_->VendorDeviceCount(), 0);
}

class LoadBootImageTest : public SimBootTest {
protected:
    // Returns the path so that a call can stand directly as the argument of LoadBootImage.
    std::string WriteFile(const std::vector<std::uint8_t>& bytes) {
        testing::WriteBytes(imagePath_, bytes);
        return imagePath_;
    }

    // Has to come before imagePath_, which is initialized from it.
    testing::ScratchFolder folder_;
    const std::string imagePath_ = folder_.File("cyfxuvc.img");
};

TEST_F(LoadBootImageTest, FileAndMemoryTypeChecksComeBeforeAnyRequest) {
    const auto valid = BuildBootImage({{kRam, Pattern(40)}}, kRam);
    struct Case {
        const char* name;
        std::optional<std::vector<std::uint8_t>> file;  // none: missing
        int memoryType;
        BootResult result;
    };
    // The order of the checks shows where two things are wrong: a missing file with type 2 gives
    // FileUnusable, not NotRam, so the file is looked at first. Type 1 is the one that goes on to
    // the image itself, where the signature is checked.
    const std::vector<Case> cases{
        {"missing file", std::nullopt, 1, BootResult::FileUnusable},
        {"missing file, EEPROM", std::nullopt, 2, BootResult::FileUnusable},
        {"empty file", std::vector<std::uint8_t>{}, 1, BootResult::FileUnusable},
        {"EEPROM", valid, 2, BootResult::NotRam},
        {"SPI flash", valid, 3, BootResult::NotRam},
        {"unknown type", valid, 0, BootResult::NotRam},
        {"bad signature", std::vector<std::uint8_t>{0x43, 0x58}, 1, BootResult::BadSignature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file of the case before, which "missing file" depends on.
        std::filesystem::remove(folder_ / "cyfxuvc.img");
        const auto path = c.file ? WriteFile(*c.file) : imagePath_;
        Start();
        EXPECT_EQ(vendor_->LoadBootImage(path, c.memoryType), c.result);
        EXPECT_TRUE(Log().empty());
    }
}

TEST_F(LoadBootImageTest, LoadsAValidFileIntoRam) {
    const auto data = Pattern(3000);
    Start();
    EXPECT_EQ(vendor_->LoadBootImage(WriteFile(BuildBootImage({{kRam + 64, data}}, kRam + 64)), 1),
              BootResult::Success);
    EXPECT_EQ(world_->BootDevice(0).MemoryBytes(kRam + 64, static_cast<std::uint32_t>(data.size())), data);
    EXPECT_EQ(world_->BootDevice(0).EntryAddress(), kRam + 64);
}

// A device that answers reads short, and records what it was asked; the
// simulator always answers in full.
class ShortReadBackend : public UsbBackend {
public:
    // One request as it reached the device, with the timeout it was given.
    struct Call {
        UsbSetup setup;
        std::chrono::milliseconds timeout;
    };
    // How many bytes each read returns less than asked, in turn; 0 afterwards.
    std::vector<std::size_t> shortBy;
    // Kept in the backend rather than in the device, so the record outlives a device that was
    // closed.
    std::vector<Call> calls;
    int countAnswer = 1;
    // Raised and lowered by Device's constructor and destructor, so it shows how many handles are
    // alive.
    int openDevices = 0;

    Result<std::vector<UsbPortPath>> EnumerateBootDevices() override {
        std::vector<UsbPortPath> ports;
        for (int i = 0; i < countAnswer; ++i) ports.push_back(UsbPortPath{1, {1, static_cast<std::uint8_t>(i)}});
        return ports;
    }
    Result<std::unique_ptr<UsbDevice>> OpenBootDevice(const UsbPortPath& port) override {
        // The list is built again at each opening, so a port no longer covered by countAnswer
        // fails with ENODEV as an unplugged device would.
        const auto ports = *EnumerateBootDevices();
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) return SystemFailure(ENODEV, "gone");
        return std::make_unique<Device>(*this);
    }

private:
    class Device : public UsbDevice {
    public:
        explicit Device(ShortReadBackend& owner) : owner_(owner) { ++owner_.openDevices; }
        ~Device() override { --owner_.openDevices; }
        Result<std::size_t> Control(const UsbSetup& setup, std::span<std::uint8_t> data,
                                    std::chrono::milliseconds timeout) override {
            // Recorded before the length check, so that even a request refused here leaves a
            // trace.
            owner_.calls.push_back({setup, timeout});
            if (setup.length > data.size()) return SystemFailure(EINVAL, "control transfer");
            if (setup.requestType & 0x80) {
                std::size_t less = 0;
                // The shortfall is capped at the requested length; without that the subtraction
                // below could wrap around.
                if (reads_ < owner_.shortBy.size()) less = std::min<std::size_t>(owner_.shortBy[reads_], setup.length);
                ++reads_;
                const std::size_t answered = setup.length - less;
                // There is one buffer and no addressing: a read gives back the start of what was
                // written last, which is all a read-back right after its write needs.
                std::copy_n(memory_.begin(), answered, data.begin());
                return answered;
            }
            std::copy_n(data.begin(), setup.length, memory_.begin());
            return std::size_t{setup.length};
        }
        UnitLockAttempt Lock() override { return {}; }

    private:
        ShortReadBackend& owner_;
        std::array<std::uint8_t, 2048> memory_{};
        // Belongs to the device, so a newly opened one starts again at the first entry of shortBy.
        std::size_t reads_ = 0;
    };
};

TEST(VendorUsbDevice, ShortReadsFailTheAttempt) {
    const auto image = BuildBootImage({{kRam, Pattern(16)}}, kRam);
    struct Case {
        const char* name;
        std::vector<std::size_t> shortBy;
        BootResult result;
        std::size_t calls;
    };
    // One short answer costs a second attempt: write, read, write, read, entry make 5 requests.
    // Three short answers use up the attempts after 6, with no entry request. A shortfall of 16
    // leaves 0 bytes of the 16 asked for.
    const std::vector<Case> cases{
        {"one short read-back", {1}, BootResult::Success, 5},
        {"read-back empty three times", {16, 16, 16}, BootResult::ChunkNotPlaced, 6},
        {"read-back one byte short three times", {1, 1, 1}, BootResult::ChunkNotPlaced, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShortReadBackend usb;
        usb.shortBy = c.shortBy;
        VendorUsbDevice vendor(usb);
        ASSERT_TRUE(vendor.OpenVendorDevice(0));
        EXPECT_EQ(vendor.WriteImageToRam(image, 0xA0), c.result);
        EXPECT_EQ(usb.calls.size(), c.calls);
    }
}

TEST(VendorUsbDevice, ProbeNeedsItsOneByte) {
    ShortReadBackend usb;
    // The first read returns 0 of 1 byte, the second is complete. A transfer that succeeds without
    // data must not pass for an answer.
    usb.shortBy = {1, 0};
    VendorUsbDevice vendor(usb);
    ASSERT_TRUE(vendor.OpenVendorDevice(0));
    EXPECT_FALSE(vendor.ProbeBootLoader());
    EXPECT_TRUE(vendor.ProbeBootLoader());
}

TEST(VendorUsbDevice, EveryRequestWaitsAtMostTenSeconds) {
    ShortReadBackend usb;
    VendorUsbDevice vendor(usb);
    ASSERT_TRUE(vendor.OpenVendorDevice(0));
    EXPECT_TRUE(vendor.ProbeBootLoader());
    EXPECT_EQ(vendor.WriteImageToRam(BuildBootImage({{kRam, Pattern(8)}}, kRam), 0xA0), BootResult::Success);
    // Probe, write, read-back and entry request, so each kind of request is covered by the check
    // below.
    ASSERT_EQ(usb.calls.size(), 4u);
    for (const auto& call : usb.calls) EXPECT_EQ(call.timeout, std::chrono::milliseconds(10'000));
}

TEST(VendorUsbDevice, RequestsNeedAnOpenDeviceAndFitOneChunk) {
    ShortReadBackend usb;
    VendorUsbDevice vendor(usb);
    std::array<std::uint8_t, 4> small{};
    // With no device open these must fail in the class itself, without touching the backend; calls
    // is still empty further down.
    EXPECT_FALSE(vendor.BootLoaderRequest(UsbDirection::DeviceToHost, 0xA0, kRam, small));
    EXPECT_FALSE(vendor.ProbeBootLoader());
    EXPECT_EQ(vendor.WriteImageToRam(BuildBootImage({}, kRam), 0xA0), BootResult::NoDeviceOpen);

    ASSERT_TRUE(vendor.OpenVendorDevice(0));
    // One byte more than the 2048 of a chunk.
    std::vector<std::uint8_t> tooLong(2049);
    EXPECT_FALSE(vendor.BootLoaderRequest(UsbDirection::HostToDevice, 0xA0, kRam, tooLong));
    EXPECT_TRUE(usb.calls.empty());
    // The address 0x12345678 must arrive as value 0x5678 and index 0x1234.
    const Result<std::size_t> received = vendor.BootLoaderRequest(UsbDirection::DeviceToHost, 0xA0, 0x12345678, small);
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, 4u);
    ASSERT_EQ(usb.calls.size(), 1u);
    EXPECT_EQ(usb.calls[0].setup.requestType, 0xC0);
    EXPECT_EQ(usb.calls[0].setup.value, 0x5678);
    EXPECT_EQ(usb.calls[0].setup.index, 0x1234);
    EXPECT_EQ(usb.calls[0].setup.length, 4);
}

TEST(VendorUsbDevice, HoldsAtMostOneDeviceOpen) {
    ShortReadBackend usb;
    usb.countAnswer = 3;
    {
        VendorUsbDevice vendor(usb);
        EXPECT_TRUE(vendor.OpenVendorDevice(0));
        // Opening another device gives up the one held before, so the number of open handles stays
        // at 1.
        EXPECT_TRUE(vendor.OpenVendorDevice(2));
        EXPECT_EQ(usb.openDevices, 1);
        // With 3 devices the indices run from 0 to 2. The failed opening still closes the device
        // that was held, so afterwards none is open.
        EXPECT_FALSE(vendor.OpenVendorDevice(3));
        EXPECT_EQ(usb.openDevices, 0);
        EXPECT_FALSE(vendor.IsOpen());
        EXPECT_FALSE(vendor.OpenVendorDevice(-1));
        EXPECT_TRUE(vendor.OpenVendorDevice(1));
        vendor.CloseVendorDevice();
        EXPECT_EQ(usb.openDevices, 0);
        // Left open on purpose: the end of the block destroys vendor, which must close it.
        EXPECT_TRUE(vendor.OpenVendorDevice(1));
    }
    EXPECT_EQ(usb.openDevices, 0);
}

TEST(VendorUsbDevice, CountIsAnEightBitNumber) {
    ShortReadBackend usb;
    VendorUsbDevice vendor(usb);
    // 256 devices must count as 255. Cut down to eight bits the number would become 0, as if none
    // were there.
    for (auto [present, counted] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {255, 255}, {256, 255}}) {
        usb.countAnswer = present;
        EXPECT_EQ(*vendor.VendorDeviceCount(), counted) << present;
    }
}

}  // namespace
}  // namespace kestrane
