#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/outcome.h"
#include "params/panel_state.h"
#include "ports/event_sink.h"
#include "params/parameter_set.h"

namespace kestrane {

// Files larger than this are not parameter files; they are not parsed (and
// never overwritten by a save).
inline constexpr std::size_t kMaxParameterFileSize = 4 * 1024 * 1024;

// Values longer than this (in UTF-16 code units) keep only their beginning,
// as the old tool read them.
inline constexpr std::size_t kMaxParameterValueUnits = 32;

struct ParameterFileRead {
    // Always filled: what could be read, empty texts for the rest, colour
    // system from "Color System" (empty or junk 0, outside 0..3 -1).
    ParameterSet values;
    // Empty when the file was read; otherwise why it could not be (missing,
    // unreadable, too large) or has no [Parameters] section, for front ends
    // that want to tell. Loading itself never fails.
    std::string problem;
};

ParameterFileRead ReadParameterFile(const std::string& path);
// The same read of a file's bytes; `path` names the file in the problem.
ParameterFileRead ReadParameterText(std::string_view bytes, const std::string& path);

// The values of ReadParameterFile, without the problem.
ParameterSet LoadParameterFile(const std::string& path);

// Writes the twelve keys into section [Parameters] of the file, creating it
// when missing. Only values that change are rewritten; every other byte of an
// existing file (comments, spacing, other sections, line endings, encoding)
// stays as it was. The file is replaced as a whole through a temporary file,
// so a failed save leaves the old file as it was. Returns the reason when
// nothing was written.
std::optional<std::string> SaveParameterFile(const std::string& path, const ParameterSet& values);
// The same save on a file's bytes: `text` becomes what the file then holds,
// or the reason comes back (naming `path`) and `text` is as it was.
std::optional<std::string> SaveParameterText(std::string& text, const std::string& path, const ParameterSet& values);

// Load parameters, after the file dialog: sets the ini path, reads the file
// into the controls and sets the parameters-loaded flag, whatever the read
// gave. The outcome fails with the read's problem, for a front end that wants
// to tell it; nothing is shown.
Outcome LoadParameters(PanelState& panel, const std::string& path, ParameterSet& controls);

// Save parameters, after the file dialog: a failed save shows its reason in
// an error box, and the outcome holds it. The ini path is not changed.
Outcome SaveParameters(EventSink& events, const std::string& path, const ParameterSet& controls);

}  // namespace kestrane
