// Every operation that talks to a unit, run with each fault the simulator can
// inject at each report it sends. A reference model built from the
// operations' failure rules says which reports must still go out and which
// boxes and log lines must show; the run must match it exactly, leave no
// handle or file open, end within the echo time limit, and leave the unit
// ready for a clean second run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/pacer.h"
#include "protocol/flash_layout.h"
#include "bootload/boot_image.h"
#include "bootload/initialize.h"
#include "bootload/vendor_usb_device.h"
#include "protocol/command_codes.h"
#include "device/session.h"
#include "firmware/batch.h"
#include "firmware/download.h"
#include "firmware/erase.h"
#include "params/parameter_write.h"
#include "unit_commands/unit_commands.h"
#include "reliability/reliability_support.h"
#include "sim/sim_errors.h"
#include "sim/sim_world.h"
#include "support/recording_sink.h"
#include "support/scratch_folder.h"
#include "support/simulated_hardware.h"
#include "support/test_files.h"

namespace kestrane::reliability {
namespace {

using sim::Fault;
using sim::FaultKind;
using testing::Pattern;
using testing::RecordingSink;
using testing::ScratchFolder;
using testing::SimulatedHardware;
using testing::WriteBytes;

// Serves both as the sessions' setting and as the extra time a faulted run may take over the clean
// one.
constexpr std::chrono::milliseconds kEchoTimeout{10000};
constexpr std::size_t kImgSize = 1500;  // three data blocks, the last one short
// Sent as 512 + 512 + 176 bytes.
constexpr std::size_t kBitSize = 1200;
// The same clock value goes to each session, so anything derived from the time is equal in the
// clean and the faulted run and the reports stay comparable.
constexpr std::int64_t kClockSeconds = 1'765'000'000;

struct Files {
    std::string img;
    std::string bit;
};

// Chooses the failure rules by which the model plays a channel. Single stands for an operation
// that sends one report.
enum class ChannelKind { ParameterWrite, FileDownload, Erase, Single };

// One opening of the command channel in the clean run, and the reports it carried.
struct ChannelRun {
    std::string path;
    ChannelKind kind = ChannelKind::Single;
    std::vector<int> attempts;  // indexes into the clean run's attempts
    // Stays 0 when the channel sets no address. For a file download it tells the .img from the
    // .bit.
    std::uint32_t flashAddress = 0;
};

struct OperationCase {
    const char* name;
    int units;
    bool batch;  // each unit's turn starts with a cleared log and its selection line
    // One signature for all operations; those that need no panel or parameters ignore them.
    std::function<Outcome(Session&, PanelState&, const ParameterSet&)> run;
};

struct RunResult {
    Outcome outcome;
    std::vector<Attempt> attempts;
    std::vector<std::string> events;
    // Measured on the rig's virtual pacer, not on a wall clock.
    std::chrono::microseconds elapsed{0};
};

// Prints the code first, then argument and sub-code: firmware data numbered 4 reads "code 11 arg
// 04 sub 02".
std::string Describe(const Report& report) {
    char text[32];
    std::snprintf(text, sizeof text, "code %02x arg %02x sub %02x", report.at(2), report.at(1), report.at(3));
    return text;
}

// A simulated world with its own time. Each Run makes a new session and panel, but the world lives
// on between runs, so a second run meets the flash contents and the fault counts the first one
// left.
class Rig {
public:
    Rig(int units, const std::vector<Fault>& faults, const std::filesystem::path& stateDir) {
        world_ = SimulatedHardware().Units(units).Faults(faults).StateFolder(stateDir).Build(pacer_);
    }

    RunResult Run(const OperationCase& operation, const Files& files) {
        // Sits between the session and the simulated HID, and notes the reports tried, including
        // the one that fails.
        AttemptRecorder recorder(world_->Hid());
        RecordingSink ui;
        FixedClock clock(kClockSeconds);
        Settings settings;
        settings.echoTimeout = kEchoTimeout;
        Session session(recorder, ui, pacer_, clock, settings);
        // Registers the units in index order and selects the first.
        for (int i = 0; i < world_->HidUnitCount(); ++i) session.devices.Add(sim::SimUnitPath(i));
        session.devices.Select(0);
        PanelState panel;
        panel.parametersLoaded = true;
        panel.firmware = {files.img, files.bit};
        ParameterSet controls;  // every edit empty but the phone volume: every check passes
        controls.phoneVolume = "1";

        // The pacer keeps counting across runs of one rig, so only the difference belongs to this
        // run.
        const auto before = pacer_.Elapsed();
        RunResult result;
        result.outcome = operation.run(session, panel, controls);
        result.elapsed = pacer_.Elapsed() - before;
        result.attempts = recorder.Attempts();
        result.events = ui.events;
        return result;
    }

    sim::SimWorld& World() { return *world_; }

private:
    // Must stay above `world_`: the world is built on this pacer, and members are destroyed in
    // reverse order.
    VirtualPacer pacer_;
    std::unique_ptr<sim::SimWorld> world_;
};

// The failures an outcome tells, and the boxes the person saw: the same
// texts in the same order when the outcome tells every box.
std::vector<std::string> FailureTexts(const Outcome& outcome) {
    std::vector<std::string> texts;
    for (const Outcome::Problem& failure : outcome.Failures()) {
        // A failure that had no box gets a prefix BoxesShown never returns, so the comparison of
        // the two lists fails for it.
        texts.push_back((failure.shownInBox ? "error:" : "log:") + failure.error.message);
    }
    return texts;
}

std::vector<std::string> BoxesShown(const std::vector<std::string>& events) {
    std::vector<std::string> boxes;
    for (const std::string& event : events) {
        // Searching from position 0 only accepts the prefix at the very start of the event.
        if (event.rfind("error:", 0) == 0) boxes.push_back(event);
    }
    return boxes;
}

// Cuts the clean run into runs of attempts with the same channel number, then names each by the
// reports it holds. A channel without a data write stays Single unless the operation is Erase.
std::vector<ChannelRun> ChannelsOf(const std::vector<Attempt>& clean, bool eraseOperation) {
    std::vector<ChannelRun> channels;
    // Must differ from the first attempt's channel number, so that a group exists before
    // channels.back() is used.
    int current = -1;
    for (int i = 0; i < static_cast<int>(clean.size()); ++i) {
        if (clean[i].channel != current) {
            current = clean[i].channel;
            channels.push_back({clean[i].path, ChannelKind::Single, {}, 0});
        }
        channels.back().attempts.push_back(i);
    }
    for (ChannelRun& channel : channels) {
        for (int i : channel.attempts) {
            const Report& r = clean[i].report;
            if (r[2] == static_cast<std::uint8_t>(CommandCode::eftWriteData)) {
                channel.kind = r[3] == kWriteParameterBlock ? ChannelKind::ParameterWrite : ChannelKind::FileDownload;
            }
            if (r[2] == static_cast<std::uint8_t>(CommandCode::eftSetFlashAddress)) {
                // Reads the big-endian address from the payload: 00 20 01 00 gives 0x00200100.
                channel.flashAddress =
                    std::uint32_t{r[5]} << 24 | std::uint32_t{r[6]} << 16 | std::uint32_t{r[7]} << 8 | r[8];
            }
        }
        // An erase sends no data write, so its reports alone would leave it Single and the model
        // would play just the first of them.
        if (eraseOperation) channel.kind = ChannelKind::Erase;
    }
    return channels;
}

// What the failure rules of the operations say must happen when report
// `faultAt` of the clean run meets `kind`: the reports still tried, and the
// boxes and log texts in order. With no fault it is the clean run itself.
class ReferenceModel {
public:
    // Keeps references to `clean` and `files`, so both must outlive the model. Index -1 with no
    // kind plays the run without a fault.
    ReferenceModel(const std::vector<Attempt>& clean, const Files& files, int faultAt, std::optional<FaultKind> kind)
        : clean_(clean), files_(files), faultAt_(faultAt), kind_(kind) {}

    // Walks the clean run's channels in order and fills `attempts` and `events` with what must
    // happen. Unplugged units are remembered from one channel to the next, so one fault can also
    // spoil that unit's later channels.
    void Play(const std::vector<ChannelRun>& channels, bool batch) {
        std::string unit;
        for (const ChannelRun& channel : channels) {
            // Several channels in a row on the same unit are one turn. `unit` starts empty, so the
            // first channel opens a turn too.
            if (batch && channel.path != unit) {
                unit = channel.path;
                events.push_back("clear");
                Log("Device #" + std::to_string(UnitIndex(unit)) + " has been selected\r\n");
            }
            switch (channel.kind) {
                case ChannelKind::ParameterWrite: PlayParameterWrite(channel); break;
                case ChannelKind::FileDownload: PlayFileDownload(channel); break;
                case ChannelKind::Erase: PlayErase(channel); break;
                case ChannelKind::Single:
                    if (Opens(channel)) Send(channel.attempts.front());
                    break;
            }
        }
    }

    std::vector<Attempt> attempts;
    std::vector<std::string> events;

private:
    // Finds the index by trying the simulator's path for each possible unit, and gives -1 if none
    // matches.
    static int UnitIndex(const std::string& path) {
        for (int i = 0; i < sim::kMaxSimDevices; ++i) {
            if (sim::SimUnitPath(i) == path) return i;
        }
        return -1;
    }

    void Log(const std::string& text) { events.push_back("log:" + text); }
    void Box(const std::string& text) { events.push_back("error:" + text); }

    // A unit pulled out in an earlier channel cannot be opened again: one box and no report.
    bool Opens(const ChannelRun& channel) {
        if (!unplugged_.count(channel.path)) return true;
        Box("Device write open error");
        return false;
    }

    // Plays one report and tells whether it went through. The callers decide from the result
    // whether the channel goes on, as each operation has its own rule.
    bool Send(int i) {
        const Attempt& attempt = clean_[i];
        // Noted before any failure is looked at, because a report that fails has still been tried.
        attempts.push_back(attempt);
        const std::string code = std::to_string(attempt.report[2]);
        // Comes before the fault check: after an unplug each further report on that unit fails
        // with ENODEV, not only the one the fault was aimed at.
        if (unplugged_.count(attempt.path)) {
            Box("Send command " + code + " error " + std::to_string(ENODEV));
            return false;
        }
        // The fault strikes a single report; those before and after it succeed.
        if (i != faultAt_ || !kind_) return true;
        switch (*kind_) {
            case FaultKind::WriteFail: Box("Send command " + code + " error " + std::to_string(EIO)); break;
            case FaultKind::EchoFail: Box("Send command " + code + " echo back error " + std::to_string(EIO)); break;
            // The write itself went through, so the box speaks of the echo, as for EchoFail, with
            // only the error number differing.
            case FaultKind::EchoTimeout:
                Box("Send command " + code + " echo back error " + std::to_string(sim::kErrorTimedOut));
                break;
            case FaultKind::Unplug:
                // Makes the later Send and Opens calls for this path fail as well.
                unplugged_.insert(attempt.path);
                Box("Send command " + code + " error " + std::to_string(ENODEV));
                break;
            default: ADD_FAILURE() << "not a HID fault"; break;
        }
        return false;
    }

    // Gives the matching indexes in the order the clean run sent them.
    std::vector<int> WithCode(const ChannelRun& channel, CommandCode code) const {
        std::vector<int> found;
        for (int i : channel.attempts) {
            if (clean_[i].report[2] == static_cast<std::uint8_t>(code)) found.push_back(i);
        }
        return found;
    }

    // Write Parameters: the failed data command is still followed by eftFlashEnd.
    void PlayParameterWrite(const ChannelRun& channel) {
        if (!Opens(channel)) return;
        const std::vector<int>& a = channel.attempts;
        // The first failure among these ends the channel with its box alone and no result text.
        if (!Send(a[0]) || !Send(a[1]) || !Send(a[2])) return;
        const bool written = Send(a[3]);
        // The text depends on the data command alone. If only the closing report fails, the
        // success text is still logged, followed by that report's box.
        Log(written ? "\n\rParameter write to device success ... ... \n\r"
                    : "\n\rParameter write to device error ... ... \n\r");
        Send(a[4]);
    }

    // One file of Download Firmware: a failed data block ends the file with
    // no end text and no eftFlashEnd; a failed image header does not.
    void PlayFileDownload(const ChannelRun& channel) {
        if (!Opens(channel)) return;
        // The path and size are not in the reports, so the flash address has to tell which file
        // this is.
        const bool isImg = channel.flashAddress == kFirmwareSetLayout.img.flashAddress;
        const std::string& path = isImg ? files_.img : files_.bit;
        const std::size_t size = isImg ? kImgSize : kBitSize;
        if (!Send(channel.attempts.front())) return;
        Log("\n\rErasing blocks .....\n\r");
        // A block that cannot be erased ends the file before anything is written to it.
        for (int i : WithCode(channel, CommandCode::eftEraseBlock)) {
            if (!Send(i)) return;
        }
        Log("\n\rDownlaoding " + path + " .....\n\r");
        if (!Send(WithCode(channel, CommandCode::eftSetFlashAddress).front())) return;
        std::size_t consumed = 0;
        for (int i : WithCode(channel, CommandCode::eftWriteData)) {
            // Counts the failing block too, capped at the file size. For the 1500-byte .img it
            // runs 512, 1024, 1500, so a fault in the third block reads "Write data 1500 error".
            consumed = std::min(consumed + kPayloadSize, size);
            if (!Send(i)) {
                // Follows the box Send has already added, so a failed data block shows two.
                Box("Write data " + std::to_string(consumed) + " error");
                return;
            }
        }
        // Runs zero times for the .img, which has no image header. For the .bit a failure adds a
        // second box and the file still ends normally.
        for (int i : WithCode(channel, CommandCode::eftWriteImageHeader)) {
            if (!Send(i)) Box("Send command eftWriteImageHeader error");
        }
        Log("\n\rEnd of firmware download \n\r");
        Send(channel.attempts.back());
    }

    // Erase: a failed block does not stop the others.
    void PlayErase(const ChannelRun& channel) {
        // A failed open and a failed first report lead to the same text, after the box that tells
        // them apart.
        if (!Opens(channel) || !Send(channel.attempts.front())) {
            Log("\n\rErasing failed .....\n\r");
            return;
        }
        Log("\n\rErasing blocks .....\n\r");
        // The result is dropped on purpose: after an unplug the remaining blocks are each still
        // tried, and each adds its ENODEV box.
        for (int i : WithCode(channel, CommandCode::eftEraseBlock)) Send(i);
        Log("\n\rEnd of erasing .....\n\r");
        Send(channel.attempts.back());
    }

    const std::vector<Attempt>& clean_;
    const Files& files_;
    // Index into the clean run's attempts over all units, not a count per unit.
    const int faultAt_;
    const std::optional<FaultKind> kind_;
    // Paths of the units pulled out so far; nothing takes a path out again, as a unit does not
    // return within one run.
    std::set<std::string> unplugged_;
};

// Reports as text, first difference first, for a readable failure.
void ExpectSameAttempts(const std::vector<Attempt>& expected, const std::vector<Attempt>& actual) {
    const std::size_t common = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Stops at the first difference, since the reports after it would mostly be shifted and
        // only add noise.
        if (!(expected[i] == actual[i])) {
            ADD_FAILURE() << "report " << i + 1 << ": expected " << expected[i].path << " "
                          << Describe(expected[i].report) << ", sent " << actual[i].path << " "
                          << Describe(actual[i].report);
            return;
        }
    }
    // Reached only when the common part is equal, so the difference is a missing or an extra tail.
    if (expected.size() != actual.size()) {
        ADD_FAILURE() << "expected " << expected.size() << " reports, sent " << actual.size()
                      << (actual.size() > common ? ", the first extra: " + Describe(actual[common].report) : "");
    }
}

// Writes the two firmware files into a scratch folder before each test; the rigs of that test
// share them.
class FaultMatrix : public ::testing::Test {
protected:
    void SetUp() override {
        files_.img = files_dir_.File("unit.img");
        files_.bit = files_dir_.File("unit.bit");
        WriteBytes(files_.img, Pattern(kImgSize, 3));
        WriteBytes(files_.bit, Pattern(kBitSize, 101));
    }

    // Returns the number of scenarios run.
    int RunMatrix(const OperationCase& operation) {
        SCOPED_TRACE(operation.name);
        // Matched by the name in Operations(), so renaming that entry means changing this text
        // too.
        const bool eraseOperation = std::string(operation.name) == "Erase";

        Rig cleanRig(operation.units, {}, {});
        const RunResult clean = cleanRig.Run(operation, files_);
        EXPECT_TRUE(clean.outcome.Ok());
        // The flash of each unit after the clean run, which a second run after a fault must
        // reproduce.
        std::vector<std::vector<std::uint8_t>> cleanFlash;
        for (int u = 0; u < operation.units; ++u) {
            const auto flash = cleanRig.World().HidUnit(u).Flash();
            cleanFlash.emplace_back(flash.begin(), flash.end());
        }
        const std::vector<ChannelRun> channels = ChannelsOf(clean.attempts, eraseOperation);
        {
            // The model is first held against the clean run. If this fails, the model is out of
            // step with the operation and the scenario results below say little.
            ReferenceModel model(clean.attempts, files_, -1, std::nullopt);
            model.Play(channels, operation.batch);
            EXPECT_EQ(model.events, clean.events) << "the reference model disagrees with the clean run";
            ExpectSameAttempts(model.attempts, clean.attempts);
        }

        int scenarios = 0;
        for (FaultKind kind : {FaultKind::WriteFail, FaultKind::EchoFail, FaultKind::EchoTimeout, FaultKind::Unplug}) {
            // Each of the four kinds meets each report once, so an operation with 5 reports gives
            // 20 scenarios.
            for (int at = 0; at < static_cast<int>(clean.attempts.size()); ++at) {
                ++scenarios;
                RunScenario(operation, clean, cleanFlash, channels, kind, at);
                // Skips the remaining scenarios after a fatal failure and returns the number run
                // so far.
                if (::testing::Test::HasFatalFailure()) return scenarios;
            }
        }
        return scenarios;
    }

    // Runs the operation once with one fault and compares it with the model, then runs it again
    // without and compares that with the clean run.
    void RunScenario(const OperationCase& operation, const RunResult& clean,
                     const std::vector<std::vector<std::uint8_t>>& cleanFlash, const std::vector<ChannelRun>& channels,
                     FaultKind kind, int at) {
        const Attempt& target = clean.attempts[at];
        int unit = 0;
        while (sim::SimUnitPath(unit) != target.path) ++unit;
        // Each unit counts its own writes and reads.
        int nth = 0;
        // Turns the index over all units into a count from 1 for the target unit. If unit 0 sent
        // reports 0 to 9 and unit 1 those from 10 on, report 12 is number 3 of unit 1.
        for (int i = 0; i <= at; ++i) nth += clean.attempts[i].path == target.path ? 1 : 0;
        const Fault fault{kind, nth, unit};
        SCOPED_TRACE(std::string(sim::FaultKindName(kind)) + ":" + std::to_string(nth) + "@" + std::to_string(unit) +
                     " (" + Describe(target.report) + ")");

        ReferenceModel model(clean.attempts, files_, at, kind);
        model.Play(channels, operation.batch);

        const bool replug = kind == FaultKind::Unplug;
        ScratchFolder state(MemoryBackedBase());
        // Taken before the rig exists and compared while it is alive, so a descriptor held by the
        // simulator would count as well.
        const int descriptors = OpenDescriptorCount();
        // On the heap so that it can be destroyed and rebuilt for the replug. Only an unplug run
        // gets the state folder.
        auto rig = std::make_unique<Rig>(operation.units, std::vector<Fault>{fault},
                                         replug ? state.Path() : std::filesystem::path());
        const RunResult faulted = rig->Run(operation, files_);

        EXPECT_FALSE(faulted.outcome.Ok());
        EXPECT_EQ(FailureTexts(faulted.outcome), BoxesShown(faulted.events)) << "the outcome tells each box, in order";
        ExpectSameAttempts(model.attempts, faulted.attempts);
        EXPECT_EQ(model.events, faulted.events);
        for (int u = 0; u < operation.units; ++u) EXPECT_EQ(rig->World().HidUnit(u).OpenHandleCount(), 0);
        EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a file or device handle was left open";
        // Allows one full wait beyond the clean run; a second expired echo after the fault would
        // break the bound.
        EXPECT_LE(faulted.elapsed, clean.elapsed + kEchoTimeout) << "the run outlasted one echo time limit";

        if (replug) {
            // The unit comes back: a new world on the same state folder plays it.
            rig.reset();
            // The old world is gone by now, so two worlds do not share the state folder at once.
            rig = std::make_unique<Rig>(operation.units, std::vector<Fault>{}, state.Path());
        }
        // Except after an unplug this is the same rig, whose fault has already struck, so no
        // report of the second run meets it.
        const RunResult second = rig->Run(operation, files_);
        EXPECT_TRUE(second.outcome.Ok()) << "the unit did not take a clean second run";
        ExpectSameAttempts(clean.attempts, second.attempts);
        EXPECT_EQ(clean.events, second.events);
        for (int u = 0; u < operation.units; ++u) {
            const auto flash = rig->World().HidUnit(u).Flash();
            // Sizes are compared first, so memcmp cannot read past the shorter one.
            EXPECT_TRUE(flash.size() == cleanFlash[u].size() &&
                        std::memcmp(flash.data(), cleanFlash[u].data(), flash.size()) == 0)
                << "unit " << u << ": the flash after the second run differs from a clean run's";
        }
    }

    ScratchFolder files_dir_{MemoryBackedBase()};
    Files files_;
};

const std::vector<OperationCase>& Operations() {
    // Built once on first use; the reference handed out stays valid for the rest of the program.
    static const std::vector<OperationCase> cases{
        {"Write Parameters", 1, false,
         [](Session& s, PanelState& p, const ParameterSet& c) { return WriteParameters(s, p, c); }},
        {"Erase", 1, false, [](Session& s, PanelState&, const ParameterSet&) { return Erase(s); }},
        {"Write I2C", 1, false,
         [](Session& s, PanelState&, const ParameterSet&) {
             return WriteI2C(s, RegisterTexts{"80", "4", "17"});
         }},
        {"Reset", 1, false, [](Session& s, PanelState&, const ParameterSet&) { return Reset(s); }},
        {"Read Status", 1, false, [](Session& s, PanelState&, const ParameterSet&) { return ReadStatus(s).outcome; }},
        {"Download Firmware", 1, false,
         [](Session& s, PanelState& p, const ParameterSet& c) { return DownloadFirmware(s, p, c); }},
        {"Volume Download", 2, true,
         [](Session& s, PanelState& p, const ParameterSet& c) { return VolumeDownload(s, p, c).outcome; }},
    };
    return cases;
}

TEST_F(FaultMatrix, EveryOperationWithEveryFaultAtEveryReport) {
    int scenarios = 0;
    for (const OperationCase& operation : Operations()) {
        const int run = RunMatrix(operation);
        std::cout << "  " << operation.name << ": " << run << " scenarios\n";
        scenarios += run;
    }
    std::cout << "fault matrix: " << scenarios << " scenarios (HID operations)" << std::endl;
}

// Read Status keeps no words from a failed exchange, and the words of the
// second run count the commands since power-on, faulted ones included.
TEST_F(FaultMatrix, ReadStatusKeepsNoWordsAfterAFailedEcho) {
    // Unplug is left out because the second reading uses the same world and must succeed.
    for (FaultKind kind : {FaultKind::WriteFail, FaultKind::EchoFail, FaultKind::EchoTimeout}) {
        SCOPED_TRACE(std::string(sim::FaultKindName(kind)));
        Rig rig(1, {{kind, 1, 0}}, {});
        // The session is set up by hand, since Rig::Run keeps only the outcome and the words are
        // needed here.
        AttemptRecorder recorder(rig.World().Hid());
        RecordingSink ui;
        FixedClock clock(kClockSeconds);
        VirtualPacer pacer;
        Session session(recorder, ui, pacer, clock);
        session.devices.Add(sim::SimUnitPath(0));
        session.devices.Select(0);
        const StatusReading failed = ReadStatus(session);
        EXPECT_FALSE(failed.outcome.Ok());
        EXPECT_FALSE(failed.words.has_value());
        const StatusReading answered = ReadStatus(session);
        EXPECT_TRUE(answered.outcome.Ok());
        // Fatal, because the next line reads through the optional.
        ASSERT_TRUE(answered.words.has_value());
        EXPECT_EQ(answered.words->word1 & 1u, 0u) << "no flash sequence is open";
    }
}

// --- Initialize on a boot-mode device -------------------------------------

std::vector<std::uint8_t> BootImage(std::uint32_t ram, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> image{0x43, 0x59, 0x1C, 0xB0};
    const auto word = [&](std::uint32_t w) {
        // Appends a word with its lowest byte first.
        for (int shift = 0; shift < 32; shift += 8) image.push_back(static_cast<std::uint8_t>(w >> shift));
    };
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
        // Adds the data as little-endian words; the unsigned sum wraps at 32 bits.
        sum += std::uint32_t{data[i]} | std::uint32_t{data[i + 1]} << 8 | std::uint32_t{data[i + 2]} << 16 |
               std::uint32_t{data[i + 3]} << 24;
    }
    word(static_cast<std::uint32_t>(data.size() / 4));
    word(ram);
    image.insert(image.end(), data.begin(), data.end());
    // A section length of zero ends the sections, and the word after it is the entry address, here
    // the start of the data.
    word(0);
    word(ram);
    word(sum);
    return image;
}

// Counts the boot-mode devices held open, so a run that leaves one open shows.
class OpenCountingUsb final : public UsbBackend {
public:
    explicit OpenCountingUsb(UsbBackend& inner) : inner_(inner) {}
    Result<std::vector<UsbPortPath>> EnumerateBootDevices() override { return inner_.EnumerateBootDevices(); }
    Result<std::unique_ptr<UsbDevice>> OpenBootDevice(const UsbPortPath& port) override {
        Result<std::unique_ptr<UsbDevice>> device = inner_.OpenBootDevice(port);
        // A failed open is passed on uncounted, as there is no device to close.
        if (!device) return device;
        // The wrapper holds a reference to `open_`, so the devices must not outlive this backend.
        return std::make_unique<Counted>(std::move(*device), open_);
    }
    int Open() const { return open_; }

private:
    class Counted final : public UsbDevice {
    public:
        // Counting in the constructor and destructor ties the number to the wrapper's lifetime,
        // whichever way the caller gives the device up.
        Counted(std::unique_ptr<UsbDevice> inner, int& open) : inner_(std::move(inner)), open_(open) { ++open_; }
        ~Counted() override { --open_; }
        Result<std::size_t> Control(const UsbSetup& setup, std::span<std::uint8_t> data,
                                    std::chrono::milliseconds timeout) override {
            return inner_->Control(setup, data, timeout);
        }
        UnitLockAttempt Lock() override { return inner_->Lock(); }

    private:
        std::unique_ptr<UsbDevice> inner_;
        int& open_;
    };
    UsbBackend& inner_;
    int open_ = 0;
};

struct BootRun {
    InitializeReport report;
    std::string log;
    std::vector<std::string> errors;
    int openAfter = 0;
};

// Each run gets its own counter and sink, so the log and errors of a second run do not contain
// those of the first.
BootRun RunInitialize(sim::SimWorld& world, const std::string& imagePath) {
    OpenCountingUsb usb(world.Usb());
    RecordingSink ui;
    BootRun run;
    run.report = Initialize(ui, usb, imagePath);
    run.log = ui.log;
    run.errors = ui.errors;
    // Read after Initialize has returned, when the count should be back at zero.
    run.openAfter = usb.Open();
    return run;
}

TEST_F(FaultMatrix, InitializeWithEveryBootFaultAtEveryTransfer) {
    constexpr std::uint32_t kRam = sim::kSimRamBase;
    const std::vector<std::uint8_t> data = Pattern(3000, 9);  // two chunks
    const std::string imagePath = files_dir_.File("cyfxuvc.img");
    WriteBytes(imagePath, BootImage(kRam, data));
    const std::string found = "\n\rFound 1 devices\n\r";
    const std::string notAnswered = "\n\rDownload firmware failed .....\n\r";

    VirtualPacer pacer;
    const auto makeWorld = [&](const std::vector<Fault>& faults) {
        return SimulatedHardware().BootDevices(1).Faults(faults).Build(pacer);
    };
    // What a finished load looks like from outside: the device started, its RAM equal to the data,
    // and one more unit on the HID side.
    const auto expectLoaded = [&](sim::SimWorld& world) {
        EXPECT_EQ(world.BootDeviceCount(), 1);
        const sim::SimBootDevice& device = world.BootDevice(0);
        EXPECT_TRUE(device.Started());
        EXPECT_EQ(device.MemoryBytes(kRam, static_cast<std::uint32_t>(data.size())), data)
            << "RAM does not hold the image";
        EXPECT_EQ(world.HidUnitCount(), 1) << "the started device did not join the units";
    };

    auto cleanWorld = makeWorld({});
    const BootRun clean = RunInitialize(*cleanWorld, imagePath);
    ASSERT_EQ(clean.report.devices.size(), 1u);
    EXPECT_EQ(clean.report.devices[0].loadResult, BootResult::Success);
    expectLoaded(*cleanWorld);
    const int transfers = static_cast<int>(cleanWorld->BootDevice(0).ControlLog().size());
    int memoryReads = 0;
    for (const sim::ControlRecord& record : cleanWorld->BootDevice(0).ControlLog()) {
        // Bit 7 marks a transfer to the host. The length test leaves out the probe, which reads a
        // single byte.
        if ((record.setup.requestType & 0x80) != 0 && record.setup.length > 1) ++memoryReads;
    }
    // Fatal, as the scenarios below place faults by these positions: 1 is the probe, 2 to 5 the
    // chunks and 6 the entry request.
    ASSERT_EQ(transfers, 6) << "probe, two chunks written and read back, entry request";
    ASSERT_EQ(memoryReads, 2);

    struct BootScenario {
        Fault fault;
        // False leads to the not-answered text and to a device with no load result.
        bool answersProbe;
        bool startsAtOnce;  // a stalled entry request leaves the loaded device waiting
    };
    std::vector<BootScenario> scenarios{{{FaultKind::ProbeStall, 0, 0}, false, false}};
    // A failed probe (k = 1) leaves the device unloaded and a failed entry request (k = transfers)
    // leaves it loaded but not started. The transfers between are retried, so the device still
    // starts.
    for (int k = 1; k <= transfers; ++k)
        scenarios.push_back({{FaultKind::CtrlFail, k, 0}, k != 1, k != 1 && k != transfers});
    // A transfer never answered fails as a stalled one does, after its whole time limit.
    for (int k = 1; k <= transfers; ++k) {
        scenarios.push_back({{FaultKind::CtrlTimeout, k, 0}, k != 1, k != 1 && k != transfers});
    }
    // Here k counts memory reads, not transfers. A read-back that differs is expected to be put
    // right within the same run.
    for (int k = 1; k <= memoryReads; ++k) scenarios.push_back({{FaultKind::ReadbackCorrupt, k, 0}, true, true});

    for (const BootScenario& scenario : scenarios) {
        SCOPED_TRACE(std::string(sim::FaultKindName(scenario.fault.kind)) + ":" + std::to_string(scenario.fault.n));
        auto world = makeWorld({scenario.fault});
        const int descriptors = OpenDescriptorCount();
        // All worlds of this test share one pacer, so the time limit is checked on the difference.
        const auto before = pacer.Elapsed();
        const BootRun run = RunInitialize(*world, imagePath);
        EXPECT_LE(pacer.Elapsed() - before, kBootLoaderRequestTimeout * 4);
        EXPECT_EQ(run.openAfter, 0) << "a boot-mode device was left open";
        EXPECT_EQ(OpenDescriptorCount(), descriptors) << "the image file was left open";
        EXPECT_TRUE(run.errors.empty()) << "the boot-mode path shows no box of its own";
        ASSERT_EQ(run.report.devices.size(), 1u);
        EXPECT_EQ(run.report.devices[0].answeredProbe, scenario.answersProbe);
        if (scenario.answersProbe) {
            // Success is expected even where the entry request failed and the device has not
            // started; Started() below tells these cases apart.
            EXPECT_EQ(run.log, found);
            EXPECT_EQ(run.report.devices[0].loadResult, BootResult::Success) << "one failed transfer is retried";
        } else {
            EXPECT_EQ(run.log, found + notAnswered);
            EXPECT_FALSE(run.report.devices[0].loadResult.has_value());
        }
        EXPECT_EQ(world->BootDevice(0).Started(), scenario.startsAtOnce);
        // Covers the failed probes and failed entry requests. ProbeStall is left out, so no
        // recovery is claimed for it.
        if (!scenario.startsAtOnce && scenario.fault.kind != FaultKind::ProbeStall) {
            // A second Initialize on the same device, the fault now behind it.
            const BootRun second = RunInitialize(*world, imagePath);
            EXPECT_EQ(second.report.devices.at(0).loadResult, BootResult::Success);
            EXPECT_EQ(second.openAfter, 0);
        }
        // By now the device has started in the first or the second run, except under ProbeStall,
        // where nothing was loaded.
        if (scenario.fault.kind != FaultKind::ProbeStall) expectLoaded(*world);
    }
    std::cout << "fault matrix: " << scenarios.size() << " scenarios (Initialize)" << std::endl;
}

}  // namespace
}  // namespace kestrane::reliability
