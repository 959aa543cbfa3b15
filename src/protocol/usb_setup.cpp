#include "protocol/usb_setup.h"

#include "base/byte_order.h"

namespace kestrane {

UsbSetupBytes EncodeUsbSetup(const UsbSetup& setup) {
    UsbSetupBytes bytes{setup.requestType, setup.request};
    const std::span<std::uint8_t> out(bytes);
    WriteLittleEndian(out.subspan(2, 2), setup.value);
    WriteLittleEndian(out.subspan(4, 2), setup.index);
    WriteLittleEndian(out.subspan(6, 2), setup.length);
    return bytes;
}

UsbSetup DecodeUsbSetup(std::span<const std::uint8_t, kUsbSetupSize> bytes) {
    return UsbSetup{bytes[0], bytes[1], ReadLittleEndian<std::uint16_t>(bytes.subspan(2, 2)),
                    ReadLittleEndian<std::uint16_t>(bytes.subspan(4, 2)),
                    ReadLittleEndian<std::uint16_t>(bytes.subspan(6, 2))};
}

UsbSetup MemoryRequestSetup(std::uint8_t requestType, std::uint8_t request, std::uint32_t address,
                            std::uint16_t length) {
    return UsbSetup{requestType, request, static_cast<std::uint16_t>(address & 0xFFFF),
                    static_cast<std::uint16_t>(address >> 16), length};
}

std::uint32_t MemoryRequestAddress(const UsbSetup& setup) { return (std::uint32_t{setup.index} << 16) | setup.value; }

}  // namespace kestrane
