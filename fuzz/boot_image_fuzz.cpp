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
    FUZZ_CHECK(created.Ok());
    kestrane::sim::SimWorld& world = **created;

    const kestrane::ImageAnalysis analysis = kestrane::AnalyseBootImage(image);
    kestrane::BootResult result;
    {
        kestrane::VendorUsbDevice vendor(world.Usb());
        FUZZ_CHECK(vendor.OpenVendorDevice(0));
        result = vendor.WriteImageToRam(image, kestrane::kBootLoaderRequest);
    }
    // The simulated loader stalls on memory outside its I-TCM and SYSMEM, so
    // a chunk there is not placed, which may end the download before a later
    // flaw is met.
    const auto areaOf = [](const kestrane::BootImageSection& section) -> int {
        const std::uint64_t end = std::uint64_t{section.loadAddress} + section.length;
        if (end <= std::uint64_t{kestrane::kItcmBase} + kestrane::kItcmSize) return 0;
        if (section.loadAddress >= kestrane::kSysmemBase &&
            end <= std::uint64_t{kestrane::kSysmemBase} + kestrane::kSysmemSize) {
            return 1;
        }
        return -1;
    };
    bool allInRam = true;
    for (const kestrane::BootImageSection& section : analysis.sections) allInRam = allInRam && areaOf(section) >= 0;
    if (analysis.result != kestrane::BootResult::Success) {
        FUZZ_CHECK(result == analysis.result || (!allInRam && result == kestrane::BootResult::ChunkNotPlaced));
    }
    if (allInRam) FUZZ_CHECK(result == analysis.result);
    if (result == kestrane::BootResult::Success) {
        FUZZ_CHECK(analysis.result == kestrane::BootResult::Success);
        FUZZ_CHECK(analysis.entryAddress.has_value());
        const kestrane::sim::SimBootDevice& device = world.BootDevice(0);
        // The entry request's own outcome is not looked at (a device may drop
        // off the bus as it starts), so an entry outside both RAMs still ends
        // in Success; the loader then hangs instead of starting.
        const bool entryInRam = kestrane::IsInItcmOrSysmem(*analysis.entryAddress);
        FUZZ_CHECK(device.Started() == entryInRam);
        FUZZ_CHECK(device.Hung() == !entryInRam);
        if (entryInRam) FUZZ_CHECK(device.EntryAddress() == analysis.entryAddress);
        // Later sections may overwrite earlier ones, as they would in RAM:
        // each byte a section covers holds what the last section to cover it
        // put there. Only the sections' bytes are looked at, so an input
        // costs what its image holds rather than the size of the memories.
        const std::uint32_t bases[] = {kestrane::kItcmBase, kestrane::kSysmemBase};
        std::vector<bool> covered[2] = {std::vector<bool>(kestrane::kItcmSize),
                                        std::vector<bool>(kestrane::kSysmemSize)};
        for (auto section = analysis.sections.rbegin(); section != analysis.sections.rend(); ++section) {
            const int area = areaOf(*section);
            FUZZ_CHECK(area >= 0);
            const std::vector<std::uint8_t> placed = device.MemoryBytes(section->loadAddress, static_cast<std::uint32_t>(section->length));
            FUZZ_CHECK(placed.size() == section->length);
            const std::uint64_t offset = std::uint64_t{section->loadAddress} - bases[area];
            for (std::uint64_t i = 0; i < section->length; ++i) {
                if (covered[area][offset + i]) continue;
                covered[area][offset + i] = true;
                FUZZ_CHECK(placed[i] == image[section->offset + 8 + i]);
            }
        }
    } else {
        FUZZ_CHECK(!world.BootDevice(0).Started());
    }
    return 0;
}
