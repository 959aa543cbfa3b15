// The parameter file reader on arbitrary file contents, and a save of fuzzed
// values into those same contents: a save either refuses and leaves the
// contents as they were, or they then read back exactly the values saved.
// The file's bytes stay in memory: the reading and saving of the bytes is
// what the file functions do around the file's own reading and writing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "params/parameter_file.h"
#include "base/unicode.h"
#include "platform/code_page.h"

namespace {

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

// A single-byte code page and a double-byte one, whose second bytes can be
// '[', ']' and '\\'.
const kestrane::CodePage& FuzzedCodePage(FuzzedDataProvider& input) {
    static const std::unique_ptr<kestrane::CodePage> western = std::move(*kestrane::platform::OpenCodePage(1252));
    static const std::unique_ptr<kestrane::CodePage> japanese = std::move(*kestrane::platform::OpenCodePage(932));
    return input.ConsumeBool() ? *western : *japanese;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string path = "unit.ini";
    const kestrane::CodePage& ansi = FuzzedCodePage(input);
    std::string file = input.ConsumeRandomLengthString(size);
    CheckReadable(kestrane::ReadParameterText(file, path, ansi).values);

    kestrane::ParameterSet values;
    for (std::string* text : {&values.deviceName1, &values.deviceName2, &values.deviceName3, &values.deviceName4,
                              &values.audioVolume, &values.phoneVolume, &values.micVolume, &values.brightness,
                              &values.contrast, &values.hue, &values.saturation}) {
        *text = EditText(input);
    }
    values.colourSystem = input.ConsumeIntegralInRange(-1, 3);

    const std::string before = file;
    if (const auto refused = kestrane::SaveParameterText(file, path, values, ansi)) {
        FUZZ_CHECK(file == before);
        return 0;
    }
    const kestrane::ParameterFileRead back = kestrane::ReadParameterText(file, path, ansi);
    // A file saved without a [Parameters] section, or in a code page it cannot be read in, would be refused.
    if (!back.problem.empty()) {
        std::fprintf(stderr, "read back: %s\n", back.problem.c_str());
        std::abort();
    }
    FUZZ_CHECK(back.values == values);
    return 0;
}
