// The figure lines that scripts/bench.sh gathers into its table, one per
// figure, tab-separated after a marker:
//   @figure <what> <value> <baseline> <baseline value> <ratio> <goal> <met>
// The ratio is value / baseline value unless given; the goal, when there is
// one, is an upper bound on it.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace bench {

// Formats a figure with its unit ("12.3 ms").
inline std::string with_unit(double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text,
                value >= 100   ? "%.0f %s"
                : value >= 10  ? "%.1f %s"
                : value >= 0.1 ? "%.2f %s"
                               : "%.4f %s",
                value, unit);
  return text;
}

// `ratio` is given when it is not value / base_value (a median of paired
// runs' ratios, say).
inline void report_figure(const std::string& what, double value, const std::string& baseline,
                          double base_value, const char* unit, std::optional<double> goal_max,
                          std::optional<double> ratio = {}) {
  const double r = ratio ? *ratio : base_value > 0 ? value / base_value : 0;
  char goal[32] = "\xE2\x80\x94";  // an em dash: no goal
  const char* met = "\xE2\x80\x94";
  if (goal_max) {
    std::snprintf(goal, sizeof goal, "<= %.2f", *goal_max);
    met = r > 0 && r <= *goal_max ? "met" : "MISSED";
  }
  std::printf("@figure\t%s\t%s\t%s\t%s\t%.3f\t%s\t%s\n", what.c_str(), with_unit(value, unit).c_str(),
              baseline.c_str(), with_unit(base_value, unit).c_str(), r, goal, met);
  std::fflush(stdout);
}

}  // namespace bench
