#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/outcome.h"
#include "ports/event_sink.h"
#include "base/pacer.h"
#include "device/command_channel.h"
#include "device/device_list.h"
#include "ports/hid_backend.h"

namespace kestrane {

struct Settings {
    std::chrono::milliseconds echoTimeout{10000};
    std::chrono::microseconds blockPause{5000};
    // How long an operation waits for a unit that another program holds;
    // 0: it refuses at once.
    std::chrono::milliseconds unitWait{0};
};

// What the operations on one unit work with: the ports, the settings, the
// device list with the selected unit, and the command channel with its
// report buffers and sequence number. One per window; each unit of a parallel
// batch or a station works on one made by ForUnit. Nothing here is global.
class Session {
public:
    // `unitWaitPacer` (default: `pauses`) is where waiting for a unit that
    // another program holds goes: that takes real time even when the units
    // are simulated and `pauses` is virtual.
    Session(HidBackend& hidBackend, EventSink& eventSink, Pacer& pauses, Clock& wallClock, Settings unitSettings = {},
            Pacer* unitWaitPacer = nullptr)
        : hid(hidBackend),
          events(eventSink),
          pacer(pauses),
          clock(wallClock),
          waitPacer(unitWaitPacer ? *unitWaitPacer : pauses),
          settings(unitSettings),
          channel(hid, events, devices, settings.echoTimeout, waitPacer, settings.unitWait) {}

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A session on the same ports and settings and a copy of the device list
    // (with its selection), whose events go to `eventSink`, with a channel of
    // its own.
    std::unique_ptr<Session> ForUnit(EventSink& eventSink) const {
        auto unit = std::make_unique<Session>(hid, eventSink, pacer, clock, settings, &waitPacer);
        unit->devices = devices;
        return unit;
    }

    HidBackend& hid;
    EventSink& events;
    Pacer& pacer;
    Clock& clock;
    Pacer& waitPacer;
    Settings settings;

    DeviceList devices;
    CommandChannel channel;
};

// Every failure an operation shows in a box goes this one way, the channel's
// and the operation's own alike: shown as it happens and kept in `outcome`,
// so the outcome tells the boxes in the order the person saw them.
void ShowFailure(Session& session, Outcome& outcome, const Error& failure);

// A failure the operation tells in its log only (the log text as always; the
// outcome gets it without its line breaks).
void LogFailure(Session& session, Outcome& outcome, std::string_view logText);

// True when the channel's call succeeded; its failure shown otherwise.
template <typename T>
bool Succeeded(Session& session, Outcome& outcome, const Result<T>& result) {
    if (result) return true;
    ShowFailure(session, outcome, result.Failure());
    return false;
}

// Opens the command channel, runs `body` on it when it opened, and closes it
// on every way out.
template <typename Body>
Outcome WithChannel(Session& session, Body body) {
    Outcome outcome;
    if (Succeeded(session, outcome, session.channel.OpenCommandChannel())) body(outcome);
    session.channel.CloseCommandChannel();
    return outcome;
}

}  // namespace kestrane
