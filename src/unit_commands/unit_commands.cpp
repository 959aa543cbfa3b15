#include "unit_commands/unit_commands.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "params/number.h"

namespace kestrane {
namespace {

void Record(Session& session, Outcome& outcome, const Result<void>& sent, std::string_view done) {
    if (Succeeded(session, outcome, sent)) outcome.AddDone(std::string(done));
}

// A negative value compares as a large unsigned number, so it is refused too.
bool ReadRegisterByte(Session& session, Outcome& outcome, const std::string& text, std::string_view refusal,
                      std::uint8_t& byte) {
    const auto value = static_cast<std::uint32_t>(ReadNumber(text));
    if (value > 255) {
        ShowFailure(session, outcome, Fail(std::string(refusal)));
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
        Record(session, outcome, session.channel.WriteI2C(write), "register written");
    });
}

Outcome Reset(Session& session) {
    return WithChannel(session,
                       [&](Outcome& outcome) { Record(session, outcome, session.channel.ResetUnit(), "unit reset"); });
}

StatusReading ReadStatus(Session& session) {
    StatusReading reading;
    reading.outcome = WithChannel(session, [&](Outcome& outcome) {
        // After a failed read there is no answer of this unit's: keeping an
        // earlier one would show a stale status as if it were current.
        const Result<StatusWords> words = session.channel.ReadStatus();
        if (!Succeeded(session, outcome, words)) return;
        reading.words = *words;
        outcome.AddDone("status read");
    });
    return reading;
}

}  // namespace kestrane
