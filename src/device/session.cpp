#include "device/session.h"

#include "base/text.h"

namespace kestrane {

void ShowFailure(Session& session, Outcome& outcome, const Error& failure) {
    session.events.Acknowledge(FailureBox{failure.message, failure.code});
    outcome.AddFailure(failure, true);
}

void LogFailure(Session& session, Outcome& outcome, std::string_view logText) {
    AppendLog(session.events, std::string(logText));
    outcome.AddFailure(Fail(WithoutLineBreaks(logText)), false);
}

}  // namespace kestrane
