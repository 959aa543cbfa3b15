// The boot command on backends that fail as the system's do: a USB library
// that did not start, a boot-mode device the user may not open. Run in this
// process, on fakes of the system's backends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "support/scratch_folder.h"
#include "support/test_files.h"
#include "bootload/boot_image_builder.h"

namespace kestrane::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::WriteBytes;

// The code the system gives for a device the user may not open. (windows.h
// is left out: its Yield macro would rename the pacer's.)
#ifdef _WIN32
const int kDenied = 5;  // ERROR_ACCESS_DENIED
#else
// The same refusal as an errno value; the test hands it to FailingUsb::openError.
const int kDenied = EACCES;
#endif

// The HID side of the backend stack with nothing attached, so what a test sees comes from the USB
// fake. Open gives an error, not a null stream, should a path be asked for.
class NoUnits final : public HidBackend {
public:
    HidEnumeration Enumerate() override { return {}; }
    Result<std::unique_ptr<HidStream>> Open(const std::string& path, HidAccess) override {
        return Fail(ENOENT, "cannot open " + path);
    }
    UnitLockAttempt LockUnit(const std::string&) override { return {}; }
};

// One boot-mode device in port 1-1 that cannot be opened, or no listing at all.
class FailingUsb final : public UsbBackend {
public:
    // When set, it takes the place of the device list; when empty, one device is listed and the
    // failure comes at the open instead.
    std::optional<Error> startFailure;
    int openError = 0;

    Result<std::vector<UsbPortPath>> EnumerateBootDevices() override {
        if (startFailure) return *startFailure;
        // The numbers 1 and {1} come out of Text() as 1-1, the port the first test looks for in
        // the messages.
        return std::vector<UsbPortPath>{UsbPortPath{1, {1}}};
    }
    Result<std::unique_ptr<UsbDevice>> OpenBootDevice(const UsbPortPath& port) override {
        return Fail(openError, "cannot open the boot-mode device in port " + port.Text() + ": refused");
    }
};

struct BootRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class BootFailureTest : public ::testing::Test {
protected:
    // Parses a real command line with the program's own options and commands, then runs the chosen
    // command on the fakes. The image is written first, so the boot command has a file to read and
    // the USB side is what fails.
    BootRun Boot(std::unique_ptr<UsbBackend> usb, bool json) {
        const std::string image = (folder / "cyfxuvc.img").string();
        WriteBytes(image, testing::FirmwareShapedImage());
        CLI::App app;
        GlobalOptions options;
        AddGlobalOptions(app, options);
        std::vector<Command> commands = RegisterCommands(app);
        // Holds bare pointers, so image must stay alive and unchanged until parse has run.
        std::vector<const char*> arguments = {"kestrane", "boot", "--image", image.c_str()};
        // Position 1 is after the program name and before the subcommand, where a global option
        // belongs.
        if (json) arguments.insert(arguments.begin() + 1, "--json");
        app.parse(static_cast<int>(arguments.size()), arguments.data());
        // The arguments name boot, so the search finds a parsed subcommand; the dereference relies
        // on that.
        Command& boot =
            *std::find_if(commands.begin(), commands.end(), [](const Command& c) { return c.subcommand->parsed(); });
        // Capture starts after parsing, so the two texts hold what RunCommand printed.
        BootRun run;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        run.exitCode =
            RunCommand(options, boot, frontend::BackendStack::Over(std::make_unique<NoUnits>(), std::move(usb)));
        std::fflush(stdout);
        std::fflush(stderr);
        run.out = ::testing::internal::GetCapturedStdout();
        run.err = ::testing::internal::GetCapturedStderr();
        return run;
    }

    testing::ScratchFolder folder;
};

TEST_F(BootFailureTest, ADeviceRefusedForWantOfPermissionGetsTheUdevHint) {
    auto usb = std::make_unique<FailingUsb>();
    usb->openError = kDenied;
    const BootRun run = Boot(std::move(usb), true);

    EXPECT_EQ(run.exitCode, kExitFailed);
    EXPECT_THAT(run.err, HasSubstr("error: cannot open the boot-mode device in port 1-1: refused\n"));
    EXPECT_THAT(run.err, HasSubstr("hint: "));
    // First and last position agree when the hint stands there once; the check above rules out
    // that both are npos.
    EXPECT_EQ(run.err.find("hint: "), run.err.rfind("hint: ")) << "one hint: " << run.err;
    // Parsing the whole of stdout also proves that the error and hint lines did not mix into the
    // JSON.
    const nlohmann::json document = nlohmann::json::parse(run.out);
    EXPECT_FALSE(document["ok"].get<bool>());
    EXPECT_THAT(document["errors"].dump(), HasSubstr("cannot open the boot-mode device in port 1-1: refused"));
    EXPECT_FALSE(document["devices"][0]["opened"].get<bool>());
}

TEST_F(BootFailureTest, AUsbLibraryThatDidNotStartIsAnErrorNotNoDevices) {
    auto usb = std::make_unique<FailingUsb>();
    usb->startFailure = Fail(EIO, "libusb could not start: Other error");
    const BootRun run = Boot(std::move(usb), false);

    EXPECT_EQ(run.exitCode, kExitFailed);
    EXPECT_THAT(run.err, HasSubstr("error: Boot-mode devices cannot be listed: libusb could not start: Other error\n"));
    // A listing that failed must not read like one that found nothing, so neither stream may carry
    // the wording of an empty result.
    EXPECT_THAT(run.err, Not(HasSubstr("No boot-mode unit was started")));
    EXPECT_THAT(run.out, Not(HasSubstr("Found 0 devices")));
}

}  // namespace
}  // namespace kestrane::cli
