// kestrane-usb-check: the boot loader's memory request straight through the
// libusb backend, for the VM suite. Writes 4096 bytes into SYSMEM in one
// request and reads them back, writes a few bytes into the I-TCM, and reads
// the boot loader's version word, on the first boot-mode device found.
//   kestrane-usb-check memory
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "backends/linux/libusb_backend.h"

namespace {

using kestrane::UsbDevice;
using kestrane::UsbSetup;

constexpr std::chrono::milliseconds kTimeout{10'000};

// The address is split over two 16-bit fields, low half first: 0x40010000 becomes 0x0000 and
// 0x4001. The length is cut to 16 bits as well, so one request must stay below 65536 bytes.
// Callers pass type 0x40 to write and 0xC0 to read.
UsbSetup Memory(std::uint8_t type, std::uint32_t address, std::size_t length) {
    return UsbSetup{type, 0xA0, static_cast<std::uint16_t>(address & 0xFFFF), static_cast<std::uint16_t>(address >> 16),
                    static_cast<std::uint16_t>(length)};
}

// The returned pointer is borrowed, so `transfer` has to outlive its use.
const char* Outcome(const kestrane::Result<std::size_t>& transfer) {
    return transfer ? "ok" : transfer.Failure().message.c_str();
}

bool WriteAndReadBack(UsbDevice& device, std::uint32_t address, std::size_t length) {
    std::vector<std::uint8_t> data(length);
    // Adding i >> 8 keeps the pattern from repeating every 256 bytes: byte 0 is 5 but byte 256 is
    // 6, so a block that lands 256 bytes off shows up as a difference.
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8) + 5);
    const auto written = device.Control(Memory(0x40, address, length), data, kTimeout);
    std::vector<std::uint8_t> back(length);
    // The read runs even after a failed write, so that the printed line reports both outcomes.
    const auto read = device.Control(Memory(0xC0, address, length), back, kTimeout);
    // A failed read holds no count to dereference and counts as 0 bytes, which fails the length
    // check below.
    const std::size_t received = read ? *read : 0;
    const bool same = written && read && received == length && back == data;
    std::printf("%zu bytes at 0x%08x: write %s, read %s (%zu bytes), %s\n", length, address, Outcome(written),
                Outcome(read), received, same ? "the same" : "DIFFERENT");
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) != "memory") {
        std::fprintf(stderr, "usage: kestrane-usb-check memory\n");
        return 2;
    }
    kestrane::LibusbBackend usb;
    const auto ports = usb.EnumerateBootDevices();
    if (!ports) {
        std::fprintf(stderr, "%s\n", ports.Failure().message.c_str());
        return 1;
    }
    if (ports->empty()) {
        std::fprintf(stderr, "no boot-mode device found\n");
        return 1;
    }
    auto device = usb.OpenBootDevice(ports->front());
    if (!device) {
        std::fprintf(stderr, "%s\n", device.Failure().message.c_str());
        return 1;
    }
    // A failure in the first block skips the second, but not the version read below.
    bool good = WriteAndReadBack(**device, 0x40010000, 4096) && WriteAndReadBack(**device, 0x00000100, 64);
    std::vector<std::uint8_t> version(4);
    const auto read = (*device)->Control(Memory(0xC0, 0xFFFF0020, version.size()), version, kTimeout);
    // The version word's content is only printed; the exit status depends on four bytes having
    // arrived.
    good = good && read && *read == version.size();
    std::printf("version word at 0xffff0020 on %s: %s %02x %02x %02x %02x\n", ports->front().Text().c_str(),
                read ? "answered" : read.Failure().message.c_str(), version[0], version[1], version[2], version[3]);
    return good ? 0 : 1;
}
