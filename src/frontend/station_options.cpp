/*
 * Declares the station's options on a CLI11 app and binds each to a field of the caller's request,
 * which the parse fills later. The form of `fileOption` decides whether the firmware set is a
 * required positional or an optional switch, and in the second case the other options depend on
 * it. The validators attached here run during the parse, so a bad value ends as a usage error.
 */
#include "frontend/station_options.h"

#include <CLI/CLI.hpp>

#include "frontend/input_checks.h"
#include "station/status_rule.h"

namespace kestrane::frontend {

// CLI11 keeps references to the fields of `request`, so it must outlive the parse.
CLI::Option* AddStationOptions(CLI::App& app, station::StationRequest& request, const std::string& fileOption) {
    // A search that starts at 0 can match only at the beginning, so this is a prefix test: `FILE`
    // is positional, `--station` is not.
    const bool positional = fileOption.rfind("--", 0) != 0;
    CLI::Option* file =
        app.add_option(fileOption, request.file,
                       positional ? "Any file of the set: NAME.img, NAME.bit or NAME.ini"
                                  : "Open the production station on a firmware set (any file of it: NAME.img, "
                                    "NAME.bit or NAME.ini) instead of the main window")
            ->check(FirmwareSetFile());
    if (positional) {
        file->required();
    } else {
        // Replaces the text CLI11 would otherwise compose for the help from the type and the
        // validators.
        file->option_text("FILE");
    }
    // Gathers the options for the loop at the end. One left out of this list would be accepted
    // without `--station`.
    std::vector<CLI::Option*> others;
    // Only readability is tested here; judging the values takes a code page, which this function
    // is not given.
    others.push_back(app.add_option("--params", request.params, "Parameter file to send instead of the set's own .ini")
                         ->check(ReadableFile()));
    // The validator runs on a value given on the command line, not on the default named in the
    // help.
    others.push_back(app.add_option("--boot-image", request.bootImage,
                                    "Boot image for units in boot mode (default: " +
                                        std::string(station::kDefaultBootImage) + " in the current folder)")
                         ->check(UsableBootImage()));
    // Has no readability check, which would refuse a record file that does not exist yet.
    others.push_back(app.add_option("--record", request.record,
                                    "Append one JSON line per unit to FILE (default " +
                                        std::string(station::kDefaultRecordFile) + ")")
                         ->option_text("FILE"));
    others.push_back(app.add_option("--record-db", request.recordDb,
                                    "Also send each record to the line's PostgreSQL database (libpq connection "
                                    "string or service; the password from PGPASSWORD, ~/.pgpass or the service "
                                    "file); records wait while it cannot be reached")
                         ->option_text("CONNINFO"));
    others.push_back(app.add_option("--station-name", request.stationName,
                                    "The station's name in its records and on the line's view (default: this "
                                    "computer's name); each station of a line needs its own")
                         ->option_text("NAME")
                         ->check(CLI::Validator([](std::string& name) { return station::StationNameProblem(name); },
                                                "NAME", "station name")));
    // 0 is refused, so leaving the option out is the way to have no limit.
    others.push_back(
        app.add_option("--jobs", request.jobs, "Units worked at once (default: no limit)")->check(CLI::Range(1, 1000)));
    others.push_back(app.add_flag("--no-image-check", request.noImageCheck,
                                  "Send an empty file of the set, or an .img that image-check refuses, all the same"));
    others.push_back(app.add_flag("--once", request.once,
                                  positional
                                      ? "Work the units attached now and those arriving within --idle-exit, then exit"
                                      : "Work the units attached now and those arriving within --idle-exit, then "
                                        "end; the window stays open to be read"));
    others.push_back(app.add_option("--idle-exit", request.idleExitSeconds,
                                    "With --once: seconds without a new unit before the station ends (default 10)")
                         ->option_text("SECONDS")
                         ->check(CLI::Range(0.0, 86400.0)));
    // Each use takes exactly one value; otherwise a repeatable option could swallow the words
    // after it, such as a positional FILE. As an example of a rule, `1:6=2` is met when word 1
    // holds 10, since 10 & 6 is 2.
    others.push_back(app.add_option("--expect-status", request.expectStatus,
                                    "A unit is verified only when its status words after Reset show this: "
                                    "WORD:MASK=VALUE, (word & MASK) == VALUE, WORD 0 or 1 (repeatable; default: "
                                    "the words are recorded, not judged)")
                         ->option_text("RULE")
                         ->allow_extra_args(false)
                         ->check(CLI::Validator(
                             [](std::string& text) -> std::string {
                                 const Result<station::StatusRule> rule = station::ParseStatusRule(text);
                                 return rule ? std::string() : rule.Failure().message;
                             },
                             "RULE", "status rule")));
    if (!positional) {
        // Makes CLI11 refuse, say, `--jobs 4` without `--station`. A positional set is required
        // already and needs no such tie.
        for (CLI::Option* option : others) option->needs(file);
    }
    return file;
}

}  // namespace kestrane::frontend
