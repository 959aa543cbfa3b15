/*
 * Checks the Windows side of the backends: text conversion, ids and port paths read out of system
 * strings, the errors of scans and opens, and waiting for overlapped transfers. The parsing tests
 * run on fixed strings, while the backend tests ask the running system and so depend on what is
 * attached to it. The transfer tests share a fixture that joins a server and a client end of one
 * named pipe: a read is started on the server end, the client end may send, and FinishOverlapped
 * turns the start result and the wait into one outcome.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "backends/system_backends.h"
#include "backends/windows/win32_support.h"
#include "backends/windows/windows_hid_backend.h"
#include "backends/windows/winusb_backend.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;

TEST(Win32Text, ConvertsBetweenTheCoresUtf8AndTheSystemsUtf16) {
    const struct {
        const char* name;
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"device path", R"(\\?\hid#vid_04b4&pid_00f8#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         LR"(\\?\hid#vid_04b4&pid_00f8#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})"},
        {"latin",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         L"Gr\u00fc\u00dfe"},
        {"cjk", "\xE6\x8D\x95\xE8\x8E\xB7", L"\u6355\u83b7"},
        {"astral", "\xF0\x9F\x93\xB7", L"\U0001F4F7"},
        {"empty", "", L""},
    };
    // Each row is converted in both directions, so a pair that only works one way fails under its
    // name.
    for (const auto& c : cases) {
        EXPECT_EQ(win32::WideFromUtf8(c.utf8), c.wide) << c.name;
        EXPECT_EQ(win32::Utf8FromWide(c.wide), c.utf8) << c.name;
    }
    // A byte that is not UTF-8 becomes one U+FFFD and the text after it survives. The literal is
    // split because a hex escape takes in every hex digit that follows, and b is one.
    EXPECT_EQ(win32::WideFromUtf8("a\xFF"
                                  "b"),
              L"a\uFFFDb");
}

// The length passed in is the only bound, since a full buffer has no terminator. A wchar_t is 16
// bits here, so U+1F4F7 takes two: after 62 characters both halves fit in 64, after 63 only the
// first half does and it is dropped rather than written as broken UTF-8.
TEST(Win32Text, HidStringsStayWithinTheirBuffer) {
    const struct {
        const char* name;
        std::wstring buffer;  // exactly what the system wrote, terminator or not
        std::string expected;
    } cases[] = {
        {"terminated", std::wstring(L"FX3 Capture\0junk", 16), "FX3 Capture"},
        {"full, no terminator", std::wstring(64, L'x'), std::string(64, 'x')},
        {"pair cut at the end", std::wstring(63, L'z') + L'\xD83D', std::string(63, 'z')},
        {"pair that fits", std::wstring(62, L'z') + L"\U0001F4F7", std::string(62, 'z') + "\xF0\x9F\x93\xB7"},
        {"nothing", std::wstring(4, L'\0'), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::Utf8FromWideBuffer(c.buffer.data(), c.buffer.size()), c.expected) << c.name;
    }
    EXPECT_EQ(win32::Utf8FromWideBuffer(nullptr, 64), "");
}

// The ids are four hex digits each, in either letter case, and may be followed by an interface
// number. A path without a product id, with a letter that is no hex digit, or with digits cut
// short gives found == false.
TEST(WinUsbBackend, ReadsTheIdsFromADeviceInterfacePath) {
    const struct {
        std::string path;
        bool found;
        std::uint16_t vendorId;
        std::uint16_t productId;
    } cases[] = {
        {R"(\\?\usb#vid_04b4&pid_00f3#5&2d8e1c&0&2#{ee9208a8-fbf7-456d-9e18-85350aad933c})", true, 0x04B4, 0x00F3},
        {R"(\\?\USB#VID_04B4&PID_00F3#000000004BE6#{EE9208A8-FBF7-456D-9E18-85350AAD933C})", true, 0x04B4, 0x00F3},
        {R"(\\?\usb#vid_1d6b&pid_0104&mi_00#6&1&0&0000#{guid})", true, 0x1D6B, 0x0104},
        {R"(\\?\usb#vid_04b4#no-product)", false, 0, 0},
        {R"(\\?\usb#vid_04bx&pid_00f3#x)", false, 0, 0},
        {R"(\\?\usb#vid_04b4&pid_00)", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        const UsbPathIds ids = UsbIdsFromInterfacePath(c.path);
        EXPECT_EQ(ids.found, c.found) << c.path;
        // The ids are compared only when found is set; what they hold otherwise is not laid down
        // here.
        if (c.found) {
            EXPECT_EQ(ids.vendorId, c.vendorId) << c.path;
            EXPECT_EQ(ids.productId, c.productId) << c.path;
        }
    }
}

// A complete listing carries ERROR_NO_MORE_ITEMS in osError, not 0, because that is how Windows
// ends a device enumeration. Code that takes any nonzero value for a failure would reject every
// good scan.
TEST(WindowsHidBackend, EnumerationEndsAsTheSystemEndsIt) {
    WindowsHidBackend backend;
    const HidEnumeration found = backend.Enumerate();
    EXPECT_EQ(found.osError, static_cast<int>(ERROR_NO_MORE_ITEMS));
    for (const auto& device : found.devices) EXPECT_FALSE(device.path.empty());
}

TEST(WindowsHidBackend, OpeningAPathThatIsNotThereGivesTheSystemsError) {
    WindowsHidBackend backend;
    // The access asked for must not change the error: an absent path gives ERROR_FILE_NOT_FOUND
    // for all three kinds.
    for (const HidAccess access : {HidAccess::Read, HidAccess::Write, HidAccess::ReadWrite}) {
        const auto opened = backend.Open(
            R"(\\?\hid#vid_04b4&pid_00f8#kestrane-no-such-unit#{4d1e55b2-f16f-11cf-88cb-001111000030})", access);
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.Code(), static_cast<int>(ERROR_FILE_NOT_FOUND));
    }
}

// Passes only on a machine with no device in boot mode bound to WinUSB. An empty list is a
// success, while opening a port where nothing is found is ERROR_DEVICE_NOT_CONNECTED.
TEST(WinUsbBackend, FindsNoBootDeviceWhereNoneIsBound) {
    WinUsbBackend backend;
    const auto devices = backend.EnumerateBootDevices();
    ASSERT_TRUE(devices) << devices.Failure().message;
    EXPECT_TRUE(devices->empty());
    EXPECT_EQ(backend.OpenBootDevice(UsbPortPath{1, {2}}).Code(), static_cast<int>(ERROR_DEVICE_NOT_CONNECTED));
}

// The part before USBROOT identifies the controller and each USB(n) after it adds a port.
// Controllers first seen in one call are numbered by their text, not by their place in the list:
// PCI(0801) sorts before PCI(1400), so the second path gets bus 1 and the first bus 2. Paths that
// name no USB root get bus 0 and a running number, 1 and then 2, which keeps them apart.
TEST(WinUsbBackend, PortPathsComeFromLocationPaths) {
    BusNumbers buses;
    const std::vector<UsbPortPath> paths = buses.PortPaths({
        "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)",
        "PCIROOT(0)#PCI(0801)#PCI(0003)#USBROOT(0)#USB(11)",
        "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)",
        "",
        "ACPI(_SB_)#ACPI(PCI0)",
    });
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths[0], (UsbPortPath{2, {2, 4}}));
    EXPECT_EQ(paths[1], (UsbPortPath{1, {11}}));
    EXPECT_EQ(paths[2], (UsbPortPath{2, {3}}));
    EXPECT_EQ(paths[0].Text(), "2-2.4");
    EXPECT_EQ(paths[3], (UsbPortPath{0, {1}}));
    EXPECT_EQ(paths[4], (UsbPortPath{0, {2}}));
}

// Booting the first of two devices takes it off the boot-mode list; the
// second must still be found where it was.
TEST(WinUsbBackend, ADevicesPortPathStaysWhileOthersComeAndGo) {
    const std::string first = "PCIROOT(0)#PCI(0801)#PCI(0003)#USBROOT(0)#USB(11)";
    const std::string second = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)";
    const std::string third = "PCIROOT(0)#PCI(0D00)#USBROOT(0)#USB(1)";
    BusNumbers buses;
    const std::vector<UsbPortPath> before = buses.PortPaths({first, second});
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[1].Text(), "2-2.4");
    // Numbered afresh, the second device alone would be on bus 1; the same BusNumbers object
    // remembers its controller as 2.
    EXPECT_EQ(buses.PortPaths({second}), std::vector<UsbPortPath>{before[1]});
    // A controller seen for the first time takes a number of its own.
    const std::vector<UsbPortPath> later = buses.PortPaths({third, second, first});
    // PCI(0D00) sorts between the two known controllers, yet it takes 3, so the numbers already
    // given out do not shift.
    EXPECT_EQ(later[0], (UsbPortPath{3, {1}}));
    EXPECT_EQ(later[1], before[1]);
    EXPECT_EQ(later[2], before[0]);
}

// Both HID interfaces of a composite unit lead up to one USB device, which
// is what the unit is locked by.
TEST(WindowsHidBackend, TheUsbDeviceOfAnInterfaceIsTheFirstUsbParentThatIsNoInterface) {
    const std::string device = "USB\\VID_04B4&PID_00F8\\SN0042";
    const std::string rootHub = "USB\\ROOT_HUB30\\4&2F1E&0&0";
    EXPECT_EQ(UsbDeviceInChain({"HID\\VID_04B4&PID_00F8&MI_00\\7&1A&0&0000",
                                "USB\\VID_04B4&PID_00F8&MI_00\\6&2B&0&0000", device, rootHub}),
              device);
    EXPECT_EQ(UsbDeviceInChain({"HID\\VID_04B4&PID_00F8&MI_01\\7&1C&0&0000",
                                "usb\\vid_04b4&pid_00f8&mi_01\\6&2B&0&0001", device, rootHub}),
              device);
    // A unit with a single interface has no MI_ level, so the USB device is the direct parent.
    EXPECT_EQ(UsbDeviceInChain({"HID\\VID_04B4&PID_00F8\\6&3D&0&0000", device, rootHub}), device);
    EXPECT_EQ(UsbDeviceInChain({"HID\\ELAN0001\\4&1&0", "ACPI\\PNP0C50\\1"}), "");
    EXPECT_EQ(UsbDeviceInChain({}), "");
}

// Only the words "another program" are looked for, which leaves the rest of the hint free to
// change. Errors without advice give an empty string.
TEST(OpenFailureHint, NamesWhatATechnicianCanDoOnWindows) {
    EXPECT_NE(OpenFailureHint(static_cast<int>(ERROR_ACCESS_DENIED)).find("another program"), std::string::npos);
    EXPECT_NE(OpenFailureHint(static_cast<int>(ERROR_SHARING_VIOLATION)).find("another program"), std::string::npos);
    EXPECT_EQ(OpenFailureHint(static_cast<int>(ERROR_FILE_NOT_FOUND)), "");
    EXPECT_EQ(OpenFailureHint(static_cast<int>(ERROR_GEN_FAILURE)), "");
}

// The HID streams wait for their transfers as this does; a named pipe stands
// in for a unit that does not answer, or answers late.
class OverlappedPipe : public ::testing::Test {
protected:
    // The process id in the name keeps test programs that run at once off each other's pipe. The
    // server end must be opened as overlapped for its reads to be left pending; the client end
    // writes synchronously. CreateFileW connects to the waiting instance by itself, so no
    // ConnectNamedPipe call is needed.
    void SetUp() override {
        const std::wstring name = L"\\\\.\\pipe\\kestrane-test-" + std::to_wstring(GetCurrentProcessId());
        server_ = win32::UniqueHandle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
        ASSERT_TRUE(server_.Valid());
        client_ = win32::UniqueHandle(
            CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(client_.Valid());
        event_ = win32::UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    }

    // Gives 0 when the read finished at once, otherwise the error, which is ERROR_IO_PENDING for a
    // read still under way. It clears overlapped_, so an earlier read must have ended before the
    // next one starts.
    DWORD StartRead() {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_.Get();
        return ReadFile(server_.Get(), buffer_, sizeof buffer_, nullptr, &overlapped_) ? 0 : GetLastError();
    }

    win32::OverlappedOutcome ReadWithin(std::chrono::milliseconds limit) {
        const DWORD started = StartRead();
        return win32::FinishOverlapped(server_.Get(), overlapped_, started, limit);
    }

    void Send(const char* text) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(client_.Get(), text, static_cast<DWORD>(std::char_traits<char>::length(text)), &written,
                              nullptr));
    }

    win32::UniqueHandle server_;
    win32::UniqueHandle client_;
    win32::UniqueHandle event_;
    // The system writes to this structure and to buffer_ until the read ends, so they are members
    // that outlive StartRead, not locals in it.
    OVERLAPPED overlapped_{};
    char buffer_[64] = {};
};

TEST_F(OverlappedPipe, AReadThatRunsOutIsCancelledAndReportsTheTimeOut) {
    EXPECT_EQ(ReadWithin(0ms).error, static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(ReadWithin(20ms).error, static_cast<DWORD>(WAIT_TIMEOUT));
    // The cancelled reads took nothing: what comes next is read whole.
    Send("echo");
    // Had a cancelled read stayed pending, it would have taken these four bytes and this read
    // would time out.
    const win32::OverlappedOutcome outcome = ReadWithin(1000ms);
    EXPECT_EQ(outcome.error, 0u);
    EXPECT_EQ(std::string(buffer_, outcome.transferred), "echo");
}

TEST_F(OverlappedPipe, AnAnswerThatComesWhileTheReadWaitsIsRead) {
    const DWORD started = StartRead();
    // Proves that the read was waiting before anything was sent; the limit of ten seconds below is
    // a ceiling, not a delay.
    EXPECT_EQ(started, static_cast<DWORD>(ERROR_IO_PENDING));
    Send("late echo");
    const win32::OverlappedOutcome outcome = win32::FinishOverlapped(server_.Get(), overlapped_, started, 10000ms);
    EXPECT_EQ(outcome.error, 0u);
    EXPECT_EQ(std::string(buffer_, outcome.transferred), "late echo");
}

// No transfer is started here: the start result is handed in directly, and any result that means
// neither done nor pending must come back unchanged instead of being waited for.
TEST_F(OverlappedPipe, AFailureToStartIsReportedAsItIs) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.Get();
    EXPECT_EQ(win32::FinishOverlapped(server_.Get(), overlapped, ERROR_INVALID_HANDLE, 1000ms).error,
              static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace kestrane
