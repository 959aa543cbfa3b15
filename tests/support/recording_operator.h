/*
 * Stands in for the operator's screen and keeps what it is told in public fields for a test to
 * inspect. Log text, clears and errors also go into one shared event list, which shows their order
 * relative to each other; progress, repaints and device lists stay out of it.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ports/operator.h"

namespace kestrane::testing {

// Records everything an operation shows the person at the tool, in order.
class RecordingOperator : public Operator {
public:
    struct ProgressStep {
        // Range keeps the minimum in a and the maximum in b; Position uses a alone.
        enum Kind { Range, Position } kind;
        int a = 0;
        int b = 0;
    };

    void AppendLog(std::string_view text) override {
        log += text;
        events.push_back("log:" + std::string(text));
    }
    void ClearLog() override {
        // Only log is emptied: appending x, clearing and appending y leaves log as y, but events
        // as log:x, clear, log:y.
        log.clear();
        events.push_back("clear");
    }
    void ShowError(std::string_view message) override {
        errors.emplace_back(message);
        events.push_back("error:" + std::string(message));
    }
    void SetProgressRange(int minimum, int maximum) override {
        progress.push_back({ProgressStep::Range, minimum, maximum});
        progressMax = maximum;
    }
    void SetProgressPosition(int position) override {
        progress.push_back({ProgressStep::Position, position, 0});
        progressPosition = position;
    }
    void Repaint() override { ++repaints; }
    void ShowDeviceList(const std::vector<std::string>& paths, int selected) override {
        shownPaths = paths;
        shownSelection = selected;
    }

    std::string log;
    std::vector<std::string> errors;
    std::vector<std::string> events;
    std::vector<ProgressStep> progress;
    int progressMax = 0;
    int progressPosition = 0;
    int repaints = 0;
    std::vector<std::string> shownPaths;
    int shownSelection = -1;
};

}  // namespace kestrane::testing
