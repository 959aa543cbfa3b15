#include "line_store/record_store.h"

#include <map>
#include <set>
#include <vector>

#include "station/run_figures.h"
#include "station/utc_time.h"

namespace kestrane::line {

namespace {

std::optional<std::string> Text(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> Digest(const std::optional<station::FileRecord>& file) {
    if (!file) return std::nullopt;
    return file->sha256;
}

// Only what reads as a time goes into a time column; the record's line keeps
// whatever the station wrote.
std::optional<std::string> Time(const std::string& text) {
    if (!station::ParseUtc(text)) return std::nullopt;
    return text;
}

std::optional<std::string> RunStart(const std::string& run) {
    const std::optional<std::int64_t> start = station::RunStartOf(run);
    if (!start) return std::nullopt;
    return station::FormatUtc(*start);
}

// A PostgreSQL array of texts, NULL where there is none: every element
// quoted, its quotes and backslashes escaped, so a record's line travels as
// it is inside the one value.
std::string ArrayOf(const std::vector<std::optional<std::string>>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        if (!values[i]) {
            out += "NULL";
            continue;
        }
        out += '"';
        for (const char c : *values[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// The columns of a batch, each as one array: the batch goes in one
// statement, whatever its size.
struct Columns {
    explicit Columns(std::size_t count) : values(count) {}
    void Add(std::size_t column, std::optional<std::string> value) { values[column].push_back(std::move(value)); }
    PgParams Arrays() const {
        PgParams arrays;
        for (const auto& column : values) arrays.emplace_back(ArrayOf(column));
        return arrays;
    }
    std::vector<std::vector<std::optional<std::string>>> values;
};

Result<void> StoreRuns(PgConnection& db, const std::vector<LineRecord>& records) {
    Columns runs(3);
    std::set<std::string> seen;
    for (const LineRecord& stored : records) {
        const station::UnitRecord& record = stored.record;
        if (!seen.insert(record.run).second) continue;
        runs.Add(0, record.run);
        runs.Add(1, record.host);
        runs.Add(2, RunStart(record.run));
    }
    return db.Run(
        "INSERT INTO kestrane_runs (run, host, started) "
        "SELECT * FROM unnest($1::text[], $2::text[], $3::timestamptz[]) ON CONFLICT (run) DO NOTHING",
        runs.Arrays());
}

Result<void> StoreBatch(PgConnection& db, const std::vector<LineRecord>& records) {
    if (auto runs = StoreRuns(db, records); !runs) return runs;
    Columns columns(14);
    for (const LineRecord& stored : records) {
        const station::UnitRecord& record = stored.record;
        const std::optional<std::string> row[] = {record.run,
                                                  std::to_string(stored.seq),
                                                  stored.line,
                                                  record.serial,
                                                  record.host,
                                                  record.slot,
                                                  std::string(station::UnitOutcomeName(record.outcome)),
                                                  Text(record.failedStep),
                                                  Text(record.reached),
                                                  Time(record.start),
                                                  Time(record.end),
                                                  Digest(record.bootImage),
                                                  Digest(record.img),
                                                  Digest(record.bit)};
        for (std::size_t column = 0; column < std::size(row); ++column) columns.Add(column, row[column]);
    }
    return db.Run(
        "INSERT INTO kestrane_records (run, seq, line, serial, host, slot, outcome, failed_step, reached, started, "
        "ended, boot_image_sha256, img_sha256, bit_sha256) "
        "SELECT * FROM unnest($1::text[], $2::bigint[], $3::text[], $4::text[], $5::text[], $6::text[], $7::text[], "
        "$8::text[], $9::text[], $10::timestamptz[], $11::timestamptz[], $12::text[], $13::text[], $14::text[]) "
        "ON CONFLICT (run, seq) DO NOTHING",
        columns.Arrays());
}

}  // namespace

Result<void> StoreRecords(PgConnection& db, const std::vector<LineRecord>& records) {
    if (records.empty()) return {};
    return InTransaction(db, [&]() -> Result<void> {
        // One store at a time on the whole line, so that records become
        // visible in the order of their ids: a reader that pages by id
        // (`after` the last one it saw) would otherwise step over a smaller
        // id that another station's transaction commits a moment later.
        // The batch is one statement, so the turn lasts a few round trips
        // whatever its size.
        if (auto turn = db.Run("SELECT pg_advisory_xact_lock($1::bigint)", {std::to_string(kStoreLockKey)}); !turn) {
            return turn;
        }
        return StoreBatch(db, records);
    });
}

Result<std::set<std::int64_t>> StoredNumbers(PgConnection& db, const std::string& run) {
    Result<PgRows> rows = db.Query("SELECT seq FROM kestrane_records WHERE run = $1", {run});
    if (!rows) return rows.Failure();
    std::set<std::int64_t> numbers;
    for (const auto& row : rows->rows) numbers.insert(std::stoll(row.at(0).value_or("0")));
    return numbers;
}

Result<std::vector<LineRecord>> UnsentRecords(PgConnection& db, const station::RecordFileContents& file) {
    std::map<std::string, std::set<std::int64_t>> stored;
    std::vector<LineRecord> unsent;
    for (LineRecord& record : NumberedByRun(file)) {
        // A run started without --record-db (training, a bench test) was never meant for the line.
        const bool numbered = record.record.seq > 0;
        if (numbered && !record.record.forLine) continue;
        auto run = stored.find(record.record.run);
        if (run == stored.end()) {
            Result<std::set<std::int64_t>> numbers = StoredNumbers(db, record.record.run);
            if (!numbers) return numbers.Failure();
            run = stored.emplace(record.record.run, std::move(*numbers)).first;
        }
        if (!run->second.contains(record.seq)) unsent.push_back(std::move(record));
    }
    return unsent;
}

std::vector<LineRecord> NumberedByRun(const station::RecordFileContents& file) {
    std::map<std::string, std::int64_t> placed;
    std::vector<LineRecord> numbered;
    numbered.reserve(file.records.size());
    for (std::size_t i = 0; i < file.records.size(); ++i) {
        const station::UnitRecord& record = file.records[i];
        const std::int64_t seq = record.seq > 0 ? record.seq : ++placed[record.run];
        numbered.push_back({seq, file.lines[i], record});
    }
    return numbered;
}

}  // namespace kestrane::line
