#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim_errors.h"
#include "sim/sim_world.h"

// The HID and USB backends through which the tool sees a world: what is
// listed, opened and answered is the world's units and boot-mode devices.
namespace kestrane::sim {
namespace {

class SimHidStream final : public HidStream {
public:
    SimHidStream(SimUnit& unit, int handle) : unit_(unit), handle_(handle) {}
    ~SimHidStream() override { unit_.CloseHandle(handle_); }

    Result<void> Write(std::span<const std::uint8_t> report) override { return unit_.WriteReport(handle_, report); }
    HidReadResult Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
        return unit_.ReadReport(handle_, buffer, timeout);
    }

private:
    SimUnit& unit_;
    const int handle_;
};

class SimUsbDevice final : public UsbDevice {
public:
    SimUsbDevice(SimWorld& world, SimBootDevice& device) : world_(world), device_(device) {}
    Result<std::size_t> Control(const UsbSetup& setup, std::span<std::uint8_t> data,
                                std::chrono::milliseconds timeout) override {
        if (world_.BootDevicePulled(device_.Index())) return SimFailure(kErrorNoDevice, "control transfer");
        return device_.Control(setup, data, timeout);
    }
    UnitLockAttempt Lock() override { return world_.LockBootDevice(device_.Index()); }

private:
    SimWorld& world_;
    SimBootDevice& device_;
};

}  // namespace

class SimHidBackend final : public HidBackend {
public:
    explicit SimHidBackend(SimWorld& world) : world_(world) {}

    HidEnumeration Enumerate() override {
        HidEnumeration result;
        const std::chrono::nanoseconds now = world_.pacer_.Now();
        for (SimUnit* unit : Units()) {
            if (!unit->PresentAt(now)) continue;
            for (int interface = 0; interface < Interfaces(); ++interface) {
                HidDeviceInfo info = unit->Info();
                info.path = SimInterfacePath(info.path, interface);
                result.devices.push_back(std::move(info));
            }
        }
        return result;
    }

    Result<std::unique_ptr<HidStream>> Open(const std::string& path, HidAccess access) override {
        SimUnit* unit = UnitAt(path);
        if (unit == nullptr) return SimFailure(kErrorNoEntry, "cannot open " + path);
        const Result<int> handle = unit->OpenHandle(access);
        if (!handle) return handle.Failure();
        return std::make_unique<SimHidStream>(*unit, *handle);
    }

    // Whichever interface it is asked through, the unit is what is locked.
    UnitLockAttempt LockUnit(const std::string& path) override {
        if (SimUnit* unit = UnitAt(path)) return unit->Lock();
        UnitLockAttempt missing;
        missing.error = ENOENT;
        return missing;
    }

private:
    int Interfaces() const { return world_.options_.hidInterfacesPerUnit; }

    SimUnit* UnitAt(const std::string& path) {
        for (SimUnit* unit : Units()) {
            for (int interface = 0; interface < Interfaces(); ++interface) {
                if (SimInterfacePath(unit->Path(), interface) == path) return unit;
            }
        }
        return nullptr;
    }

    std::vector<SimUnit*> Units() {
        std::lock_guard lock(world_.mutex_);
        std::vector<SimUnit*> units;
        for (auto& unit : world_.units_) units.push_back(unit.get());
        return units;
    }

    SimWorld& world_;
};

class SimUsbBackend final : public UsbBackend {
public:
    explicit SimUsbBackend(SimWorld& world) : world_(world) {}

    Result<std::vector<UsbPortPath>> EnumerateBootDevices() override {
        std::vector<UsbPortPath> ports;
        for (SimBootDevice* device : Present()) ports.push_back(device->Port());
        return ports;
    }

    Result<std::unique_ptr<UsbDevice>> OpenBootDevice(const UsbPortPath& port) override {
        for (SimBootDevice* device : Present()) {
            if (device->Port() == port) return std::make_unique<SimUsbDevice>(world_, *device);
        }
        return SimFailure(kErrorNoDevice, "cannot open the boot-mode device in port " + port.Text());
    }

private:
    std::vector<SimBootDevice*> Present() {
        std::lock_guard lock(world_.mutex_);
        std::vector<SimBootDevice*> devices;
        for (auto& device : world_.bootDevices_) {
            if (world_.BootDevicePresentLocked(device->Index())) devices.push_back(device.get());
        }
        return devices;
    }

    SimWorld& world_;
};

std::unique_ptr<HidBackend> SimWorld::MakeHidBackend(SimWorld& world) { return std::make_unique<SimHidBackend>(world); }

std::unique_ptr<UsbBackend> SimWorld::MakeUsbBackend(SimWorld& world) { return std::make_unique<SimUsbBackend>(world); }

}  // namespace kestrane::sim
