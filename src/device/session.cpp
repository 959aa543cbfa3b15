#include "device/session.h"

#include "base/text.h"

namespace kestrane {

void ShowFailure(Session& session, Outcome& outcome, const std::string& boxText, int code) {
    session.channel.MoveShownFailuresInto(outcome);
    session.events.Acknowledge(FailureBox{boxText, code});
    outcome.AddFailure(Error{code, boxText}, true);
}

void LogFailure(Session& session, Outcome& outcome, std::string_view logText) {
    session.channel.MoveShownFailuresInto(outcome);
    AppendLog(session.events, std::string(logText));
    outcome.AddFailure(Fail(WithoutLineBreaks(logText)), false);
}

Outcome Concluded(Session& session, Outcome outcome) {
    session.channel.MoveShownFailuresInto(outcome);
    return outcome;
}

}  // namespace kestrane
