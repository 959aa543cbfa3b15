#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrane::gadget {

inline constexpr const char* kDefaultConfigfsRoot = "/sys/kernel/config/usb_gadget";

struct GadgetIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string manufacturer;
    std::string product;
    std::string serial;
};

struct FunctionSpec {
    std::string name;  // "<driver>.<instance>", as configfs names function folders
    // Written in this order before the function is linked into the
    // configuration (the kernel locks them after that). Values are bytes.
    std::vector<std::pair<std::string, std::string>> attributes;
};

// One USB gadget in configfs with one configuration holding one function.
// Binding it to a UDC is plugging it in; unbinding is pulling it out.
// Destroying it unbinds it and removes every folder it made, in the order
// the kernel requires.
class ConfigfsGadget {
public:
    struct Created {
        std::unique_ptr<ConfigfsGadget> gadget;
        std::string error;
    };
    // The function is made and linked, but the gadget is not bound.
    static Created Create(const std::string& configfsRoot, const std::string& name, const GadgetIdentity& identity,
                          const FunctionSpec& function);
    ~ConfigfsGadget();
    ConfigfsGadget(const ConfigfsGadget&) = delete;
    ConfigfsGadget& operator=(const ConfigfsGadget&) = delete;

    const std::string& Path() const { return path_; }
    std::string FunctionPath() const { return path_ + "/functions/" + function_; }

    // Error texts, empty on success.
    std::string Bind(const std::string& udc);
    std::string Unbind();
    bool Bound() const { return bound_; }

private:
    ConfigfsGadget(std::string path, std::string function) : path_(std::move(path)), function_(std::move(function)) {}
    void Remove();

    const std::string path_;
    const std::string function_;
    std::vector<std::string> made_;  // folders and links, in the order they were made
    bool bound_ = false;
};

// Small file helpers for sysfs, configfs and devtmpfs. Error text, empty on success.
std::string WriteWholeFile(const std::string& path, const std::string& bytes);
std::string ReadWholeFile(const std::string& path, std::string& bytes);

}  // namespace kestrane::gadget
