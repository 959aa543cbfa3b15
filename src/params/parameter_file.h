#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/outcome.h"
#include "params/panel_state.h"
#include "params/parameter_set.h"
#include "ports/code_page.h"
#include "ports/event_sink.h"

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
    // Empty when the file was read; otherwise why it cannot be used: missing,
    // unreadable, too large, text in no encoding it could be read in, or no
    // [Parameters] section. Every front end refuses such a file.
    std::string problem;
};

// How the text of a parameter file is spelt. The Windows profile functions
// read a file that starts with the UTF-16 byte-order mark as UTF-16 and any
// other as the system's ANSI code page; they write a new file in the ANSI
// code page. Files written by other tools are often UTF-8, so a file without
// a mark that is well-formed UTF-8 (ASCII included) is read as UTF-8, and
// only a file that is not is read in the ANSI code page `ansi`.
//
// A save keeps the file's encoding: UTF-16 stays UTF-16, an ANSI file stays
// in its code page (a character the code page cannot hold is refused, never
// written as "?"), a UTF-8 file with non-ASCII text or a UTF-8 mark stays
// UTF-8. A new file, or one of ASCII text alone, stays 8-bit while every
// value is ASCII; when a value is not, the file is written as UTF-16LE with
// its mark, which the profile functions of every Windows read exactly.
ParameterFileRead ReadParameterFile(const std::string& path, const CodePage& ansi);
// The same read of a file's bytes; `path` names the file in the problem.
ParameterFileRead ReadParameterText(std::string_view bytes, const std::string& path, const CodePage& ansi);

// The values of ReadParameterFile, without the problem.
ParameterSet LoadParameterFile(const std::string& path, const CodePage& ansi);

// Writes the twelve keys into section [Parameters] of the file, creating it
// when missing. Only values that change are rewritten; every other byte of an
// existing file (comments, spacing, other sections, line endings, encoding)
// stays as it was, but for a file of ASCII text that is written as UTF-16
// (above). The file named is replaced as a whole through a temporary file, so
// a failed save leaves the old file as it was. A symbolic link of that name
// is refused, never followed: a link planted in a shared folder must not
// make a save change another file. Returns the reason when nothing
// was written.
std::optional<std::string> SaveParameterFile(const std::string& path, const ParameterSet& values, const CodePage& ansi);
// The same save on a file's bytes: `text` becomes what the file then holds,
// or the reason comes back (naming `path`) and `text` is as it was.
std::optional<std::string> SaveParameterText(std::string& text, const std::string& path, const ParameterSet& values,
                                             const CodePage& ansi);

// Load parameters, after the file dialog: sets the ini path, reads the file
// into the controls and sets the parameters-loaded flag. A file with a
// problem is refused: its reason goes to an error box and the outcome, the
// controls keep what they held and the flag is cleared, so nothing is
// written from a file that could not be read.
Outcome LoadParameters(EventSink& events, PanelState& panel, const std::string& path, ParameterSet& controls,
                       const CodePage& ansi);

// Save parameters, after the file dialog: a failed save shows its reason in
// an error box, and the outcome holds it. The ini path is not changed.
Outcome SaveParameters(EventSink& events, const std::string& path, const ParameterSet& controls, const CodePage& ansi);

}  // namespace kestrane
