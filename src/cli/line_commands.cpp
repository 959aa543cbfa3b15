#include <CLI/CLI.hpp>
#include <string>

#include "cli/command_context.h"
#include "cli/command_groups.h"
#include "line_store/pg_connection.h"
#include "line_store/schema.h"

namespace kestrane::cli {
namespace {

struct InitRequest {
    std::string conninfo;
    line::LineRoles roles;
};

int InitDatabase(CommandContext& context, const InitRequest& request) {
    const std::string& conninfo = request.conninfo;
    if (Result<void> usable = line::CheckConninfo(conninfo); !usable) return context.UsageError(usable.Failure().message);
    Result<std::unique_ptr<line::PgConnection>> db = line::PgConnection::Open(conninfo);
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
    if (!request.roles.station && !request.roles.view) return kExitDone;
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

}  // namespace

void RegisterLineCommands(CLI::App& app, std::vector<Command>& commands) {
    auto request = std::make_shared<InitRequest>();
    CLI::App* database = app.add_subcommand(
        "records-db", "The line's record store in PostgreSQL: `records-db init CONNINFO` makes or upgrades its tables");
    database->require_subcommand(1);
    CLI::App* init = database->add_subcommand("init", "Make the line's tables, or upgrade them to this version");
    init->add_option("CONNINFO", request->conninfo,
                     "libpq connection string or service (\"service=line\"); the password comes from PGPASSWORD, "
                     "~/.pgpass or the service file")
        ->required();
    init->add_option("--station-role", request->roles.station,
                     "Grant this existing role what a station needs: add records and runs, write live rows")
        ->option_text("ROLE");
    init->add_option("--view-role", request->roles.view,
                     "Grant this existing role what the line view needs: read the line's tables")
        ->option_text("ROLE");
    commands.push_back({database, [request](CommandContext& c) { return InitDatabase(c, *request); }, false});
}

}  // namespace kestrane::cli
