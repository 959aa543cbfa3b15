#pragma once

#include <optional>
#include <string>

#include "device/session.h"
#include "protocol/values.h"

namespace kestrane {

// The texts of the three register edits: chip address, register address, value.
struct RegisterTexts {
    std::string chip;
    std::string reg;
    std::string value;
};

Outcome WriteI2C(Session& session, const RegisterTexts& texts);
Outcome Reset(Session& session);
struct StatusReading {
    Outcome outcome;
    std::optional<StatusWords> words;  // only when the echo was actually read
};
StatusReading ReadStatus(Session& session);

}  // namespace kestrane
