// Arbitrary bytes as a trace file, read by the trace reader and by the
// nlohmann-based reading it replaced (kept in the tests): both must give the
// same records with the same contents and the same problems, line for line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "trace/reference_trace_reader.h"
#include "trace/trace_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TraceContents now = ParseTrace(text);
    const TraceContents before = reference::ParseTrace(text);
    if (!reference::SameReading(now, before)) {
        std::fprintf(stderr, "reader:\n%s\nreference:\n%s\n", reference::Describe(now).c_str(),
                     reference::Describe(before).c_str());
    }
    FUZZ_CHECK(reference::SameReading(now, before));
    return 0;
}
