#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ports/event_sink.h"
#include "presenter/dialog_view.h"

namespace kestrane::testing {

// A window without a toolkit: it records, in one list and in order, what the
// presenter shows through it and what the operations send through its sink.
// File dialogs are answered from a queue (an empty answer cancels); the
// operations run on the caller's thread.
class RecordingView final : public DialogView, public EventSink {
public:
    // `folder` (with its trailing separator) is shown as "<dir>/" so the
    // records read the same wherever and on whichever system the test runs.
    explicit RecordingView(std::string folder = {}) : folder_(std::move(folder)) {}

    void SetText(int control, const std::string& text) override {
        texts[control] = text;
        Record("text " + std::to_string(control) + ": " + text);
    }
    void SetItems(int control, const std::vector<std::string>& items, int selected) override {
        std::string joined;
        for (const std::string& item : items) joined += (joined.empty() ? "" : ",") + item;
        Record("items " + std::to_string(control) + ": " + joined + " @" + std::to_string(selected));
    }
    void SetSelection(int control, int index) override {
        Record("select " + std::to_string(control) + ": " + std::to_string(index));
    }
    void SetFocus(int control) override { Record("focus " + std::to_string(control)); }
    std::string ChoosePath(const PathRequest& request) override {
        Record(std::string(request.mode == PathRequest::Mode::Open ? "open " : "save ") +
               std::string(request.filterPairs));
        if (answers.empty()) return {};
        std::string answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    void OperationStarted() override { Record("busy"); }
    void OperationEnded() override { Record("idle"); }
    void RunToEnd(const std::function<void()>& work) override {
        if (duringOperation) duringOperation();
        work();
    }

    void Notify(OperationEvent event) override {
        if (const auto* text = std::get_if<LogText>(&event)) {
            log += Record("log: " + text->text).substr(5);
        } else if (std::holds_alternative<LogCleared>(event)) {
            log.clear();
            Record("log cleared");
        } else if (const auto* range = std::get_if<ProgressRange>(&event)) {
            Record("progress " + std::to_string(range->minimum) + ".." + std::to_string(range->maximum));
            progress = range->minimum;
        } else if (const auto* position = std::get_if<ProgressPosition>(&event)) {
            // Every step would drown the record; the last one is kept.
            progress = position->position;
        } else if (const auto* list = std::get_if<DeviceListShown>(&event)) {
            std::string joined;
            for (const std::string& path : list->paths) joined += (joined.empty() ? "" : ",") + path;
            Record("devices: " + joined + " @" + std::to_string(list->selected));
        }
    }
    void Acknowledge(const FailureBox& failure) override {
        boxes.push_back(failure.text);
        Record("box: " + failure.text);
    }

    std::vector<std::string> answers;
    // What the person tries while an operation runs, if anything.
    std::function<void()> duringOperation;
    std::vector<std::string> record;
    std::vector<std::string> boxes;
    std::string log;
    std::map<int, std::string> texts;
    int progress = 0;

private:
    const std::string& Record(std::string line) {
        if (!folder_.empty()) {
            for (std::size_t at = line.find(folder_); at != std::string::npos; at = line.find(folder_, at)) {
                line.replace(at, folder_.size(), "<dir>/");
            }
        }
        record.push_back(std::move(line));
        return record.back();
    }

    std::string folder_;
};

}  // namespace kestrane::testing
