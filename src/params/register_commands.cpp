#include "params/register_commands.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "params/number.h"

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

std::uint32_t LittleEndianWord(const CommandChannel::EchoReport& echo, std::size_t offset) {
    return static_cast<std::uint32_t>(echo[offset]) | static_cast<std::uint32_t>(echo[offset + 1]) << 8 |
           static_cast<std::uint32_t>(echo[offset + 2]) << 16 | static_cast<std::uint32_t>(echo[offset + 3]) << 24;
}

}  // namespace

Outcome WriteI2C(Session& session, const RegisterTexts& texts) {
    return WithChannel(session, [&](Outcome& outcome) {
        CommandChannel& channel = session.channel;
        channel.BuildCommand(kUnnumbered, CommandCode::eftWriteI2C, 0, 3);
        auto payload = channel.Payload();
        if (!ReadRegisterByte(session, outcome, texts.chip, "Chip Address can not be bigger than 255", payload[0]) ||
            !ReadRegisterByte(session, outcome, texts.reg, "Register address can not be bigger than 255", payload[1]) ||
            !ReadRegisterByte(session, outcome, texts.value, "Register value can not be bigger than 255", payload[2])) {
            return;
        }
        Send(session, outcome, "register written");
    });
}

Outcome Reset(Session& session) {
    return WithChannel(session, [&](Outcome& outcome) {
        session.channel.BuildCommand(kUnnumbered, CommandCode::eftReset);
        Send(session, outcome, "unit reset");
    });
}

StatusReading ReadStatus(Session& session) {
    StatusReading reading;
    reading.outcome = WithChannel(session, [&](Outcome& outcome) {
        session.channel.BuildCommand(kUnnumbered, CommandCode::eftReadStatus);
        Send(session, outcome, "status read");
        // After a failed read the echo buffer holds no answer of this unit's:
        // keeping it would show a stale status as if it were current.
        if (session.channel.EchoIsFresh()) {
            const auto& echo = session.channel.Echo();
            reading.words = StatusWords{LittleEndianWord(echo, 5), LittleEndianWord(echo, 9)};
        }
    });
    return reading;
}

}  // namespace kestrane
