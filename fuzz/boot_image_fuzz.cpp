// Arbitrary bytes as a boot image, downloaded into a simulated boot loader.
// Whatever the bytes, the download ends; an image the offline analysis
// refuses is refused with the same result; a download that reports success
// left the device started with every section in its RAM.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/pacer.h"
#include "bootload/boot_image.h"
#include "bootload/vendor_usb_device.h"
#include "fuzz_check.h"
#include "sim/sim_world.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> image(data, size);
    kestrane::VirtualPacer pacer;
    kestrane::sim::SimOptions options;
    options.bootDevices = 1;
    auto created = kestrane::sim::SimWorld::Create(options, pacer);
    FUZZ_CHECK(created.world != nullptr);
    kestrane::sim::SimWorld& world = *created.world;

    const kestrane::ImageAnalysis analysis = kestrane::AnalyseBootImage(image);
    kestrane::BootResult result;
    {
        kestrane::VendorUsbDevice vendor(world.Usb());
        FUZZ_CHECK(vendor.OpenVendorDevice(0));
        result = vendor.WriteImageToRam(image, kestrane::kBootLoaderRequest);
    }
    // The simulated loader stalls on memory outside its RAM, so a chunk there
    // is not placed, which may end the download before a later flaw is met.
    bool allInRam = true;
    for (const kestrane::BootImageSection& section : analysis.sections) {
        const std::uint64_t end = std::uint64_t{section.loadAddress} + section.length;
        allInRam = allInRam && section.loadAddress >= kestrane::sim::kSimRamBase &&
                   end <= std::uint64_t{kestrane::sim::kSimRamBase} + kestrane::sim::kSimRamSize;
    }
    if (analysis.result != kestrane::BootResult::Success) {
        FUZZ_CHECK(result == analysis.result || (!allInRam && result == kestrane::BootResult::ChunkNotPlaced));
    }
    if (allInRam) FUZZ_CHECK(result == analysis.result);
    if (result == kestrane::BootResult::Success) {
        FUZZ_CHECK(analysis.result == kestrane::BootResult::Success);
        FUZZ_CHECK(analysis.entryAddress.has_value());
        const kestrane::sim::SimBootDevice& device = world.BootDevice(0);
        // The entry request's own outcome is not looked at (a device may drop
        // off the bus as it starts), so an entry outside RAM still ends in
        // Success; the loader itself refuses to start there.
        const std::uint32_t entry = *analysis.entryAddress;
        const bool entryInRam =
            entry >= kestrane::sim::kSimRamBase && entry - kestrane::sim::kSimRamBase < kestrane::sim::kSimRamSize;
        FUZZ_CHECK(device.Started() == entryInRam);
        if (entryInRam) FUZZ_CHECK(device.EntryAddress() == analysis.entryAddress);
        // Later sections may overwrite earlier ones, as they would in RAM.
        const auto ram = device.Ram();
        std::vector<int> expected(ram.size(), -1);
        for (const kestrane::BootImageSection& section : analysis.sections) {
            const std::uint64_t offset = std::uint64_t{section.loadAddress} - kestrane::sim::kSimRamBase;
            FUZZ_CHECK(section.loadAddress >= kestrane::sim::kSimRamBase && offset + section.length <= ram.size());
            for (std::uint64_t i = 0; i < section.length; ++i) expected[offset + i] = image[section.offset + 8 + i];
        }
        for (std::size_t i = 0; i < ram.size(); ++i) FUZZ_CHECK(expected[i] < 0 || ram[i] == expected[i]);
    } else {
        FUZZ_CHECK(!world.BootDevice(0).Started());
    }
    return 0;
}
