#pragma once

#include <string>
#include <vector>

namespace kestrane::bench {

// One measured figure of the line at scale, for the table.
struct LineScaleFigure {
    std::string name;
    double value;
    std::string unit;
    double target;
    std::string reference;
};

// Fills a database of the bench's own with `records` records of 50
// stations, shaped as stations write them, `recentShare` of them ended in
// the last 8 hours, the rest over the year before; then times what a
// supervisor and a report ask of it: the view's /state, the totals over
// everything (and the memory ten of them leave), the first page of the last
// hour, and `records --db` (run as `cli`, through `peakRss`).
std::vector<LineScaleFigure> MeasureLineAtScale(int records, double recentShare, const std::string& cli,
                                                const std::string& peakRss, std::string& error);

}  // namespace kestrane::bench
