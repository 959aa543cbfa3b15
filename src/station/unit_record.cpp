/*
 * Writes a unit record as one line of JSON and reads such a line back. ToJsonLine leaves out some
 * fields that have nothing to say and writes others as null, and ParseRecordLine takes both as
 * unset. Outcomes and step results go through the same two name tables in both directions. Reading
 * is strict about the fields a record cannot do without and lenient about the rest; a line that
 * does not pass gives an error text and no record.
 */
#include "station/unit_record.h"

#include "base/enum_names.h"
#include "base/hex_text.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

namespace kestrane::station {
namespace {

using Json = nlohmann::ordered_json;

// These spellings are what stands in record files: after a change here, lines written earlier are
// refused as an unknown outcome. The same goes for the step results below.
constexpr EnumNames<UnitOutcome, 4> kOutcomeNames{{
    {UnitOutcome::Verified, "verified"},
    {UnitOutcome::Failed, "failed"},
    {UnitOutcome::Unplugged, "unplugged"},
    {UnitOutcome::Interrupted, "interrupted"},
}};

constexpr EnumNames<StepResult, 4> kStepResultNames{{
    {StepResult::Ok, "ok"},
    {StepResult::Failed, "failed"},
    {StepResult::Unplugged, "unplugged"},
    {StepResult::Interrupted, "interrupted"},
}};

Json FileJson(const FileRecord& file) { return {{"name", file.name}, {"size", file.size}, {"sha256", file.sha256}}; }

// A missing key or a wrong type throws, which ParseRecordLine turns into its error text.
FileRecord FileFrom(const Json& json) {
    return {json.at("name").get<std::string>(), json.at("size").get<std::uint64_t>(),
            json.at("sha256").get<std::string>()};
}

// A missing key and a null both mean no file; a value that is there but malformed still throws
// from FileFrom.
std::optional<FileRecord> OptionalFile(const Json& json, const char* key) {
    if (!json.contains(key) || json.at(key).is_null()) return std::nullopt;
    return FileFrom(json.at(key));
}

// Takes exactly "0x" and eight hex digits: "0x0000001F" gives 31, while "0x1F" is refused for its
// length.
std::optional<std::uint32_t> WordFrom(const Json& json) {
    if (!json.is_string()) return std::nullopt;
    const std::string text = json.get<std::string>();
    if (text.size() != 10 || text.rfind("0x", 0) != 0) return std::nullopt;
    std::uint32_t value = 0;
    // from_chars knows no 0x prefix, so it starts behind it. It stops quietly at the first
    // character that is not a digit, so "0x0000001G" is caught by comparing the end.
    const auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A value that is not a string counts as missing here, so it does not make the line fail.
std::string StringOr(const Json& json, const char* key) {
    return json.contains(key) && json.at(key).is_string() ? json.at(key).get<std::string>() : std::string();
}

}  // namespace

std::string_view UnitOutcomeName(UnitOutcome outcome) { return NameOf(kOutcomeNames, outcome, "failed"); }

std::string_view StepResultName(StepResult result) { return NameOf(kStepResultNames, result, "failed"); }

// The ordered JSON type keeps the keys in the order they are added, so that order is the order in
// the line.
std::string ToJsonLine(const UnitRecord& record) {
    Json json = {{"run", record.run},         {"start", record.start},
                 {"end", record.end},         {"host", record.host},
                 {"slot", record.slot},       {"serial", record.serial},
                 {"product", record.product}, {"programmed_again", record.programmedAgain}};
    // 0 means the record has no number. It must be left out, as ParseRecordLine refuses a seq
    // below 1.
    if (record.seq > 0) json["seq"] = record.seq;
    if (record.forLine) json["record_db"] = true;
    if (!record.sameSerialAt.empty()) json["same_serial_at"] = record.sameSerialAt;
    if (record.bootImage) json["boot_image"] = FileJson(*record.bootImage);
    json["img"] = record.img ? FileJson(*record.img) : Json(nullptr);
    json["bit"] = record.bit ? FileJson(*record.bit) : Json(nullptr);
    // Both hashes are written even when unset, as null: the reader needs the "sha256" key to be
    // there.
    json["parameters"] =
        record.parametersName
            ? Json{{"name", *record.parametersName},
                   {"sha256", record.parametersSha256 ? Json(*record.parametersSha256) : Json(nullptr)},
                   {"file_sha256", record.parametersFileSha256 ? Json(*record.parametersFileSha256) : Json(nullptr)}}
            : Json(nullptr);
    Json steps = Json::array();
    for (const StepRecord& step : record.steps) {
        Json entry = {{"step", step.step}, {"result", StepResultName(step.result)}, {"ms", step.milliseconds}};
        if (!step.error.empty()) entry["error"] = step.error;
        steps.push_back(std::move(entry));
    }
    json["steps"] = std::move(steps);
    if (record.statusWords) {
        json["status"] = {{"word0", HexWord((*record.statusWords)[0])}, {"word1", HexWord((*record.statusWords)[1])}};
    }
    json["outcome"] = UnitOutcomeName(record.outcome);
    // A verified unit gets none of these three keys; they read back as empty strings.
    if (record.outcome == UnitOutcome::Failed) {
        json["failed_step"] = record.failedStep;
        json["error"] = record.error;
    } else if (record.outcome != UnitOutcome::Verified) {
        json["reached"] = record.reached;
    }
    // Texts from units and files are not always UTF-8; a replaced byte keeps the line valid JSON.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ParsedRecord ParseRecordLine(std::string_view line) {
    // With exceptions turned off here, broken JSON comes back as a discarded value and gets its
    // own error text.
    const Json json = Json::parse(line, nullptr, false);
    if (json.is_discarded()) return {std::nullopt, "not valid JSON (a line cut short?)"};
    if (!json.is_object()) return {std::nullopt, "not a JSON object"};
    // Fields read with at() must be there; those read with StringOr or value() may be missing. The
    // record is handed out only at the end, so an error does not come with a half-filled one.
    try {
        UnitRecord record;
        record.run = StringOr(json, "run");
        if (json.contains("seq")) {
            record.seq = json.at("seq").get<std::int64_t>();
            if (record.seq < 1) return {std::nullopt, "seq must be 1 or more"};
        }
        // The default covers a missing key only: a value that is not a boolean throws and the line
        // is refused.
        record.forLine = json.value("record_db", false);
        record.start = json.at("start").get<std::string>();
        record.end = json.at("end").get<std::string>();
        record.host = StringOr(json, "host");
        record.slot = json.at("slot").get<std::string>();
        record.serial = StringOr(json, "serial");
        record.product = StringOr(json, "product");
        record.programmedAgain = json.value("programmed_again", false);
        if (json.contains("same_serial_at")) {
            record.sameSerialAt = json.at("same_serial_at").get<std::vector<std::string>>();
        }
        record.bootImage = OptionalFile(json, "boot_image");
        record.img = OptionalFile(json, "img");
        record.bit = OptionalFile(json, "bit");
        // Null or missing parameters leave the name and both hashes unset; an object must have a
        // name.
        if (json.contains("parameters") && json.at("parameters").is_object()) {
            record.parametersName = json.at("parameters").at("name").get<std::string>();
            const Json& sha = json.at("parameters").at("sha256");
            if (sha.is_string()) record.parametersSha256 = sha.get<std::string>();
            // Unlike "sha256", this key may be missing. value() returns a temporary, which the
            // const reference keeps alive to the end of the block.
            const Json& fileSha = json.at("parameters").value("file_sha256", Json(nullptr));
            if (fileSha.is_string()) record.parametersFileSha256 = fileSha.get<std::string>();
        }
        for (const Json& entry : json.at("steps")) {
            StepRecord step;
            step.step = entry.at("step").get<std::string>();
            // One unknown result refuses the whole line, not just its step.
            const auto result = ValueNamed(kStepResultNames, entry.at("result").get<std::string>());
            if (!result) return {std::nullopt, "unknown step result " + entry.at("result").dump()};
            step.result = *result;
            step.milliseconds = entry.at("ms").get<std::int64_t>();
            step.error = StringOr(entry, "error");
            record.steps.push_back(std::move(step));
        }
        // Status may be missing, but when it is there both words must be readable; one alone is
        // not kept.
        if (json.contains("status")) {
            const Json& status = json.at("status");
            const auto word0 = WordFrom(status.at("word0"));
            const auto word1 = WordFrom(status.at("word1"));
            if (!word0 || !word1) return {std::nullopt, "status words are not 0x and eight hex digits"};
            record.statusWords = std::array<std::uint32_t, 2>{*word0, *word1};
        }
        const auto outcome = ValueNamed(kOutcomeNames, json.at("outcome").get<std::string>());
        if (!outcome) return {std::nullopt, "unknown outcome " + json.at("outcome").dump()};
        record.outcome = *outcome;
        // Read whatever the outcome is, without checking that they fit it.
        record.failedStep = StringOr(json, "failed_step");
        record.error = StringOr(json, "error");
        record.reached = StringOr(json, "reached");
        return {std::move(record), {}};
    } catch (const nlohmann::json::exception& e) {
        return {std::nullopt, std::string("not a unit record: ") + e.what()};
    }
}

}  // namespace kestrane::station
