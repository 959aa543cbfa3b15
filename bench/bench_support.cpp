/*
 * Builds what the benchmarks run on: a simulated rig with a session ready for use, scratch files
 * with repeatable contents, and a boot image put together in memory. The rig makes the hardware
 * first, because the session is constructed on its HID backend. Nothing here is random, so two
 * runs work on the same bytes.
 */
#include "bench_support.h"

#include "bootload/boot_image_builder.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "sim/sim_boot_device.h"
#include "support/scratch_folder.h"

namespace kestrane::bench {

SimulatedRig::SimulatedRig(int hidUnits, int bootDevices, bool realisticTiming) {
    world = testing::SimulatedHardware()
                .Units(hidUnits)
                .BootDevices(bootDevices)
                .RealisticTiming(realisticTiming)
                .Build(pacer);
    session = std::make_unique<Session>(world->Hid(), ui, pacer, clock);
    for (int i = 0; i < hidUnits; ++i) session->devices.Add(sim::SimUnitPath(i));
    // With no units there is no index 0 to select.
    if (hidUnits > 0) session->devices.Select(0);
}

ScratchFolder::ScratchFolder(const std::string& name)
    : path_(testing::MakeScratchFolder(std::filesystem::temp_directory_path(), "kestrane-bench-" + name)) {
    // Throwing here means the destructor does not run, so remove_all is never given the empty
    // path.
    if (path_.empty()) throw std::runtime_error("cannot make a scratch folder for " + name);
}

ScratchFolder::~ScratchFolder() {
    // The overload with an error code is used so that a file that cannot be removed does not throw
    // out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::WriteImage(const std::string& name, std::uint64_t size) const {
    return WriteText(name, testing::FirmwareImageText(static_cast<std::size_t>(size)));
}

std::string ScratchFolder::WriteFile(const std::string& name, std::uint64_t size) const {
    const std::string path = (path_ / name).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(64 * 1024);
    for (std::uint64_t written = 0; written < size;) {
        // The byte at file position p is p * 7 + (p >> 9), cut to eight bits. The first term
        // repeats every 256 bytes; the second adds one every 512, so position 0 holds 0 and
        // position 512 holds 1.
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>((written + i) * 7 + ((written + i) >> 9));
        }
        // The last block is cut to what is left: 100000 bytes go out as 65536 and then 34464.
        const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written));
        out.write(block.data(), n);
        written += static_cast<std::uint64_t>(n);
    }
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

std::string ScratchFolder::WriteText(const std::string& name, const std::string& text) const {
    const std::string path = (path_ / name).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

namespace {

void PutWord(std::vector<std::uint8_t>& out, std::uint32_t word) {
    // The lowest byte goes first: 0x00001000 becomes 00 10 00 00.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
}

}  // namespace

std::vector<std::uint8_t> BootImageFilling(std::uint32_t size) {
    std::vector<std::uint8_t> image{0x43, 0x59, 0x1C, 0xB0};
    // The length is counted in words, and a size that is not a multiple of four loses its
    // remainder: 10 gives two words.
    PutWord(image, size / 4);
    PutWord(image, sim::kSimRamBase);
    std::uint32_t checksum = 0;
    for (std::uint32_t word = 0; word < size / 4; ++word) {
        // The multiplier is odd, so modulo 2^32 no two word indices give the same value, and a
        // misplaced word differs from the right one.
        const std::uint32_t value = word * 2654435761u;
        PutWord(image, value);
        checksum += value;
    }
    // A zero length and an address, in the shape of the section's own header, come before the
    // checksum, which sums the data words alone.
    PutWord(image, 0);
    PutWord(image, sim::kSimRamBase);
    PutWord(image, checksum);
    return image;
}

}  // namespace kestrane::bench
