#pragma once

#include <string>

#include "device/session.h"

namespace kestrane {

// The texts of the three register edits: chip address, register address, value.
struct RegisterTexts {
    std::string chip;
    std::string reg;
    std::string value;
};

Outcome WriteI2C(Session& session, const RegisterTexts& texts);
Outcome Reset(Session& session);
// Keeps the two status words in session.status only when the echo was read.
Outcome ReadStatus(Session& session);

}  // namespace kestrane
