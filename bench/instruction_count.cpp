// kestrane-bench-instructions core|bare N: N Read Status exchanges with a
// zero-latency simulated unit, through the command channel (core) or
// through the bare loop that does only what each exchange needs: frame the
// report, write it, read the echo, take the words out (bare). Run under
// callgrind with instrumentation off at start; only the N exchanges are
// counted, so set-up, the simulator's start and the exit are not.
// Instruction counts do not drift with the machine's load as times do.
#include <cstdio>
#include <cstdlib>
#include <string>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "bench_support.h"
#include "device/command_channel.h"
#include "protocol/command_codes.h"

namespace kestrane::bench {
namespace {

void CoreExchanges(CommandChannel& channel, long count) {
    CALLGRIND_START_INSTRUMENTATION;
    for (long i = 0; i < count; ++i) {
        if (!channel.ReadStatus()) std::abort();
    }
    CALLGRIND_STOP_INSTRUMENTATION;
}

void BareExchanges(HidBackend& hid, long count) {
    auto writer = *hid.Open(sim::SimUnitPath(0), HidAccess::Write);
    auto reader = *hid.Open(sim::SimUnitPath(0), HidAccess::Read);
    CommandReport report{};
    EchoReport echo{};
    CALLGRIND_START_INSTRUMENTATION;
    for (long i = 0; i < count; ++i) {
        EncodeCommand(report, CommandCode::eftReadStatus);
        if (!writer->Write(report)) std::abort();
        const HidReadResult read = reader->Read(EchoInputBytes(echo), std::chrono::milliseconds(100));
        if (read.status != HidReadResult::Status::Data) std::abort();
        if (!DecodeStatusWords(echo)) std::abort();
    }
    CALLGRIND_STOP_INSTRUMENTATION;
}

}  // namespace
}  // namespace kestrane::bench

int main(int argc, char** argv) {
    using namespace kestrane;
    const std::string side = argc == 3 ? argv[1] : "";
    const long count = argc == 3 ? std::atol(argv[2]) : 0;
    if ((side != "core" && side != "bare") || count <= 0) {
        std::fprintf(stderr, "usage: kestrane-bench-instructions core|bare N\n");
        return 2;
    }
    bench::SimulatedRig rig(1);
    CommandChannel& channel = rig.session->channel;
    if (side == "core") {
        if (!channel.OpenCommandChannel()) return 1;
        bench::CoreExchanges(channel, count);
        channel.CloseCommandChannel();
    } else {
        bench::BareExchanges(rig.world->Hid(), count);
    }
    return 0;
}
