#pragma once

#include <memory>
#include <string>

namespace kestrane::testing {
class PrivatePostgres;
}

namespace kestrane::bench {

// The line's database for the figures: a PostgreSQL server of the bench's
// own, on a Unix socket in a scratch folder, with the line's tables made.
class LineDatabase {
public:
    LineDatabase();
    ~LineDatabase();
    LineDatabase(const LineDatabase&) = delete;
    LineDatabase& operator=(const LineDatabase&) = delete;

    // Empty when the server runs and holds the tables.
    const std::string& Error() const { return error_; }
    std::string Conninfo() const;
    // Sends `count` records as a station does and waits until all are
    // stored: records stored a second; NAN when they were not.
    double SendRecords(int count);

private:
    std::unique_ptr<testing::PrivatePostgres> server_;
    std::string error_;
    int sends_ = 0;  // each into a run of its own
};

}  // namespace kestrane::bench
