/*
 * Converts between milliseconds since the epoch and UTC text, with the calendar work left to the
 * chrono date types. Both directions split time into whole days and a rest within the day, so
 * neither depends on the machine's time zone. ParseUtc checks the fixed layout first, then the
 * digits, then the ranges, and gives nullopt at the first mismatch.
 */
#include "station/utc_time.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace kestrane::station {
namespace {

using namespace std::chrono;

constexpr std::int64_t kMsPerDay = 86'400'000;

// Accepts digits only, so signs and spaces fail, as does a field that runs past the end of the
// text.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string FormatUtc(std::int64_t millisecondsSinceEpoch) {
    std::int64_t days = millisecondsSinceEpoch / kMsPerDay;
    std::int64_t inDay = millisecondsSinceEpoch % kMsPerDay;
    // Division truncates toward zero, so times before 1970 need the rest moved into the day
    // before: -1 gives day 0 and rest -1, which becomes day -1 and 86,399,999, or
    // 1969-12-31T23:59:59.999Z.
    if (inDay < 0) {
        inDay += kMsPerDay;
        --days;
    }
    const year_month_day date{sys_days{std::chrono::days{days}}};
    const auto ms = static_cast<int>(inDay % 1000);
    const auto seconds = static_cast<int>(inDay / 1000 % 60);
    const auto minutes = static_cast<int>(inDay / 60'000 % 60);
    const auto hours = static_cast<int>(inDay / 3'600'000);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), hours, minutes, seconds, ms);
    return text;
}

std::optional<std::int64_t> ParseUtc(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.mmm]Z
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text.back() != 'Z') {
        return std::nullopt;
    }
    const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    int ms = 0;
    // Only two lengths pass: 24 with a point and three digits, or 20 without a fraction.
    if (text.size() == 24 && text[19] == '.') {
        const auto fraction = Digits(text, 20, 3);
        if (!fraction) return std::nullopt;
        ms = *fraction;
    } else if (text.size() != 20) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    // ok() rejects dates such as February 30. Second 60 is let through for leap seconds and counts
    // as second 0 of the next minute.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    const std::int64_t days = sys_days{date}.time_since_epoch().count();
    // For example, 1970-01-02T00:00:01.500Z gives 86,400,000 + 1,000 + 500 = 86,401,500.
    return days * kMsPerDay + (*hour * 3600 + *minute * 60 + *second) * std::int64_t{1000} + ms;
}

}  // namespace kestrane::station
