#include "line_store/record_store.h"

#include <map>
#include <set>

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

Result<void> StoreOne(PgConnection& db, const LineRecord& stored) {
    const station::UnitRecord& record = stored.record;
    if (auto run = db.Run("INSERT INTO kestrane_runs (run, host, started) VALUES ($1, $2, $3) "
                          "ON CONFLICT (run) DO NOTHING",
                          {record.run, record.host, RunStart(record.run)});
        !run) {
        return run;
    }
    return db.Run(
        "INSERT INTO kestrane_records (run, seq, line, serial, host, slot, outcome, failed_step, reached, started, "
        "ended, boot_image_sha256, img_sha256, bit_sha256) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) ON CONFLICT (run, seq) DO NOTHING",
        {record.run, std::to_string(stored.seq), stored.line, record.serial, record.host, record.slot,
         std::string(station::UnitOutcomeName(record.outcome)), Text(record.failedStep), Text(record.reached),
         Time(record.start), Time(record.end), Digest(record.bootImage), Digest(record.img), Digest(record.bit)});
}

}  // namespace

Result<void> StoreRecords(PgConnection& db, const std::vector<LineRecord>& records) {
    return InTransaction(db, [&]() -> Result<void> {
        // One store at a time on the whole line, so that records become
        // visible in the order of their ids: a reader that pages by id
        // (`after` the last one it saw) would otherwise step over a smaller
        // id that another station's transaction commits a moment later.
        if (auto turn = db.Run("SELECT pg_advisory_xact_lock($1::bigint)", {std::to_string(kStoreLockKey)}); !turn) {
            return turn;
        }
        for (const LineRecord& record : records) {
            if (auto stored = StoreOne(db, record); !stored) return stored;
        }
        return {};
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
