/*
 * Builds the version text by joining lines, each later one starting with its own line break so
 * that none trails. The backends' libraries come first and the caller's `extra` after them, in the
 * order given; an empty revision is spelled out as unknown.
 */
#include "frontend/version_text.h"

#include "backends/library_versions.h"
#include "frontend/build_info.h"

namespace kestrane::frontend {

std::string VersionText(std::string_view program, const std::vector<LibraryVersion>& extra) {
    std::string text = std::string(program) + " " + std::string(BuildVersion());
    const std::string_view revision = BuildRevision();
    text += "\nrevision: " +
            (revision.empty() ? std::string("unknown (not built from a git checkout)") : std::string(revision));
    std::vector<LibraryVersion> libraries = BackendLibraryVersions();
    libraries.insert(libraries.end(), extra.begin(), extra.end());
    for (const LibraryVersion& library : libraries) text += "\n" + library.name + ": " + library.version;
    return text;
}

}  // namespace kestrane::frontend
