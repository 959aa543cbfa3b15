// A unit is locked by its USB device, found from its hidraw node through
// sysfs; here sysfs is a folder tree laid out as the kernel lays it out.
#include "backends/linux/hid_usb_device.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/file_lock.h"
#include "support/scratch_folder.h"

namespace kestrane {
namespace {

namespace fs = std::filesystem;

class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path hub = folder / "devices/pci0000:00/0000:00:14.0/usb1";
        Numbers(hub, 1);
        unit = hub / "1-2";
        Numbers(unit, 5);
        Hidraw(unit / "1-2:1.0/0003:04B4:00F8.0001", "hidraw3");
        Hidraw(unit / "1-2:1.1/0003:04B4:00F8.0002", "hidraw4");
        Hidraw(folder / "devices/platform/i2c-ELAN0001:00/0018:04F3:3195.0003", "hidraw5");
    }

    void Numbers(const fs::path& device, int number) {
        fs::create_directories(device);
        std::ofstream(device / "busnum") << "1\n";
        std::ofstream(device / "devnum") << number << "\n";
    }

    // The node's folder, and its entry in class/hidraw as the kernel links it.
    void Hidraw(const fs::path& hidDevice, const std::string& name) {
        const fs::path node = hidDevice / "hidraw" / name;
        fs::create_directories(node);
        fs::create_directories(folder / "class/hidraw");
        fs::create_directory_symlink(fs::relative(node, folder / "class/hidraw"), folder / "class/hidraw" / name);
    }

    std::string Of(const std::string& node) { return UsbDeviceFolderOfHidraw(node, folder.Path().string()); }

    testing::ScratchFolder folder;
    fs::path unit;
};

TEST_F(FakeSysfs, BothHidInterfacesOfOneUnitLeadToItsUsbDevice) {
    const std::string device = fs::canonical(unit).string();
    EXPECT_EQ(Of("/dev/hidraw3"), device);
    EXPECT_EQ(Of("/dev/hidraw4"), device);
}

TEST_F(FakeSysfs, ANodeOfNoUsbDeviceOrNoNodeAtAllLeadsNowhere) {
    EXPECT_EQ(Of("/dev/hidraw5"), "");  // an I2C touchpad
    EXPECT_EQ(Of("/dev/hidraw9"), "");  // gone
    EXPECT_EQ(Of("/dev/ttyUSB0"), "");  // not a hidraw node
}

TEST_F(FakeSysfs, LockedThroughOneInterfaceTheUnitIsInUseThroughTheOther) {
    UnitLockAttempt first = platform::LockFile(Of("/dev/hidraw3"), platform::LockTarget::Existing);
    ASSERT_EQ(first.status, UnitLockAttempt::Status::Locked);
    const UnitLockAttempt second = platform::LockFile(Of("/dev/hidraw4"), platform::LockTarget::Existing);
    EXPECT_EQ(second.status, UnitLockAttempt::Status::InUse);
    first.lock.reset();
    EXPECT_EQ(platform::LockFile(Of("/dev/hidraw4"), platform::LockTarget::Existing).status,
              UnitLockAttempt::Status::Locked);
}

}  // namespace
}  // namespace kestrane
