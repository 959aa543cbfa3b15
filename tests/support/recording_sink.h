/*
 * Receives operation events as one variant type and sorts them by alternative into public fields
 * for a test to inspect. Log text, clears and acknowledged failures also share one event list that
 * keeps their relative order, while progress and device lists are recorded apart from it.
 */
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "ports/event_sink.h"

namespace kestrane::testing {

// Records every event an operation sends and every box it asks to be
// acknowledged, in order.
class RecordingSink : public EventSink {
public:
    struct ProgressStep {
        // For Range, a and b are minimum and maximum; for Position, a is the position and b stays
        // 0.
        enum Kind { Range, Position } kind;
        int a = 0;
        int b = 0;
    };

    // At most one branch runs, since a variant holds one alternative at a time; an event matching
    // none of them leaves every field unchanged.
    void Notify(OperationEvent event) override {
        if (const auto* text = std::get_if<LogText>(&event)) {
            log += text->text;
            events.push_back("log:" + text->text);
        } else if (std::holds_alternative<LogCleared>(event)) {
            log.clear();
            events.push_back("clear");
        } else if (const auto* range = std::get_if<ProgressRange>(&event)) {
            progress.push_back({ProgressStep::Range, range->minimum, range->maximum});
            progressMax = range->maximum;
        } else if (const auto* position = std::get_if<ProgressPosition>(&event)) {
            progress.push_back({ProgressStep::Position, position->position, 0});
            progressPosition = position->position;
        } else if (const auto* list = std::get_if<DeviceListShown>(&event)) {
            shownPaths = list->paths;
            shownSelection = list->selected;
        }
    }
    // Returns at once, so an operation under test goes on without anyone dismissing a box.
    void Acknowledge(const FailureBox& failure) override {
        errors.push_back(failure.text);
        events.push_back("error:" + failure.text);
    }

    std::string log;
    std::vector<std::string> errors;
    std::vector<std::string> events;
    std::vector<ProgressStep> progress;
    int progressMax = 0;
    int progressPosition = 0;
    std::vector<std::string> shownPaths;
    int shownSelection = -1;
};

}  // namespace kestrane::testing
