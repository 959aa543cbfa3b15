/*
 * Ties a station run to the line's database at its start and end. ConnectLine tells lasting
 * problems, which leave the sender null and set an error, from an unreachable database, which only
 * adds a warning. FinishLine drains the sender and words what is left.
 */
#include "frontend/line_link.h"

#include <chrono>

#include "line_store/schema.h"

namespace kestrane::frontend {

using namespace std::chrono_literals;

LineLink ConnectLine(const std::string& conninfo, const std::string& recordPath) {
    LineLink link;
    if (Result<void> usable = line::CheckConninfo(conninfo); !usable) {
        link.error = usable.Failure().message;
        return link;
    }
    Result<std::unique_ptr<line::PgConnection>> db = line::PgConnection::Open(conninfo);
    if (!db) {
        link.warnings.push_back(db.Failure().message + "; records are kept in " + recordPath +
                                " and sent when the database can be reached");
    } else if (Result<void> schema = line::CheckSchema(**db); !schema) {
        link.error = schema.Failure().message;
        return link;
    }
    // Reached with or without a connection. The one opened above served only the schema check; the
    // sender is given the connection string and record path instead.
    link.sender = std::make_unique<line::RecordSender>(line::RecordSender::Settings{conninfo, recordPath});
    return link;
}

std::vector<std::string> FinishLine(line::RecordSender& sender) {
    if (sender.Drain(10s)) return {};
    const int waiting = sender.Waiting();
    const std::string problem = sender.Problem();
    return {std::to_string(waiting) + (waiting == 1 ? " record waits" : " records wait") +
            " for the line's database" + (problem.empty() ? "" : " (" + problem + ")") +
            "; a station started with --record-db on the same record file sends them"};
}

}  // namespace kestrane::frontend
