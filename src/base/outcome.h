#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kestrane {

// How an operation ended, as a value: what it did, what failed (with the OS's
// error code where there is one) and what it left out. The operations still
// show their boxes and log lines where they always did; front ends decide exit
// status, JSON fields and status lines from this alone.
class Outcome {
public:
    struct Problem {
        Error error;
        // The person already read error.message in an error box, so a front
        // end that prints boxes as they come need not print it again.
        bool shownInBox = false;

        bool operator==(const Problem&) const = default;
    };

    // Something done as asked ("m.img downloaded").
    void AddDone(std::string what) { done_.push_back(std::move(what)); }
    void AddFailure(Error error, bool shownInBox) { failures_.push_back({std::move(error), shownInBox}); }
    // Something not tried at all, and why ("m.img: No such file or directory").
    void AddSkipped(Error why) { skipped_.push_back({std::move(why), false}); }
    void Add(const Outcome& other) {
        done_.insert(done_.end(), other.done_.begin(), other.done_.end());
        failures_.insert(failures_.end(), other.failures_.begin(), other.failures_.end());
        skipped_.insert(skipped_.end(), other.skipped_.begin(), other.skipped_.end());
    }

    // Everything asked was done: nothing failed and nothing was left out.
    bool Ok() const { return failures_.empty() && skipped_.empty(); }

    const std::vector<std::string>& Done() const { return done_; }
    const std::vector<Problem>& Failures() const { return failures_; }
    const std::vector<Problem>& Skipped() const { return skipped_; }

private:
    std::vector<std::string> done_;
    std::vector<Problem> failures_;
    std::vector<Problem> skipped_;
};

}  // namespace kestrane
