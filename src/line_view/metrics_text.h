#pragma once

#include <string>

#include "line_store/line_metrics.h"

namespace kestrane::line_view {

// The line's figures in Prometheus' text format (version 0.0.4), for
// /metrics: what a factory's Prometheus or Grafana scrapes.
std::string MetricsText(const line::LineMetrics& metrics);

}  // namespace kestrane::line_view
