// The firmware file set derived from any chosen path: valid UTF-8 in gives
// valid UTF-8 out, and the three paths share one base cut from the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "firmware/firmware_set.h"
#include "fuzz_check.h"
#include "base/unicode.h"

namespace {

std::size_t CodePoints(std::string_view utf8) {
    std::size_t count = 0;
    for (char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const kestrane::FirmwarePaths paths = kestrane::DeriveFirmwarePaths(input);
    FUZZ_CHECK(paths.img.size() >= 3 && paths.bit.size() >= 3 && paths.ini.size() >= 3);
    const std::string base = paths.img.substr(0, paths.img.size() - 3);
    FUZZ_CHECK(paths.img == base + "img");
    FUZZ_CHECK(paths.bit == base + "bit");
    FUZZ_CHECK(paths.ini == base + "ini");
    FUZZ_CHECK(input.starts_with(base));
    if (kestrane::ValidUtf8(input) == input) {
        FUZZ_CHECK(kestrane::ValidUtf8(paths.img) == paths.img);
        // Exactly the last three characters go (all of them when there are fewer).
        const std::size_t total = CodePoints(input);
        FUZZ_CHECK(CodePoints(base) == (total > 3 ? total - 3 : 0));
    }
    return 0;
}
