/*
 * Sets up the line's PostgreSQL tables and sends records from a file to them. Both subcommands
 * check the connection string, open a connection and stop at the first step that fails, returning
 * the exit status that RunCommand hands to Finish. The init command is the one that makes or
 * upgrades the schema; send only checks it, then asks which records are lacking and stores those
 * in batches. Sending again after a failure therefore continues with what is still lacking.
 */
#include <CLI/CLI.hpp>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cli/command_context.h"
#include "cli/command_groups.h"
#include "line_store/live_state.h"
#include "line_store/pg_connection.h"
#include "line_store/record_store.h"
#include "line_store/schema.h"
#include "station/record_file.h"

namespace kestrane::cli {
namespace {

// Both roles are optional, and init grants rights only to the ones that were given.
struct InitRequest {
    std::string conninfo;
    line::LineRoles roles;
};

// A connection string that cannot be used is a usage error, told before a connection is tried.
// Whatever the database itself refuses goes through Refuse and gives kExitFailed.
int InitDatabase(CommandContext& context, const InitRequest& request) {
    const std::string& conninfo = request.conninfo;
    if (Result<void> usable = line::CheckConninfo(conninfo); !usable)
        return context.UsageError(usable.Failure().message);
    Result<std::unique_ptr<line::PgConnection>> db = line::PgConnection::Open(conninfo, line::kConnectWithinTenSeconds);
    if (!db) {
        context.Refuse(db.Failure().message);
        return kExitFailed;
    }
    Result<line::SchemaChange> change = line::InitSchema(**db);
    if (!change) {
        context.Refuse(change.Failure().message);
        return kExitFailed;
    }
    const std::string version = std::to_string(change->to);
    // Three cases, told apart by the version before and after. From 3 to 3 is up to date, from 0
    // to 3 means the tables were made, and from 2 to 3 is an upgrade. Equality is tested first, so
    // that tables already at the current version are not reported as changed.
    if (change->from == change->to) {
        context.terminal.PrintLine("the line's tables are up to date (schema version " + version + ")");
    } else if (change->from == 0) {
        context.terminal.PrintLine("the line's tables are made (schema version " + version + ")");
    } else {
        context.terminal.PrintLine("the line's tables are upgraded from schema version " +
                                   std::to_string(change->from) + " to " + version);
    }
    // Set before the roles are granted, so that the JSON tells the schema's state even when a
    // grant fails.
    context.result["schema_from"] = change->from;
    context.result["schema"] = change->to;
    if (!request.roles.station && !request.roles.view) return kExitDone;
    // Needs the tables, so it follows InitSchema. When it fails the command fails, although the
    // schema work before it has been reported as done.
    if (Result<void> granted = line::GrantRoles(**db, request.roles); !granted) {
        context.Refuse(granted.Failure().message);
        return kExitFailed;
    }
    if (request.roles.station) {
        context.terminal.PrintLine("role " + *request.roles.station +
                                   " may add records and runs and write the stations' live rows");
    }
    if (request.roles.view) context.terminal.PrintLine("role " + *request.roles.view + " may read the line's tables");
    return kExitDone;
}

// What a station does at its start, without a station: the records of the
// file the database lacks are sent, and nothing is programmed.
int SendRecordFile(CommandContext& context, const std::string& file, const std::string& conninfo) {
    if (Result<void> usable = line::CheckConninfo(conninfo); !usable)
        return context.UsageError(usable.Failure().message);
    // The file is read before the database is opened, so a file that cannot be read ends as a
    // usage error without a connection.
    const station::RecordFileContents contents = station::ReadRecordFile(file);
    if (!contents.error.empty()) return context.UsageError(contents.error);
    Result<std::unique_ptr<line::PgConnection>> db = line::PgConnection::Open(conninfo, line::kConnectWithinTenSeconds);
    if (!db) {
        context.Refuse(db.Failure().message);
        return kExitFailed;
    }
    // Must pass before records are compared or stored. This command does not make or upgrade
    // tables; that is left to init.
    if (Result<void> schema = line::CheckSchema(**db); !schema) {
        context.Refuse(schema.Failure().message);
        return kExitFailed;
    }
    Result<std::vector<line::LineRecord>> unsent = line::UnsentRecords(**db, contents);
    if (!unsent) {
        context.Refuse(unsent.Failure().message);
        return kExitFailed;
    }
    // Counts the records of the batches that were stored in full, both for the final line and for
    // the message of a failure part way.
    std::size_t sent = 0;
    for (auto batch = unsent->begin(); batch != unsent->end();) {
        // The last batch may be shorter. If kRecordBatch were 100, then 250 unsent records would
        // go as 100, 100 and 50; a failure in the second batch would report 100 of 250 sent.
        const auto end = batch + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                     line::kRecordBatch, static_cast<std::size_t>(unsent->end() - batch)));
        if (Result<void> stored = line::StoreRecords(**db, std::vector<line::LineRecord>(batch, end)); !stored) {
            // The document then shows the progress made; "already_there" is left out because the
            // work did not end.
            context.result["sent"] = sent;
            context.Refuse(stored.Failure().message + " (" + std::to_string(sent) + " of " +
                           std::to_string(unsent->size()) + " records sent; the rest are sent by the next try)");
            return kExitFailed;
        }
        // Moves on only after StoreRecords succeeded, so `sent` does not count a batch that
        // failed.
        sent += static_cast<std::size_t>(end - batch);
        batch = end;
    }
    // The line's view shows what a finished station left waiting: nothing now.
    std::set<std::string> runs;
    // Takes the runs of every record in the file, not just of those sent now, so that a second try
    // also settles runs whose records arrived earlier. The set names each run once.
    for (const station::UnitRecord& record : contents.records) runs.insert(record.run);
    // A failure here is just a warning and the status stays kExitDone, because the records
    // themselves are stored by now.
    if (Result<void> settled = line::SettleEndedRuns(**db, runs); !settled) {
        context.terminal.PrintLine("warning: the records are sent, but the line's view may still show them waiting: " +
                                   settled.Failure().message);
    }
    // Reached only when nothing is left unsent, so the difference is what the database held
    // before: 300 records in the file and 250 sent give 50.
    const std::size_t there = contents.records.size() - sent;
    context.terminal.PrintLine("sent " + std::to_string(sent) + (sent == 1 ? " record" : " records") + " of " + file +
                               " to the line's database; " + std::to_string(there) + " were there already");
    context.result["sent"] = sent;
    context.result["already_there"] = there;
    return kExitDone;
}

}  // namespace

void RegisterLineCommands(CLI::App& app, std::vector<Command>& commands) {
    auto request = std::make_shared<InitRequest>();
    auto conninfo = std::make_shared<std::string>();
    auto file = std::make_shared<std::string>();
    CLI::App* database = app.add_subcommand(
        "records-db",
        "The line's record store in PostgreSQL: `records-db init CONNINFO` makes or upgrades its tables, "
        "`records-db send FILE --db CONNINFO` sends a record file's records it lacks");
    // A bare `records-db` has nothing to run, so CLI11 rejects it during the parse. Only the two
    // nested nodes become Command entries.
    database->require_subcommand(1);
    const char* conninfoHelp =
        "libpq connection string or service (\"service=line\"); the password comes from PGPASSWORD, "
        "~/.pgpass or the service file";
    CLI::App* init = database->add_subcommand("init", "Make the line's tables, or upgrade them to this version");
    init->add_option("CONNINFO", request->conninfo, conninfoHelp)->required();
    init->add_option("--station-role", request->roles.station,
                     "Grant this existing role what a station needs: add records and runs, write live rows")
        ->option_text("ROLE");
    init->add_option("--view-role", request->roles.view,
                     "Grant this existing role what the line view needs: read the line's tables")
        ->option_text("ROLE");
    // needsUnit is false for both entries: they work on the database, and a unit need not be
    // connected.
    commands.push_back({init, [request](CommandContext& c) { return InitDatabase(c, *request); }, false});
    CLI::App* send = database->add_subcommand(
        "send", "Send the records of a record file the database lacks (as a station does at its start)");
    send->add_option("FILE", *file, "the record file")->required();
    send->add_option("--db", *conninfo, conninfoHelp)->option_text("CONNINFO")->required();
    commands.push_back(
        {send, [file, conninfo](CommandContext& c) { return SendRecordFile(c, *file, *conninfo); }, false});
}

}  // namespace kestrane::cli
