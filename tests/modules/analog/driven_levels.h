// What the tests of modules driven hard share: the level of a long render, told in its peak and
// in the peaks of its second and last quarters, so that a test sees a sample that is no number,
// a level far past what the module's gain gives, and a level that keeps growing.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

struct DrivenLevels {
  bool finite = true;
  double peak = 0;
  double second_quarter = 0;
  double last_quarter = 0;

  std::string text() const {
    return (finite ? "" : "not finite, ") + std::string("peak ") + std::to_string(peak) +
           ", second quarter " + std::to_string(second_quarter) + ", last quarter " +
           std::to_string(last_quarter);
  }
  // Finite, never past `bound`, and no louder at the end than `growth` times a quarter in.
  bool settled_within(double bound, double growth = 1.5) const {
    return finite && peak <= bound && last_quarter <= growth * second_quarter + 1e-9;
  }
};

inline DrivenLevels driven_levels(const std::vector<float>& track) {
  DrivenLevels levels;
  const size_t quarter = track.size() / 4;
  for (size_t n = 0; n < track.size(); ++n) {
    const double a = std::fabs(track[n]);
    if (!std::isfinite(track[n])) {
      levels.finite = false;
      continue;
    }
    levels.peak = std::max(levels.peak, a);
    if (n >= quarter && n < 2 * quarter) levels.second_quarter = std::max(levels.second_quarter, a);
    if (n >= 3 * quarter) levels.last_quarter = std::max(levels.last_quarter, a);
  }
  return levels;
}
