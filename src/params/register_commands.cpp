#include "params/register_commands.h"

#include <cstdint>
#include <string_view>

#include "params/number.h"

namespace kestrane {
namespace {

// Opens the channel, runs the body when it opened, and closes it on every way out.
template <typename Body>
Outcome WithChannel(Session& session, Body body) {
    Outcome outcome = Outcome::Failed;
    if (session.channel.OpenCommandChannel() == OpenResult::Open) outcome = body();
    session.channel.CloseCommandChannel();
    return outcome;
}

Outcome Sent(SendResult result) {
    return result == SendResult::Sent ? Outcome::Succeeded : Outcome::Failed;
}

// A negative value compares as a large unsigned number, so it is refused too.
bool ReadRegisterByte(Session& session, const std::string& text, std::string_view refusal,
                      std::uint8_t& byte) {
    const auto value = static_cast<std::uint32_t>(ReadNumber(text));
    if (value > 255) {
        session.ui.ShowError(refusal);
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
    return WithChannel(session, [&] {
        CommandChannel& channel = session.channel;
        channel.BuildCommand(kUnnumbered, CommandCode::eftWriteI2C, 0, 3);
        auto payload = channel.Payload();
        if (!ReadRegisterByte(session, texts.chip, "Chip Address can not be bigger than 255", payload[0]) ||
            !ReadRegisterByte(session, texts.reg, "Register address can not be bigger than 255", payload[1]) ||
            !ReadRegisterByte(session, texts.value, "Register value can not be bigger than 255", payload[2])) {
            return Outcome::Failed;
        }
        return Sent(channel.SendCommand());
    });
}

Outcome Reset(Session& session) {
    return WithChannel(session, [&] {
        session.channel.BuildCommand(kUnnumbered, CommandCode::eftReset);
        return Sent(session.channel.SendCommand());
    });
}

StatusReading ReadStatus(Session& session) {
    StatusReading reading;
    reading.outcome = WithChannel(session, [&] {
        session.channel.BuildCommand(kUnnumbered, CommandCode::eftReadStatus);
        const Outcome outcome = Sent(session.channel.SendCommand());
        // After a failed read the echo buffer holds no answer of this unit's:
        // keeping it would show a stale status as if it were current.
        if (session.channel.EchoIsFresh()) {
            const auto& echo = session.channel.Echo();
            reading.words = StatusWords{LittleEndianWord(echo, 5), LittleEndianWord(echo, 9)};
        }
        return outcome;
    });
    return reading;
}

}  // namespace kestrane
