#include "gadget/boot_gadget.h"

#include "protocol/usb_ids.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrane::gadget {
namespace {

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void SetLe32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutVendorInterface(std::vector<std::uint8_t>& out) {
    out.insert(out.end(), {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, /*number*/ 0, /*alternate*/ 0,
                           /*endpoints*/ 0, USB_CLASS_VENDOR_SPEC, 0, 0, /*iInterface*/ 1});
}

std::uint16_t Le16(__le16 value) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Longer than the host's 10 s limit on a boot loader request.
constexpr std::chrono::seconds kHostGivesUp{11};

}  // namespace

std::vector<std::uint8_t> BootFunctionDescriptors() {
    std::vector<std::uint8_t> out;
    PutLe32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    PutLe32(out, 0);  // total length, filled in below
    PutLe32(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP);
    PutLe32(out, 1);  // full-speed descriptor count
    PutLe32(out, 1);  // high-speed descriptor count
    PutVendorInterface(out);
    PutVendorInterface(out);
    SetLe32(out, 4, static_cast<std::uint32_t>(out.size()));
    return out;
}

std::vector<std::uint8_t> BootFunctionStrings() {
    static constexpr char kInterfaceName[] = "FX3 boot loader";
    std::vector<std::uint8_t> out;
    PutLe32(out, FUNCTIONFS_STRINGS_MAGIC);
    PutLe32(out, 0);  // total length, filled in below
    PutLe32(out, 1);  // strings per language
    PutLe32(out, 1);  // languages
    PutLe16(out, 0x0409);
    out.insert(out.end(), kInterfaceName, kInterfaceName + sizeof kInterfaceName);  // with its terminator
    SetLe32(out, 4, static_cast<std::uint32_t>(out.size()));
    return out;
}

BootGadget::Created BootGadget::Create(sim::SimBootDevice& device, const BootGadgetOptions& options) {
    std::unique_ptr<BootGadget> gadget(new BootGadget(device, options));
    const std::string instance = "boot" + std::to_string(device.Index());
    const GadgetIdentity identity{kBootLoaderVendorId, kBootLoaderProductId, options.manufacturer,
                                  "FX3 boot loader", ""};
    auto made = ConfigfsGadget::Create(options.configfsRoot, "kestrane-" + instance, identity,
                                       FunctionSpec{"ffs." + instance, {}});
    if (!made.gadget) return {nullptr, made.error};
    gadget->gadget_ = std::move(made.gadget);

    gadget->mountPoint_ = options.mountRoot + "/" + instance;
    ::mkdir(options.mountRoot.c_str(), 0755);
    if (::mkdir(gadget->mountPoint_.c_str(), 0755) != 0 && errno != EEXIST) {
        return {nullptr, Errno("cannot create '" + gadget->mountPoint_ + "'")};
    }
    if (::mount(instance.c_str(), gadget->mountPoint_.c_str(), "functionfs", 0, nullptr) != 0) {
        return {nullptr, Errno("cannot mount FunctionFS instance " + instance)};
    }
    gadget->mounted_ = true;

    const std::string ep0 = gadget->mountPoint_ + "/ep0";
    gadget->ep0_ = ::open(ep0.c_str(), O_RDWR | O_CLOEXEC);
    if (gadget->ep0_ < 0) return {nullptr, Errno("cannot open '" + ep0 + "'")};
    for (const auto& block : {BootFunctionDescriptors(), BootFunctionStrings()}) {
        if (::write(gadget->ep0_, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            return {nullptr, Errno("FunctionFS refused the boot-mode device's descriptors")};
        }
    }
    // Only a function with descriptors can be bound.
    if (auto error = gadget->gadget_->Bind(options.udc); !error.empty()) return {nullptr, error};
    return {std::move(gadget), {}};
}

BootGadget::~BootGadget() {
    if (gadget_ && !unplugged_) gadget_->Unbind();
    if (ep0_ >= 0) ::close(ep0_);
    if (mounted_) ::umount(mountPoint_.c_str());
    if (!mountPoint_.empty()) ::rmdir(mountPoint_.c_str());
    gadget_.reset();
}

std::string BootGadget::OnReadable() {
    // One event per read: after a SETUP event, the next read or write on ep0
    // is that request's data stage.
    usb_functionfs_event event{};
    const ssize_t got = ::read(ep0_, &event, sizeof event);
    if (got < 0) {
        // EIDRM: the host gave up a request left unanswered and sent another;
        // EL2HLT: one it gave up was stalled on reading. Both are behind us.
        if (errno == EINTR || errno == EAGAIN || errno == EIDRM || errno == EL2HLT) return {};
        return Errno("reading the boot-mode device's events failed");
    }
    if (got != static_cast<ssize_t>(sizeof event) || event.type != FUNCTIONFS_SETUP) return {};
    const usb_ctrlrequest& request = event.u.setup;
    return HandleSetup(UsbSetup{request.bRequestType, request.bRequest, Le16(request.wValue), Le16(request.wIndex),
                                Le16(request.wLength)});
}

std::string BootGadget::HandleSetup(const UsbSetup& setup) {
    const bool in = (setup.requestType & USB_DIR_IN) != 0;
    std::vector<std::uint8_t> data(setup.length);
    // Decided before the data stage: the data stage of an OUT request is its
    // acknowledgement too. A refused, unanswered or last transfer is still
    // carried to the device, without data, so it counts and logs it.
    switch (device_.NextAnswer(setup)) {
        case sim::BootAnswer::Answer: break;
        case sim::BootAnswer::Stall: static_cast<void>(device_.Control(setup, data)); return Stall(in);
        case sim::BootAnswer::Silence:
            // Neither data nor status: the host's time limit ends the transfer.
            static_cast<void>(device_.Control(setup, data));
            quietUntil_ = device_.Hung() ? std::chrono::steady_clock::time_point::max()
                                         : std::chrono::steady_clock::now() + kHostGivesUp;
            return {};
        case sim::BootAnswer::Gone: static_cast<void>(device_.Control(setup, data)); return Unplug();
    }
    if (in) {
        const Result<std::size_t> answered = device_.Control(setup, data);
        if (!answered) return Stall(true);
        if (::write(ep0_, data.data(), *answered) < 0) return Errno("answering a control request failed");
        return {};
    }
    if (::read(ep0_, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
        return Errno("taking a control request's data failed");
    }
    if (!device_.Control(setup, data)) return "the boot-mode device refused a write it had accepted";
    return {};
}

std::string BootGadget::Unplug() {
    if (!gadget_ || unplugged_) return {};
    unplugged_ = true;
    return gadget_->Unbind();
}

// FunctionFS stalls a request when the program moves data against its direction.
std::string BootGadget::Stall(bool in) {
    std::uint8_t none = 0;
    const ssize_t done = in ? ::read(ep0_, &none, 0) : ::write(ep0_, &none, 0);
    if (done < 0 && errno != EL2HLT) return Errno("stalling a control request failed");
    return {};
}

}  // namespace kestrane::gadget
