#pragma once

#include <memory>
#include <string>
#include <vector>

#include "line_store/record_sender.h"

namespace kestrane::frontend {

// The line's database for a station run, checked at start. A connection
// string that cannot work (unreadable, or holding a password), a server
// that refuses it for good (no such database, role or service, a password
// refused), a schema missing or newer than this build knows, or a station
// of the same name connected now is an error and nothing starts; a database that cannot be reached now is a
// warning: the station records to its file, and the records wait for the
// database to return.
struct LineLink {
    std::unique_ptr<line::RecordSender> sender;
    std::string error;
    std::vector<std::string> warnings;
};
LineLink ConnectLine(const std::string& conninfo, const std::string& recordPath, const std::string& stationName);

// After a run: gives the sender a little time for what still waits, and
// says what is left and how to send it; empty when nothing is.
std::vector<std::string> FinishLine(line::RecordSender& sender, const std::string& recordPath);
// What FinishLine says, without the wait.
std::vector<std::string> RecordsLeft(const line::RecordSender& sender, const std::string& recordPath);
// The wait of FinishLine alone: true when nothing is left.
bool DrainLine(line::RecordSender& sender);

}  // namespace kestrane::frontend
