/*
 * Reports units and boot devices as they come and go, from libudev. Start opens the monitor, lists
 * what is attached and then starts a watcher thread; that thread sleeps in poll, turns udev events
 * into queued arrivals and departures, and calls the callback. TakeEvents empties the queue from
 * the caller's side. The listing and the watcher share one map of present devices, which keeps a
 * device from being reported twice and remembers what a removed one was. Destroying the monitor
 * stops the thread through a pipe before anything it uses is released.
 */
#include "backends/linux/udev_hotplug.h"

#include <libudev.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "protocol/usb_ids.h"

namespace kestrane {
namespace {

std::string Attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    return value ? value : "";
}

// sysfs gives a USB ID as four hex digits; nothing for anything else.
std::optional<std::uint16_t> IdAttribute(udev_device* device, const char* name) {
    const std::string text = Attribute(device, name);
    std::uint16_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
    // The whole text must be consumed: "1d50" parses, while "0x1d50" stops at the x and "11d50"
    // overflows 16 bits, so both give nothing.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return id;
}

// The USB device carries `ids` (IsUnitProduct or IsBootLoader).
bool HasIds(udev_device* device, bool (*ids)(std::uint16_t, std::uint16_t)) {
    const std::optional<std::uint16_t> vendor = IdAttribute(device, "idVendor");
    const std::optional<std::uint16_t> product = IdAttribute(device, "idProduct");
    return vendor && product && ids(*vendor, *product);
}

// The parent belongs to the device passed in: it is valid only as long as that device is and must
// not be unreferenced.
udev_device* UsbDeviceOf(udev_device* device) {
    return udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
}

// What a hidraw node or a USB device is, when it is one of ours.
std::optional<AttachedDevice> Describe(udev_device* device) {
    const char* subsystem = udev_device_get_subsystem(device);
    if (subsystem == nullptr) return std::nullopt;
    if (std::strcmp(subsystem, "hidraw") == 0) {
        udev_device* usb = UsbDeviceOf(device);
        const char* node = udev_device_get_devnode(device);
        if (usb == nullptr || node == nullptr) return std::nullopt;
        if (!HasIds(usb, IsUnitProduct)) return std::nullopt;
        // The slot is the sysfs name of the parent USB device, such as "1-4.2", so it depends on
        // the port and not on the hidraw number.
        return AttachedDevice{AttachedKind::Unit, udev_device_get_sysname(usb), node, Attribute(usb, "serial"),
                              Attribute(usb, "product")};
    }
    const char* type = udev_device_get_devtype(device);
    if (std::strcmp(subsystem, "usb") == 0 && type != nullptr && std::strcmp(type, "usb_device") == 0) {
        if (!HasIds(device, IsBootLoader)) return std::nullopt;
        const std::string slot = udev_device_get_sysname(device);
        // A boot device is described without a hidraw node, so its slot name fills that field too,
        // and the serial stays empty.
        return AttachedDevice{AttachedKind::BootDevice, slot, slot, "", Attribute(device, "product")};
    }
    return std::nullopt;
}

// A removed device's attributes are gone: it is known by its sysfs path.
std::string KeyOf(udev_device* device) {
    const char* syspath = udev_device_get_syspath(device);
    return syspath ? syspath : "";
}

}  // namespace

// The mutex guards present and queued, which the watcher and the caller's threads both touch. The
// other members are set up in Start before the watcher exists.
struct UdevHotplugMonitor::State {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    int stopPipe[2] = {-1, -1};
    std::function<void()> onEvents;
    std::mutex mutex;
    std::map<std::string, AttachedDevice> present;  // by sysfs path
    std::vector<HotplugEvent> queued;
    std::jthread watcher;

    ~State() {
        // The watcher polls without a time limit, so the byte in the pipe is what lets join
        // return. When Start failed before the thread began there is nothing to wake.
        if (watcher.joinable()) {
            const char stop = 's';
            (void)!::write(stopPipe[1], &stop, 1);
            watcher.join();
        }
        // Closed only after the join, since the watcher polls both the pipe and the monitor. Ends
        // that were never opened are still -1.
        for (int fd : stopPipe) {
            if (fd >= 0) ::close(fd);
        }
        if (monitor) udev_monitor_unref(monitor);
        if (context) udev_unref(context);
    }

    void Handle(udev_device* device) {
        const char* action = udev_device_get_action(device);
        if (action == nullptr) return;
        const std::string key = KeyOf(device);
        std::lock_guard lock(mutex);
        if (std::strcmp(action, "add") == 0) {
            const std::optional<AttachedDevice> described = Describe(device);
            // A device plugged in after the monitor was enabled but before the listing shows up in
            // both; the listing put it in the map, so its add event ends here.
            if (!described || present.count(key) != 0) return;
            present.emplace(key, *described);
            queued.push_back({HotplugEvent::Change::Arrived, *described});
        } else if (std::strcmp(action, "remove") == 0) {
            const auto found = present.find(key);
            // Departures of devices that were never described, such as a foreign keyboard, are
            // ignored. For the rest, the event carries the description stored on arrival.
            if (found == present.end()) return;
            queued.push_back({HotplugEvent::Change::Left, found->second});
            present.erase(found);
        } else {
            return;
        }
        // Runs on the watcher thread with the mutex still held, so the callback must not call
        // TakeEvents itself; it can only signal another thread to do so.
        onEvents();
    }

    void Watch() {
        pollfd fds[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Stop is looked at before the monitor, so events still waiting at shutdown are
            // dropped.
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            if (udev_device* device = udev_monitor_receive_device(monitor)) {
                Handle(device);
                udev_device_unref(device);
            }
        }
    }

    std::vector<AttachedDevice> Enumerate() {
        std::vector<AttachedDevice> found;
        udev_enumerate* enumeration = udev_enumerate_new(context);
        if (enumeration == nullptr) return found;
        // The two subsystem matches add up rather than narrow each other. USB interfaces are
        // therefore scanned as well, and Describe turns them away by their device type.
        udev_enumerate_add_match_subsystem(enumeration, "hidraw");
        udev_enumerate_add_match_subsystem(enumeration, "usb");
        udev_enumerate_scan_devices(enumeration);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) {
            udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            // The device may have been unplugged between the scan and this lookup.
            if (device == nullptr) continue;
            if (std::optional<AttachedDevice> described = Describe(device)) {
                std::lock_guard lock(mutex);
                if (present.emplace(KeyOf(device), *described).second) found.push_back(*described);
            }
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumeration);
        return found;
    }
};

UdevHotplugMonitor::UdevHotplugMonitor() : state_(std::make_unique<State>()) {}
UdevHotplugMonitor::~UdevHotplugMonitor() = default;

Result<std::vector<AttachedDevice>> UdevHotplugMonitor::Start(std::function<void()> onEvents) {
    State& state = *state_;
    if (state.monitor != nullptr) return Fail("the hot-plug monitor is already watching");
    state.onEvents = std::move(onEvents);
    state.context = udev_new();
    if (state.context == nullptr) return SystemFailure(errno, "cannot start libudev");
    // udevd's events come after its rules gave the seat access; without udevd only the kernel's come.
    const bool udevdRuns = std::filesystem::exists("/run/udev/control");
    state.monitor = udev_monitor_new_from_netlink(state.context, udevdRuns ? "udev" : "kernel");
    if (state.monitor == nullptr) return SystemFailure(errno, "cannot watch for USB devices");
    udev_monitor_filter_add_match_subsystem_devtype(state.monitor, "hidraw", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(state.monitor, "usb", "usb_device");
    if (udev_monitor_enable_receiving(state.monitor) < 0) {
        return SystemFailure(errno, "cannot watch for USB devices");
    }
    if (::pipe2(state.stopPipe, O_CLOEXEC) != 0) return SystemFailure(errno, "cannot start watching");
    // Watching began before the listing, so nothing plugged in between is missed;
    // what the listing already holds is not reported twice.
    std::vector<AttachedDevice> attached = state.Enumerate();
    // Started last: events that arrive during the listing wait in the monitor's socket until the
    // thread reads them. The captured reference stays valid because State is on the heap and joins
    // the thread in its destructor.
    state.watcher = std::jthread([&state] { state.Watch(); });
    return attached;
}

std::vector<HotplugEvent> UdevHotplugMonitor::TakeEvents() {
    std::lock_guard lock(state_->mutex);
    // Leaves an empty queue behind, so each event is handed out once.
    return std::exchange(state_->queued, {});
}

}  // namespace kestrane
