/*
 * Makes or upgrades the record tables in PostgreSQL through `records-db init`. The handler opens a
 * connection, lets InitSchema do the work, and words its message by the schema versions before and
 * after.
 */
#include <CLI/CLI.hpp>
#include <string>

#include "cli/command_context.h"
#include "cli/command_groups.h"
#include "line_store/pg_connection.h"
#include "line_store/schema.h"

namespace kestrane::cli {
namespace {

int InitDatabase(CommandContext& context, const std::string& conninfo) {
    if (Result<void> usable = line::CheckConninfo(conninfo); !usable) return context.UsageError(usable.Failure().message);
    Result<std::unique_ptr<line::PgConnection>> db = line::PgConnection::Open(conninfo);
    if (!db) {
        // Refuse only records and prints the message; the status returned here goes through Finish
        // in RunCommand.
        context.Refuse(db.Failure().message);
        return kExitFailed;
    }
    Result<line::SchemaChange> change = line::InitSchema(**db);
    if (!change) {
        context.Refuse(change.Failure().message);
        return kExitFailed;
    }
    const std::string version = std::to_string(change->to);
    // Equal versions mean nothing changed, and a starting version of 0 means there were no tables
    // yet. For example, 0 to 3 prints "made (schema version 3)", while 2 to 3 prints "upgraded
    // from schema version 2 to 3".
    if (change->from == change->to) {
        context.terminal.PrintLine("the line's tables are up to date (schema version " + version + ")");
    } else if (change->from == 0) {
        context.terminal.PrintLine("the line's tables are made (schema version " + version + ")");
    } else {
        context.terminal.PrintLine("the line's tables are upgraded from schema version " + std::to_string(change->from) +
                             " to " + version);
    }
    context.result["schema_from"] = change->from;
    context.result["schema"] = change->to;
    return kExitDone;
}

}  // namespace

void RegisterLineCommands(CLI::App& app, std::vector<Command>& commands) {
    auto conninfo = std::make_shared<std::string>();
    CLI::App* database = app.add_subcommand(
        "records-db", "The line's record store in PostgreSQL: `records-db init CONNINFO` makes or upgrades its tables");
    // Parsing fails without a nested subcommand, and `init` is the only one, so the handler need
    // not ask which was given.
    database->require_subcommand(1);
    CLI::App* init = database->add_subcommand("init", "Make the line's tables, or upgrade them to this version");
    init->add_option("CONNINFO", *conninfo,
                     "libpq connection string or service (\"service=line\"); the password comes from PGPASSWORD, "
                     "~/.pgpass or the service file")
        ->required();
    // The parent node is registered, not `init`, and no unit is selected.
    commands.push_back({database, [conninfo](CommandContext& c) { return InitDatabase(c, *conninfo); }, false});
}

}  // namespace kestrane::cli
