// The parameter file reader on arbitrary file contents, and a save of fuzzed
// values into that same file: a save either refuses and leaves the file as it
// was, or the file then reads back exactly the values saved.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_check.h"
#include "params/parameter_file.h"
#include "params/utf16.h"

namespace {

std::string ScratchFile() {
    static const std::string path = [] {
        std::string folder = "/tmp/kestrane-fuzz-params-XXXXXX";
        FUZZ_CHECK(::mkdtemp(folder.data()) != nullptr);
        return folder + "/unit.ini";
    }();
    return path;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CheckReadable(const kestrane::ParameterSet& values) {
    for (const std::string* text : {&values.deviceName1, &values.deviceName2, &values.deviceName3, &values.deviceName4,
                                    &values.audioVolume, &values.phoneVolume, &values.micVolume, &values.brightness,
                                    &values.contrast, &values.hue, &values.saturation}) {
        FUZZ_CHECK(kestrane::ValidUtf8(*text) == *text);
        FUZZ_CHECK(kestrane::Utf16Length(*text) <= kestrane::kMaxParameterValueUnits);
    }
    FUZZ_CHECK(values.colourSystem >= -1 && values.colourSystem <= 3);
}

// What an edit can hold once loaded: valid text of at most 32 code units.
std::string EditText(FuzzedDataProvider& input) {
    return kestrane::TruncateToUtf16Units(kestrane::ValidUtf8(input.ConsumeRandomLengthString(80)),
                                          kestrane::kMaxParameterValueUnits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string path = ScratchFile();
    {
        const std::string file = input.ConsumeRandomLengthString(size);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }
    CheckReadable(kestrane::ReadParameterFile(path).values);

    kestrane::ParameterSet values;
    for (std::string* text : {&values.deviceName1, &values.deviceName2, &values.deviceName3, &values.deviceName4,
                              &values.audioVolume, &values.phoneVolume, &values.micVolume, &values.brightness,
                              &values.contrast, &values.hue, &values.saturation}) {
        *text = EditText(input);
    }
    values.colourSystem = input.ConsumeIntegralInRange(-1, 3);

    const std::string before = Contents(path);
    if (const auto refused = kestrane::SaveParameterFile(path, values)) {
        FUZZ_CHECK(Contents(path) == before);
        return 0;
    }
    const kestrane::ParameterFileRead back = kestrane::ReadParameterFile(path);
    if (!back.problem.empty()) {
        std::fprintf(stderr, "read back: %s\n", back.problem.c_str());
        std::abort();
    }
    FUZZ_CHECK(back.values == values);
    return 0;
}
