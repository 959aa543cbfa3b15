/*
 * Checks the simulated hardware world through its public calls: fault texts become Fault values,
 * options are refused or accepted, unit state goes to a folder and back, and boot-mode devices
 * take memory requests until an entry request turns them into HID units. The fixtures share one
 * world and one pacer from SimTest, and a test has to call Make or MakeIn before it touches the
 * world. The persistence tests build several worlds in turn over the same scratch folder, so what
 * a later world knows must have come from files. The boot tests send raw control requests and
 * compare the answers with what the device itself reports.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "sim/sim_errors.h"
#include "sim_test_support.h"

namespace kestrane::sim::testing {
namespace {

using namespace std::chrono_literals;

// ---- fault texts ----

struct ParseCase {
    // The form is kind, then an optional colon and count, then an optional @ and unit, as in
    // "unplug:12@99".
    const char* text;
    // Selects the branch of the test: a value means the text must parse to this fault, nullopt
    // means it must be refused.
    std::optional<Fault> expected;
    const char* errorPart;  // when expected is empty
};

class ParseFaultTest : public ::testing::TestWithParam<ParseCase> {};

// The parsed value is touched only after the ASSERT has shown there is one, and the fields are
// compared one by one so that a failure tells which of them differs.
TEST_P(ParseFaultTest, ReadsKindCountAndUnit) {
    const ParseCase& c = GetParam();
    const Result<Fault> parsed = ParseFault(c.text);
    if (c.expected) {
        ASSERT_TRUE(parsed) << parsed.Failure().message;
        EXPECT_EQ(parsed->kind, c.expected->kind);
        EXPECT_EQ(parsed->n, c.expected->n);
        EXPECT_EQ(parsed->unit, c.expected->unit);
    } else {
        ASSERT_FALSE(parsed);
        // A substring is enough, so the cases quote just the telling part; the whole message is
        // printed when it does not match.
        EXPECT_NE(parsed.Failure().message.find(c.errorPart), std::string::npos) << parsed.Failure().message;
    }
}

// Without an @ the unit is 0, so "write-fail:3" gives count 3 on unit 0, while "echo-fail:1@2"
// gives count 1 on unit 2. Counts start at 1 but units start at 0. The kind probe-stall is the
// exception: it takes no count and leaves n at 0. Kinds are case-sensitive, trailing characters as
// in "3x" are refused, and so is 99999999999, which is too large for 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseFaultTest,
    ::testing::Values(ParseCase{"write-fail:3", Fault{FaultKind::WriteFail, 3, 0}, ""},
                      ParseCase{"echo-fail:1@2", Fault{FaultKind::EchoFail, 1, 2}, ""},
                      ParseCase{"echo-timeout:7", Fault{FaultKind::EchoTimeout, 7, 0}, ""},
                      ParseCase{"unplug:12@99", Fault{FaultKind::Unplug, 12, 99}, ""},
                      ParseCase{"ctrl-fail:2@1", Fault{FaultKind::CtrlFail, 2, 1}, ""},
                      ParseCase{"ctrl-timeout:5", Fault{FaultKind::CtrlTimeout, 5, 0}, ""},
                      ParseCase{"readback-corrupt:1", Fault{FaultKind::ReadbackCorrupt, 1, 0}, ""},
                      ParseCase{"boot-unplug:4@2", Fault{FaultKind::BootUnplug, 4, 2}, ""},
                      ParseCase{"probe-stall", Fault{FaultKind::ProbeStall, 0, 0}, ""},
                      ParseCase{"probe-stall@3", Fault{FaultKind::ProbeStall, 0, 3}, ""},
                      ParseCase{"x:1", std::nullopt,
                                "unknown fault kind 'x' in 'x:1' (known: write-fail, echo-fail, echo-timeout, "
                                "unplug, ctrl-fail, ctrl-timeout, readback-corrupt, probe-stall, "
                                "boot-unplug)"},
                      ParseCase{"", std::nullopt, "empty fault"},
                      ParseCase{"write-fail", std::nullopt, "needs a count"},
                      ParseCase{"write-fail:", std::nullopt, "fault count ''"},
                      ParseCase{"write-fail:0", std::nullopt, "not a whole number from 1"},
                      ParseCase{"write-fail:-2", std::nullopt, "fault count '-2'"},
                      ParseCase{"write-fail:3x", std::nullopt, "fault count '3x'"},
                      ParseCase{"write-fail:99999999999", std::nullopt, "fault count '99999999999'"},
                      ParseCase{"write-fail:1@", std::nullopt, "fault unit ''"},
                      ParseCase{"write-fail:1@-1", std::nullopt, "fault unit '-1'"},
                      ParseCase{"write-fail:1@a", std::nullopt, "fault unit 'a'"},
                      ParseCase{"probe-stall:2", std::nullopt, "takes no count"},
                      ParseCase{"Write-Fail:1", std::nullopt, "unknown fault kind 'Write-Fail'"}));

// ---- creation ----

TEST(SimWorldCreate, RefusesImpossibleOptionsWithAReason) {
    VirtualPacer pacer;
    // The first two numbers are HID units and boot-mode devices. Together they may be at most 100,
    // so 60 and 41 fail at 101. Both are numbered from 0: with 2 units the numbers are 0 and 1, so
    // a fault on unit 2 names nothing, and with one boot-mode device a control fault on device 1
    // names nothing either.
    const struct {
        SimOptions options;
        const char* errorPart;
    } cases[] = {
        {SimOptions{-1, 0, "", {}, false}, "cannot be negative"},
        {SimOptions{60, 41, "", {}, false}, "at most 100"},
        {SimOptions{2, 0, "", {Fault{FaultKind::WriteFail, 1, 2}}, false}, "names unit 2, but only 2 units"},
        {SimOptions{2, 1, "", {Fault{FaultKind::CtrlFail, 1, 1}}, false}, "names boot-mode device 1"},
    };
    for (const auto& c : cases) {
        auto created = SimWorld::Create(c.options, pacer);
        ASSERT_FALSE(created);
        EXPECT_NE(created.Failure().message.find(c.errorPart), std::string::npos) << created.Failure().message;
    }
    // A unit that a boot-mode device will become may carry a fault.
    auto created = SimWorld::Create(SimOptions{2, 1, "", {Fault{FaultKind::WriteFail, 1, 2}}, false}, pacer);
    // This is the fault refused above with 2 units and no boot-mode device. With one such device,
    // number 2 is the place it takes when it joins the HID units, so the fault has something to
    // strike.
    EXPECT_TRUE(created) << created.Failure().message;
}

// ---- persistence ----

class SimPersistenceTest : public SimTest {
protected:
    // Each call names the same scratch folder, so a world made later in the test loads what an
    // earlier one saved there.
    kestrane::testing::SimulatedHardware In(int units) const {
        return kestrane::testing::SimulatedHardware().Units(units).StateFolder(dir.Path());
    }
    void MakeIn(int units) { Make(In(units)); }

    // Calls Create directly instead of going through Make, because the failure is the result
    // wanted here. If creation succeeds, the test is marked as failed and an empty text comes
    // back, in which the caller's searches find nothing.
    std::string CreateError() {
        auto created = SimWorld::Create(In(2).Options(), pacer);
        if (created) {
            ADD_FAILURE() << "the simulator accepted the state folder";
            return {};
        }
        return created.Failure().message;
    }

    ScratchFolder dir;
};

// The first world puts a recognisable value into each kind of state, the files are inspected with
// no world alive, and a second world over the same folder must then show the same values.
TEST_F(SimPersistenceTest, AUnitKeepsItsStateFromOneRunToTheNext) {
    MakeIn(2);
    {
        // The inner block ends the channel's life before the world it was opened on is destroyed.
        TestChannel channel(world->Hid(), SimUnitPath(1));
        ASSERT_TRUE(channel.Sent(Begin()));
        ASSERT_TRUE(channel.Sent(Erase(1, 0)));
        ASSERT_TRUE(channel.Sent(SetAddress(2, 0x100)));
        ASSERT_TRUE(channel.Sent(WriteBlock(3, 0x3C)));
        // Read with the most significant byte first, 0, 1, 0, 0 is 0x00010000, the 65536 expected
        // below as image_size in the JSON and as ImageSize() after reloading.
        ASSERT_TRUE(channel.Sent(Command(4, CommandCode::eftWriteImageHeader, 0, 4, {0, 1, 0, 0})));
        ASSERT_TRUE(channel.Sent(Erase(9, 1)));  // a violation to remember
        ASSERT_TRUE(channel.Sent(End(10)));
        // The three bytes are chip address 80, register 16 and value 200; the JSON nests them the
        // same way, the chip as the outer key and the register as the inner one.
        ASSERT_TRUE(channel.Sent(Command(kUnnumbered, CommandCode::eftWriteI2C, 0, 3, {80, 16, 200})));
        ASSERT_TRUE(channel.Sent(Command(kUnnumbered, CommandCode::eftReset)));
    }
    // Violations and serial are copied out now, because the unit they come from goes away with the
    // world.
    const auto violations = world->HidUnit(1).Violations();
    ASSERT_EQ(violations.size(), 1u);
    const std::string serial = world->HidUnit(1).Serial();
    // With the first world gone, nothing held in memory can stand in for a value that was not
    // saved.
    world.reset();

    EXPECT_TRUE(std::filesystem::exists(dir.File("unit-1.flash")));
    // The file holds the whole flash, 16777216 bytes, although only one 512-byte block was
    // written. The loader insists on this exact size.
    EXPECT_EQ(std::filesystem::file_size(dir.File("unit-1.flash")), 16u * 1024 * 1024);
    // A unit whose flash never changed writes no 16 MiB file.
    EXPECT_FALSE(std::filesystem::exists(dir.File("unit-0.flash")));
    // The JSON file appears even for a unit that received no command; only the flash file depends
    // on a change.
    EXPECT_TRUE(std::filesystem::exists(dir.File("unit-0.json")));
    const std::string json = ReadBytes(dir.File("unit-1.json"));
    EXPECT_NE(json.find("\"80\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"16\": 200"), std::string::npos) << json;
    EXPECT_NE(json.find("\"image_size\": 65536"), std::string::npos) << json;
    EXPECT_NE(json.find("\"resets\": 1"), std::string::npos) << json;

    MakeIn(2);
    SimUnit& unit = world->HidUnit(1);
    // The block went to 0x100 and is 512 (0x200) bytes long, so it ends at 0x2FF. The byte at
    // 0x300 must still be in the erased state, 0xFF.
    EXPECT_EQ(unit.FlashRange(0x100, 512), std::vector<std::uint8_t>(512, 0x3C));
    EXPECT_EQ(unit.FlashRange(0x300, 1), std::vector<std::uint8_t>{0xFF});
    EXPECT_EQ(unit.I2cRegister(80, 16), std::optional<std::uint8_t>(200));
    EXPECT_EQ(unit.ResetCount(), 1);
    EXPECT_EQ(unit.ImageSize(), 0x10000u);
    EXPECT_EQ(unit.Violations(), violations);
    EXPECT_EQ(unit.Serial(), serial);
    EXPECT_EQ(unit.StatusWords().word1, 2u);
}

TEST_F(SimPersistenceTest, SavesAtTheEndOfAFlashSequenceNotBefore) {
    MakeIn(1);
    TestChannel channel(world->Hid(), SimUnitPath(0));
    ASSERT_TRUE(channel.Sent(Begin()));
    ASSERT_TRUE(channel.Sent(Erase(1, 0)));
    ASSERT_TRUE(channel.Sent(SetAddress(2, 0)));
    ASSERT_TRUE(channel.Sent(WriteBlock(3, 0x00)));
    // Erase and write have already changed the flash in memory here, but the sequence is still
    // open, so a file at this point would record a half-programmed unit.
    EXPECT_FALSE(std::filesystem::exists(dir.File("unit-0.flash")));
    ASSERT_TRUE(channel.Sent(End(4)));
    ASSERT_TRUE(std::filesystem::exists(dir.File("unit-0.flash")));
    // Looks one byte past the block: 512 zero bytes as written, then the first erased byte. That
    // catches a block saved at the wrong length or offset.
    EXPECT_EQ(ReadBytes(dir.File("unit-0.flash")).substr(0, 513), std::string(512, '\0') + "\xFF");
    // The save goes through a temporary name, which must not be left behind once the real file is
    // in place.
    EXPECT_FALSE(std::filesystem::exists(dir.File("unit-0.flash.tmp")));
}

TEST_F(SimPersistenceTest, AnUnchangedFlashIsNotWrittenAgain) {
    MakeIn(1);
    {
        TestChannel channel(world->Hid(), SimUnitPath(0));
        ASSERT_TRUE(channel.Sent(Begin()));
        ASSERT_TRUE(channel.Sent(Erase(1, 0)));
        ASSERT_TRUE(channel.Sent(End(2)));
    }
    world.reset();
    MakeIn(1);
    // The second world has already loaded its state, so removing the file does not disturb it. If
    // the flash were written again, the file would reappear, which is easier to detect than a
    // rewrite with equal bytes.
    std::filesystem::remove(dir.File("unit-0.flash"));
    TestChannel channel(world->Hid(), SimUnitPath(0));
    // The reset gives the unit something new to save, yet it does not touch the flash. So the JSON
    // must be written and the flash file must stay absent.
    ASSERT_TRUE(channel.Sent(Command(kUnnumbered, CommandCode::eftReset)));
    EXPECT_TRUE(world->Save());
    EXPECT_FALSE(std::filesystem::exists(dir.File("unit-0.flash")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("unit-0.json")));
}

TEST_F(SimPersistenceTest, ABadStateFileIsAnErrorNamingItAndIsLeftAlone) {
    // Some files fail as JSON, others are well-formed but hold a wrong type or range, such as 300
    // for a one-byte register. A flash file must have its full size: an empty one is an error too,
    // not a fresh unit.
    const struct {
        const char* file;
        std::string content;
        const char* errorPart;
    } cases[] = {
        {"unit-1.json", "{not json", "is not valid JSON"},
        {"unit-1.json", "[1, 2]", "is not a JSON object"},
        {"unit-1.json", R"({"resets": "many"})", "\"resets\" is not a count"},
        {"unit-1.json", R"({"product": 5})", "\"product\" is not a string"},
        {"unit-1.json", R"({"i2c": {"80": {"16": 300}}})", "does not hold a value from 0 to 255"},
        {"unit-1.json", R"({"i2c": {"eighty": {}}})", "chip address 'eighty'"},
        {"unit-1.json", R"({"violations": [1]})", "not a string"},
        {"unit-1.json", R"({"image_size": -1})", "\"image_size\""},
        {"unit-1.flash", std::string(1000, '\xFF'), "holds 1000 bytes, expected 16777216"},
        {"unit-1.flash", "", "holds 0 bytes"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty folder, so a bad file of the previous case cannot cause
        // the error that this one expects.
        std::filesystem::remove_all(dir.Path());
        std::filesystem::create_directories(dir.Path());
        WriteBytes(dir.File(c.file), c.content);
        // Asks for two units, so the broken file of unit 1 sits beside a unit 0 with nothing
        // wrong.
        const std::string error = CreateError();
        EXPECT_NE(error.find(dir.File(c.file)), std::string::npos) << error;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        // The user may want to repair the file, so the refusal must not replace or truncate it.
        EXPECT_EQ(ReadBytes(dir.File(c.file)), c.content);
        // Unit 0 had no problem of its own, but a world that could not be created must leave no
        // trace of it either.
        EXPECT_FALSE(std::filesystem::exists(dir.File("unit-0.json"))) << "nothing saved after a failed load";
    }
}

#ifndef _WIN32  // links as POSIX systems make them
// A link planted under the fixed temporary name must not let a save write
// into the file it points to.
TEST_F(SimPersistenceTest, ASaveWritesNoFileThroughALinkAtItsTemporaryName) {
    ScratchFolder elsewhere;
    WriteBytes(elsewhere.File("victim"), "someone else's file");
    // The link is in place before the world exists, so the first save already meets it.
    std::filesystem::create_symlink(elsewhere.File("victim"), dir.File("unit-0.json.tmp"));
    MakeIn(1);
    ASSERT_TRUE(world->Save());
    EXPECT_EQ(ReadBytes(elsewhere.File("victim")), "someone else's file");
    // symlink_status does not follow links. With plain status, a link left at this name and
    // leading to a regular file would pass as well.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.File("unit-0.json"))));
    // The same call is needed here, since exists() on the path alone follows the link and reports
    // a dangling one as absent.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.File("unit-0.json.tmp"))));
}
#endif

TEST_F(SimPersistenceTest, AnUnwritableStateFolderIsReportedBySave) {
    MakeIn(1);
    std::filesystem::remove_all(dir.Path());
    // With a regular file at the folder's path, no file can be created beneath it. Unlike removed
    // permissions, this also holds for a test run as root.
    WriteBytes(dir.Path(), "a file where the folder was");
    const Result<void> saved = world->Save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.Failure().message.find("unit-0.json"), std::string::npos) << saved.Failure().message;
    // Puts a real folder back, so that the fixture is torn down over the kind of path it was set
    // up with.
    std::filesystem::remove(dir.Path());
    std::filesystem::create_directories(dir.Path());
}

// ---- boot-mode devices ----

class SimBootTest : public SimTest {
protected:
    // Sends one memory request. The 32-bit address is split over two setup fields, the low half in
    // value and the high half in index: 0x4007F800 becomes value 0xF800 and index 0x4007. The
    // buffer is grown to the requested length if it is shorter, but never shrunk.
    Result<std::size_t> Transfer(UsbDevice& device, std::uint8_t type, std::uint32_t address,
                                 std::vector<std::uint8_t>& data, std::uint16_t length) {
        data.resize(std::max<std::size_t>(data.size(), length));
        UsbSetup setup{type, 0xA0, static_cast<std::uint16_t>(address & 0xFFFF),
                       static_cast<std::uint16_t>(address >> 16), length};
        return device.Control(setup, data, 10000ms);
    }
    // Gives null when the device cannot be opened, so tests assert on the pointer before using it.
    // The error code is dropped; a test that needs it calls OpenBootDevice itself.
    std::unique_ptr<UsbDevice> Open(int index) {
        auto opened = world->Usb().OpenBootDevice(SimBootPort(index));
        return opened ? std::move(*opened) : nullptr;
    }
    // Type 0x40 is a vendor request towards the device. Empty data makes a request of length 0,
    // which the device takes as an entry request: the address is then where execution starts, not
    // where bytes go.
    Result<std::size_t> Write(UsbDevice& device, std::uint32_t address, std::vector<std::uint8_t> data) {
        return Transfer(device, 0x40, address, data, static_cast<std::uint16_t>(data.size()));
    }
    // Type 0xC0 is a vendor request towards the host. The buffer is cleared first, so bytes of an
    // earlier transfer cannot pass for the ones read now.
    Result<std::size_t> Read(UsbDevice& device, std::uint32_t address, std::vector<std::uint8_t>& data,
                             std::uint16_t length) {
        data.assign(length, 0);
        return Transfer(device, 0xC0, address, data, length);
    }
};

TEST_F(SimBootTest, ItcmAndSysmemTakeRequestsOfUpTo4096BytesAndTheVersionWordReads) {
    Make(0, 1);
    ASSERT_EQ(*world->Usb().EnumerateBootDevices(), std::vector<UsbPortPath>{SimBootPort(0)});
    EXPECT_EQ(world->Usb().OpenBootDevice(SimBootPort(1)).Code(), kErrorNoDevice);
    auto device = Open(0);
    ASSERT_TRUE(device);

    std::vector<std::uint8_t> probe;
    const Result<std::size_t> probed = Read(*device, 0, probe, 1);
    ASSERT_TRUE(probed);
    EXPECT_EQ(*probed, 1u);

    // The places touch the edges of both memories: 0x3000 plus 4096 ends at 0x4000, the end of the
    // I-TCM, and 0x4007F800 plus 2048 ends at 0x40080000, the end of SYSMEM.
    const struct {
        const char* name;
        std::uint32_t address;
        std::uint16_t length;
    } places[] = {
        {"the first byte of the I-TCM", 0x00000000, 1},
        {"the last 4 KiB of the I-TCM", 0x00003000, 4096},
        {"the first 4 KiB of SYSMEM", 0x40000000, 4096},
        {"the last 2 KiB of SYSMEM", 0x4007F800, 2048},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        std::vector<std::uint8_t> chunk(place.length);
        // Since 7 is odd, the bytes run through 256 different values before they repeat, so data
        // shifted by less than 256 bytes would not compare equal.
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 7 + place.length);
        EXPECT_TRUE(Write(*device, place.address, chunk));
        std::vector<std::uint8_t> back;
        const Result<std::size_t> read = Read(*device, place.address, back, place.length);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, place.length);
        EXPECT_EQ(back, chunk);
        // Looks into the device's memory directly. A write and a read that both went to the same
        // wrong address would still agree with each other.
        EXPECT_EQ(world->BootDevice(0).MemoryBytes(place.address, place.length), chunk);
    }

    std::vector<std::uint8_t> version;
    const Result<std::size_t> versionRead = Read(*device, 0xFFFF0020, version, 4);
    EXPECT_TRUE(versionRead);
    EXPECT_EQ(version, (std::vector<std::uint8_t>{0x01, 0x00, 0x01, 0x00}));

    const auto log = world->BootDevice(0).ControlLog();
    // One probe, a write and a read for each of the four places, and the version read make 1 + 8 +
    // 1 = 10.
    ASSERT_EQ(log.size(), 10u);
    // Entry 0 is the probe and entries 1 to 4 belong to the two I-TCM places, so entry 5 is the
    // write to 0x40000000, whose address must arrive as value 0x0000 and index 0x4000.
    EXPECT_EQ(log[5].setup.value, 0x0000);
    EXPECT_EQ(log[5].setup.index, 0x4000);
    EXPECT_EQ(log[5].setup.length, 4096);
    EXPECT_FALSE(world->BootDevice(0).Started());
}

TEST_F(SimBootTest, RequestsOutsideTheMemoryOrTheProtocolStall) {
    Make(0, 1);
    auto device = Open(0);
    ASSERT_TRUE(device);
    std::vector<std::uint8_t> data;
    // Each case breaks one rule. The write of 2 bytes at 0x3FFF starts inside the I-TCM and ends
    // one byte beyond it; the 4097 bytes at 0x40000000 would fit into SYSMEM and fail on length
    // alone. A read of no bytes stalls, whereas a write of no bytes would be an entry request.
    const struct {
        const char* name;
        std::uint8_t type;
        std::uint8_t request;
        std::uint32_t address;
        std::uint16_t length;
    } cases[] = {
        {"write across the end of the I-TCM", 0x40, 0xA0, 0x00003FFF, 2},
        {"read between the I-TCM and SYSMEM", 0xC0, 0xA0, 0x00004000, 1},
        {"write across the end of SYSMEM", 0x40, 0xA0, 0x4007FFFF, 2},
        {"write below SYSMEM", 0x40, 0xA0, 0x3FFFFFFF, 1},
        {"read beyond SYSMEM", 0xC0, 0xA0, 0x40080000, 1},
        {"a read of no bytes", 0xC0, 0xA0, 0x40000000, 0},
        {"longer than 4096 bytes", 0x40, 0xA0, 0x40000000, 4097},
        {"a write to the version word", 0x40, 0xA0, 0xFFFF0020, 4},
        {"a read past the version word", 0xC0, 0xA0, 0xFFFF0022, 4},
        {"another request code", 0x40, 0xA1, 0x40000000, 4},
        {"another request type", 0x41, 0xA0, 0x40000000, 4},
    };
    for (const auto& c : cases) {
        data.assign(c.length, 0x55);
        // Built by hand because Transfer fixes the request code at 0xA0, and one case needs
        // another code.
        UsbSetup setup{c.type, c.request, static_cast<std::uint16_t>(c.address & 0xFFFF),
                       static_cast<std::uint16_t>(c.address >> 16), c.length};
        // The device's announced answer is asked for before the request goes out, and the two must
        // agree.
        EXPECT_EQ(world->BootDevice(0).NextAnswer(setup), BootAnswer::Stall) << c.name;
        const Result<std::size_t> result = device->Control(setup, data, 10000ms);
        EXPECT_EQ(result.Code(), kErrorStall) << c.name;
    }
    EXPECT_FALSE(world->BootDevice(0).Started());
    // The refused writes carried 0x55. The first byte of the write across the end was a valid
    // address, so a zero here shows that a request is refused as a whole, not cut at the boundary.
    EXPECT_EQ(world->BootDevice(0).MemoryBytes(kSimItcmBase + 0x3FFF, 1), std::vector<std::uint8_t>{0});
    EXPECT_EQ(world->BootDevice(0).MemoryBytes(kSimRamBase, 1), std::vector<std::uint8_t>{0});
}

TEST_F(SimBootTest, EntryIntoEitherRamStartsTheImageAndTheDeviceJoinsTheHidUnits) {
    // One entry address lies in SYSMEM, the other in the I-TCM; each gets a new world.
    for (std::uint32_t entryAddress : {0x40000000u, 0x00000100u}) {
        SCOPED_TRACE(entryAddress);
        Make(2, 2);
        auto device = Open(1);
        ASSERT_TRUE(device);
        EXPECT_TRUE(Write(*device, 0x40000000, {1, 2, 3, 4}));
        // No data, so this is the entry request and not another write.
        const Result<std::size_t> entry = Write(*device, entryAddress, {});
        EXPECT_TRUE(entry);

        EXPECT_TRUE(world->BootDevice(1).Started());
        EXPECT_EQ(world->BootDevice(1).EntryAddress(), std::optional<std::uint32_t>(entryAddress));
        EXPECT_EQ(*world->Usb().EnumerateBootDevices(), std::vector<UsbPortPath>{SimBootPort(0)});
        // The two units made at the start keep numbers 0 and 1, so the device joins as number 2
        // although its boot index was 1.
        ASSERT_EQ(world->HidUnitCount(), 3);
        SimUnit& joined = world->HidUnit(2);
        EXPECT_EQ(joined.Path(), SimUnitPath(2));
        EXPECT_NE(joined.Serial(), world->HidUnit(0).Serial());
        const HidEnumeration found = world->Hid().Enumerate();
        ASSERT_EQ(found.devices.size(), 3u);
        EXPECT_EQ(found.devices[2].path, SimUnitPath(2));

        // The new unit speaks the command protocol.
        TestChannel channel(world->Hid(), SimUnitPath(2));
        EXPECT_TRUE(channel.Sent(Command(kUnnumbered, CommandCode::eftReadStatus)));
        // The boot-mode device itself is gone.
        std::vector<std::uint8_t> probe;
        // The old handle can still be called, but it reports a missing device rather than a stall
        // or a timeout.
        EXPECT_EQ(Read(*device, 0, probe, 1).Code(), ENODEV);
        device.reset();
    }
}

TEST_F(SimBootTest, EntryOutsideBothRamsHangsTheDevice) {
    Make(0, 1);
    auto device = Open(0);
    ASSERT_TRUE(device);
    // 0x10000000 lies between the end of the I-TCM at 0x4000 and the start of SYSMEM at
    // 0x40000000.
    EXPECT_TRUE(Write(*device, 0x10000000, {})) << "the entry request itself is taken";
    EXPECT_TRUE(world->BootDevice(0).Hung());
    EXPECT_FALSE(world->BootDevice(0).Started());
    EXPECT_EQ(world->HidUnitCount(), 0) << "it never comes back as a unit";
    EXPECT_EQ(*world->Usb().EnumerateBootDevices(), std::vector<UsbPortPath>{SimBootPort(0)}) << "it stays on the bus";

    // Every later request goes unanswered for the whole of its time limit.
    const auto before = pacer.Elapsed();
    std::vector<std::uint8_t> probe;
    const Result<std::size_t> result = Read(*device, 0, probe, 1);
    EXPECT_EQ(result.Code(), kErrorTimedOut);
    // Transfer allows 10000 ms per request, which is 10'000'000 microseconds on the pacer's clock.
    EXPECT_EQ(pacer.Elapsed() - before, std::chrono::microseconds(10'000'000));
}

TEST_F(SimBootTest, AJoinedUnitPersistsLikeTheOthers) {
    ScratchFolder dir;
    Make(kestrane::testing::SimulatedHardware().BootDevices(1).StateFolder(dir.Path()));
    auto device = Open(0);
    // The entry request works without any image having been written first. The world has no other
    // units, so the device joins as unit 0.
    ASSERT_TRUE(Write(*device, 0x40000000, {}));
    {
        TestChannel channel(world->Hid(), SimUnitPath(0));
        ASSERT_TRUE(channel.Sent(Command(kUnnumbered, CommandCode::eftWriteI2C, 0, 3, {1, 2, 3})));
    }
    const std::string serial = world->HidUnit(0).Serial();
    device.reset();
    world.reset();

    // This world has an ordinary unit 0 and no boot-mode device. It finds the joined unit's files
    // because they are named by unit number, not by how the unit came to be.
    Make(kestrane::testing::SimulatedHardware().Units(1).StateFolder(dir.Path()));
    EXPECT_EQ(world->HidUnit(0).Serial(), serial);
    EXPECT_EQ(world->HidUnit(0).I2cRegister(1, 2), std::optional<std::uint8_t>(3));
}

struct BootFaultCase {
    const char* name;
    Fault fault;
};

// SimBootTest already brings the googletest Test base, so only the parameter interface is added;
// TestWithParam would bring that base in a second time.
class SimBootFaultTest : public SimBootTest, public ::testing::WithParamInterface<BootFaultCase> {};

// Probe, then write and read back one chunk twice; which step the fault hits depends on its kind.
TEST_P(SimBootFaultTest, StrikesWhereItSaysOnTheNamedDeviceOnly) {
    // The faults name device 1, so device 0 serves as the control and must go through the same
    // steps untouched.
    Make(0, 2, {GetParam().fault});
    std::vector<std::string> outcomes[2];
    for (int index = 0; index < 2; ++index) {
        auto device = Open(index);
        ASSERT_TRUE(device);
        std::vector<std::uint8_t> data;
        const std::vector<std::uint8_t> chunk{9, 8, 7, 6};
        // Turns a result into a short text such as "write stall", so that a whole run can be
        // compared as one list. The match flag counts only when the request succeeded, and an
        // error other than a stall or timeout reads as "gone".
        auto describe = [&](const char* step, const Result<std::size_t>& r, bool matches = true) {
            const char* how = r.Ok()                       ? (matches ? " ok" : " corrupt")
                              : r.Code() == kErrorStall    ? " stall"
                              : r.Code() == kErrorTimedOut ? " unanswered"
                                                           : " gone";
            outcomes[index].push_back(std::string(step) + how);
        };
        describe("probe", Read(*device, 0, data, 1));
        for (int round = 0; round < 2; ++round) {
            describe("write", Write(*device, 0x40001000, chunk));
            // The read stays a statement of its own: inside the describe call, the comparison of
            // data with chunk could be evaluated before the read had filled data.
            const auto read = Read(*device, 0x40001000, data, 4);
            describe("read", read, data == chunk);
        }
    }
    const std::vector<std::string> clean{"probe ok", "write ok", "read ok", "write ok", "read ok"};
    EXPECT_EQ(outcomes[0], clean);
    // Control requests count from the probe: 1 probe, 2 write, 3 read, 4 write, 5 read. A fault
    // with count 4 therefore strikes the second write, at index 3.
    std::vector<std::string> expected = clean;
    switch (GetParam().fault.kind) {
        case FaultKind::ProbeStall: expected[0] = "probe stall"; break;
        // Only that one request fails. The read after it is still ok because the first round had
        // already stored the same four bytes.
        case FaultKind::CtrlFail: expected[3] = "write stall"; break;
        case FaultKind::CtrlTimeout: expected[3] = "write unanswered"; break;
        case FaultKind::ReadbackCorrupt: expected[4] = "read corrupt"; break;
        // Unlike the other kinds, an unplugged device does not recover, so the read after the
        // write fails too.
        case FaultKind::BootUnplug:
            expected[3] = "write gone";
            expected[4] = "read gone";
            break;
        default: break;
    }
    EXPECT_EQ(outcomes[1], expected);
}

// The lambda uses the case's name as the test's suffix, so names must be unique and free of spaces
// and dashes.
INSTANTIATE_TEST_SUITE_P(Kinds, SimBootFaultTest,
                         ::testing::Values(BootFaultCase{"ProbeStall", Fault{FaultKind::ProbeStall, 0, 1}},
                                           BootFaultCase{"CtrlFail", Fault{FaultKind::CtrlFail, 4, 1}},
                                           BootFaultCase{"CtrlTimeout", Fault{FaultKind::CtrlTimeout, 4, 1}},
                                           BootFaultCase{"BootUnplug", Fault{FaultKind::BootUnplug, 4, 1}},
                                           // The probe is not a read-back: the 2nd memory read is the 2nd chunk's.
                                           BootFaultCase{"ReadbackCorrupt", Fault{FaultKind::ReadbackCorrupt, 2, 1}}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kestrane::sim::testing
