// Draws the production station's window part way through a run on
// simulated units that take real units' time, into a PNG for the
// documentation (scripts/screenshot): units verified, one failed, one
// pulled out during its download, one held by another program, others
// still working, and a serial worked a second time.
//
//     kestrane-station-shot EXAMPLES-FOLDER OUTPUT.png
#include <QApplication>
#include <filesystem>
#include <iostream>

#include "app/station_window.h"
#include "frontend/backend_stack.h"
#include "sim/sim_world.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::cerr << "usage: kestrane-station-shot EXAMPLES-FOLDER OUTPUT.png\n";
        return 2;
    }
    const std::filesystem::path examples = std::filesystem::absolute(argv[1]);
    if (!std::filesystem::is_regular_file(examples / "demo.img")) {
        std::cerr << "error: no " << (examples / "demo.img") << " (make it with scripts/make-examples)\n";
        return 2;
    }
    kestrane::VirtualEventTimeline timeline;
    kestrane::SystemClock clock;
    kestrane::frontend::BackendOptions options;
    options.simulate = 6;
    options.simulateBoot = 1;
    options.realisticTiming = true;
    options.simFaults = {"write-fail:10@1"};
    options.simPlugs = {"1500:unit=SIM00@1-5", "2000:unit=KX2607-0142@1-6"};
    options.simUnplugs = {"800@2-3", "2900@2-5"};
    auto created = kestrane::frontend::BackendStack::Create(options, timeline);
    if (!created.stack) {
        std::cerr << "error: " << created.error << '\n';
        return 1;
    }
    // Another program has this one open: its tile waits, busy.
    const kestrane::UnitLockAttempt held = created.stack->Hid().LockUnit(kestrane::sim::SimUnitPath(5));

    // As an operator starts it in the set's folder.
    std::filesystem::current_path(examples);
    kestrane::station::StationRequest request;
    request.file = "demo.img";
    std::filesystem::remove(request.record);
    kestrane::app::StationWindowOpened opened =
        kestrane::app::OpenStationWindow(request, *created.stack, timeline, clock, kestrane::Settings{});
    if (!opened.window) {
        std::cerr << "error: " << opened.error << '\n';
        return 1;
    }
    kestrane::app::StationWindow& window = *opened.window;
    window.show();
    // This thread takes part in the station's time, so the run stands still
    // at the moment pictured while the window catches up.
    timeline.Join();
    window.Start();
    timeline.Pause(std::chrono::seconds(3));
    for (int round = 0; round < 5; ++round) QApplication::processEvents();
    const bool saved = window.grab().save(QString::fromLocal8Bit(argv[2]), "PNG");
    timeline.Leave();
    std::filesystem::remove(request.record);
    if (!saved) {
        std::cerr << "error: cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
