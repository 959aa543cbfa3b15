#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ports/event_sink.h"
#include "device/session.h"
#include "firmware/batch.h"
#include "params/panel_state.h"
#include "params/parameter_set.h"

namespace kestrane {

// Gives each unit of a parallel batch the sink its events go to (the CLI
// prefixes lines per unit, tests record). Called on the unit's worker thread;
// the sink is destroyed when the unit is done.
using UnitSinkFactory = std::function<std::unique_ptr<EventSink>(int index, const std::string& path)>;

// Volume Download over up to `jobs` units at once. Each unit gets its own
// Session (channel, sequence number) made by session.ForUnit and its own copy
// of `panel` (the parameter block it fills), on the shared HidBackend, which
// must then be safe across threads, as must session.pacer and session.clock
// (SleepingPacer and SystemClock are; the simulated backend is). The refusals
// go to session.events; the units' events to their own sinks. Every unit runs the same entry as Volume Download.
// With jobs of 1 or less this is VolumeDownload itself, on session.events.
BatchReport ParallelBatch(Session& session, PanelState& panel, const ParameterSet& controls, int jobs,
                          const UnitSinkFactory& makeSink);

}  // namespace kestrane
