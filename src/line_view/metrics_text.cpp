/*
 * Builds the answer to a metrics scrape as one string from the line's figures. MetricsText goes
 * through the metric families one after another; for each one Family writes the header lines
 * before Sample adds the rows, so that a family's rows stand together as the format requires.
 * Label turns a name and a raw value into one quoted pair, and pairs are joined with commas before
 * they reach Sample.
 */
#include "line_view/metrics_text.h"

#include <cstdint>

namespace kestrane::line_view {

namespace {

// A label's value as the format quotes it: backslash, quote and line feed escaped.
std::string LabelValue(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Each character of the source is looked at once, so a backslash added here is not escaped
        // again: a"b becomes a\"b, and a\b becomes a\\b.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

void Family(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void Sample(std::string& out, const char* name, const std::string& labels, std::int64_t value) {
    // Labels come already quoted and joined. With none the braces go too, which leaves a row such
    // as kestrane_line_units_per_hour 42.
    out += std::string(name) + (labels.empty() ? "" : "{" + labels + "}") + " " + std::to_string(value) + "\n";
}

std::string Label(const char* name, const std::string& value) {
    return std::string(name) + "=\"" + LabelValue(value) + "\"";
}

}  // namespace

std::string MetricsText(const line::LineMetrics& metrics) {
    std::string out;
    Family(out, "kestrane_units_total", "counter",
           "Units a station recorded, by outcome and, for failed units, the step that failed.");
    for (const auto& [host, station] : metrics.stations) {
        for (const auto& [key, count] : station.unitsByOutcomeAndStep) {
            // The step label is written even when the step is empty; Prometheus reads an empty
            // label value as no label.
            Sample(out, "kestrane_units_total",
                   Label("station", host) + "," + Label("outcome", key.first) + "," + Label("step", key.second), count);
        }
    }
    Family(out, "kestrane_station_records_waiting", "gauge", "Records a station has still to send to the database.");
    for (const auto& [host, station] : metrics.stations) {
        // Without live state the station gets no row at all, since a 0 would read as a real
        // figure.
        if (station.live) Sample(out, "kestrane_station_records_waiting", Label("station", host), station.waiting);
    }
    Family(out, "kestrane_station_heartbeat_age_seconds", "gauge",
           "Seconds since a station last wrote its live state.");
    for (const auto& [host, station] : metrics.stations) {
        if (station.live) {
            Sample(out, "kestrane_station_heartbeat_age_seconds", Label("station", host), station.heartbeatAgeSeconds);
        }
    }
    Family(out, "kestrane_station_finished", "gauge",
           "1 when a station's run ended (its heartbeat then stops), 0 while it runs.");
    for (const auto& [host, station] : metrics.stations) {
        if (station.live) Sample(out, "kestrane_station_finished", Label("station", host), station.finished ? 1 : 0);
    }
    Family(out, "kestrane_station_ports", "gauge", "A station's ports by the state of their tile.");
    for (const auto& [host, station] : metrics.stations) {
        for (const auto& [state, count] : station.portsByState) {
            Sample(out, "kestrane_station_ports", Label("station", host) + "," + Label("state", state), count);
        }
    }
    Family(out, "kestrane_line_units_per_hour", "gauge", "Units the whole line verified in the last hour.");
    Sample(out, "kestrane_line_units_per_hour", "", metrics.verifiedLastHour);
    return out;
}

}  // namespace kestrane::line_view
