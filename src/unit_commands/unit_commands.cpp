#include "unit_commands/unit_commands.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "params/number.h"
#include "protocol/command_report.h"

namespace kestrane {
namespace {

// Opens the channel, runs the body when it opened, and closes it on every way out.
template <typename Body>
Outcome WithChannel(Session& session, Body body) {
    Outcome outcome;
    if (session.channel.OpenCommandChannel() == OpenResult::Open) body(outcome);
    session.channel.CloseCommandChannel();
    return Concluded(session, std::move(outcome));
}

void Send(Session& session, Outcome& outcome, std::string_view done) {
    if (session.channel.SendCommand() == SendResult::Sent) outcome.AddDone(std::string(done));
}

// A negative value compares as a large unsigned number, so it is refused too.
bool ReadRegisterByte(Session& session, Outcome& outcome, const std::string& text, std::string_view refusal,
                      std::uint8_t& byte) {
    const auto value = static_cast<std::uint32_t>(ReadNumber(text));
    if (value > 255) {
        ShowFailure(session, outcome, std::string(refusal));
        return false;
    }
    byte = static_cast<std::uint8_t>(value);
    return true;
}

}  // namespace

Outcome WriteI2C(Session& session, const RegisterTexts& texts) {
    return WithChannel(session, [&](Outcome& outcome) {
        I2cWrite write;
        if (!ReadRegisterByte(session, outcome, texts.chip, "Chip Address can not be bigger than 255", write.chip) ||
            !ReadRegisterByte(session, outcome, texts.reg, "Register address can not be bigger than 255", write.reg) ||
            !ReadRegisterByte(session, outcome, texts.value, "Register value can not be bigger than 255",
                              write.value)) {
            return;
        }
        EncodeWriteI2C(session.channel.Outgoing(), write);
        Send(session, outcome, "register written");
    });
}

Outcome Reset(Session& session) {
    return WithChannel(session, [&](Outcome& outcome) {
        EncodeCommand(session.channel.Outgoing(), CommandCode::eftReset);
        Send(session, outcome, "unit reset");
    });
}

StatusReading ReadStatus(Session& session) {
    StatusReading reading;
    reading.outcome = WithChannel(session, [&](Outcome& outcome) {
        EncodeCommand(session.channel.Outgoing(), CommandCode::eftReadStatus);
        Send(session, outcome, "status read");
        // After a failed read the echo buffer holds no answer of this unit's:
        // keeping it would show a stale status as if it were current.
        if (session.channel.EchoIsFresh()) reading.words = DecodeStatusWords(session.channel.Echo());
    });
    return reading;
}

}  // namespace kestrane
