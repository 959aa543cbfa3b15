/*
 * Builds a USB gadget as a tree of configfs folders, attribute files and one link, ties it to a
 * controller, and takes it apart again. Create runs one chain of steps and notes in made_ what it
 * has made; Remove walks that list backwards, so a half-built gadget is undone by the same code as
 * a finished one. Bind is a separate call after Create, which lets a caller prepare the function
 * in between. Failures travel as text, and an empty string means success.
 */
#include "gadget/configfs_gadget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrane::gadget {
namespace {

std::string Failure(const std::string& what, const std::string& path, int error) {
    return what + " '" + path + "': " + std::strerror(error);
}

// Four digits at least, zero-padded: 0x12 becomes "0x0012", which with its terminator takes 7 of
// the 8 bytes.
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

}  // namespace

std::string WriteWholeFile(const std::string& path, const std::string& bytes) {
    // Without O_CREAT, a missing attribute is an error here instead of a new file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Failure("cannot open", path, errno);
    // configfs and sysfs take an attribute in one write; a short one is a failure.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // Kept before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (written < 0) return Failure("cannot write", path, error);
    // A short write sets no errno, so EIO stands in for the reason.
    if (static_cast<std::size_t>(written) != bytes.size()) return Failure("short write to", path, EIO);
    return {};
}

std::string ReadWholeFile(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Failure("cannot open", path, errno);
    // From here the caller's old content is gone; a failed open leaves it as it was, and a failed
    // read leaves what had arrived so far.
    bytes.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return Failure("cannot read", path, error);
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return {};
}

ConfigfsGadget::Created ConfigfsGadget::Create(const std::string& configfsRoot, const std::string& name,
                                               const GadgetIdentity& identity, const FunctionSpec& function) {
    // Owned from the start, so the error return below destroys it and removes whatever was already
    // made.
    std::unique_ptr<ConfigfsGadget> gadget(new ConfigfsGadget(configfsRoot + "/" + name, function.name));
    ConfigfsGadget& g = *gadget;
    const auto makeDir = [&](const std::string& path) -> std::string {
        // A folder that already exists is a failure too, and is not noted in made_, so clean-up
        // does not touch a gadget this object did not make.
        if (::mkdir(path.c_str(), 0755) != 0) return Failure("cannot create", path, errno);
        g.made_.push_back(path);
        return {};
    };
    const std::string strings = g.path_ + "/strings/0x409";
    const std::string config = g.path_ + "/configs/c.1";
    const std::string functionPath = g.FunctionPath();
    const std::vector<std::pair<std::string, std::string>> deviceAttributes{
        {g.path_ + "/idVendor", Hex4(identity.vendorId)},
        {g.path_ + "/idProduct", Hex4(identity.productId)},
        {g.path_ + "/bcdDevice", "0x0100"},
        {g.path_ + "/bcdUSB", "0x0200"},
        {strings + "/manufacturer", identity.manufacturer},
        {strings + "/product", identity.product},
        {strings + "/serialnumber", identity.serial},
        {config + "/MaxPower", "100"},
        {config + "/strings/0x409/configuration", "Unit"},
    };

    // Parents come before children, and the attribute files appear once the kernel has made their
    // folder. The first error skips the remaining steps and is the one returned.
    std::string error = makeDir(g.path_);
    if (error.empty()) error = makeDir(strings);
    if (error.empty()) error = makeDir(config);
    if (error.empty()) error = makeDir(config + "/strings/0x409");
    for (const auto& [path, value] : deviceAttributes) {
        if (!error.empty()) break;
        // A string left unwritten is a descriptor index of 0: the device has none.
        if (!value.empty()) error = WriteWholeFile(path, value);
    }
    if (error.empty()) error = makeDir(functionPath);
    for (const auto& [attribute, value] : function.attributes) {
        if (!error.empty()) break;
        error = WriteWholeFile(functionPath + "/" + attribute, value);
    }
    if (error.empty()) {
        const std::string link = config + "/" + function.name;
        if (::symlink(functionPath.c_str(), link.c_str()) != 0) {
            error = Failure("cannot link the function into", link, errno);
        } else {
            g.made_.push_back(link);
        }
    }
    if (!error.empty()) return {nullptr, error};
    return {std::move(gadget), {}};
}

ConfigfsGadget::~ConfigfsGadget() { Remove(); }

std::string ConfigfsGadget::Bind(const std::string& udc) {
    if (auto error = WriteWholeFile(path_ + "/UDC", udc); !error.empty()) return error;
    bound_ = true;
    return {};
}

std::string ConfigfsGadget::Unbind() {
    // A failed Bind leaves bound_ false, so there is nothing to undo. If the write below fails,
    // bound_ stays true and a later call tries again.
    if (!bound_) return {};
    // An empty line is how configfs takes "no controller".
    if (auto error = WriteWholeFile(path_ + "/UDC", "\n"); !error.empty()) return error;
    bound_ = false;
    return {};
}

void ConfigfsGadget::Remove() {
    Unbind();
    // Links go with unlink, folders with rmdir; configfs wants them undone newest first.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        // lstat looks at the link itself; stat would follow it to the function's folder and send
        // the link to rmdir. The full order is link, function, configuration strings,
        // configuration, device strings, gadget.
        struct stat info {};
        if (::lstat(it->c_str(), &info) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            ::unlink(it->c_str());
        } else {
            ::rmdir(it->c_str());
        }
    }
    made_.clear();
}

}  // namespace kestrane::gadget
