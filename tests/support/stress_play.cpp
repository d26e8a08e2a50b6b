/*
 * Makes repeatable drive signals, plays them through a record and judges the output by its peaks.
 * Each output sample updates the peak of the whole play and, where it falls there, of the second
 * or last quarter. Comparing those two quarters tells growth from a steady sound, with the first
 * quarter left out as the onset.
 */
#include "tests/support/stress_play.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/record_rig.h"

float stress_noise(uint32_t frame, int input) {
  uint32_t x = frame * 2654435761u ^ static_cast<uint32_t>(input + 1) * 40503u;
  x ^= x >> 15;
  x *= 2246822519u;
  x ^= x >> 13;
  return static_cast<float>(x & 0xffff) / 32768.0f - 1.0f;
}

float lcg_uniform(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  // The top 24 bits, which a float holds exactly, run from 0 to just under 2 before the 1 is taken
  // off.
  return static_cast<float>(seed >> 8) / 8388608.0f - 1;
}

float stress_square(uint32_t frame, double periodFrames) {
  return std::fmod(frame, periodFrames) < periodFrames / 2 ? 1.0f : -1.0f;
}

bool StressPeaks::faulty() const {
  // The floor of 1 keeps a quiet sound that swells from counting as a fault.
  return !finite || whole > 1000 || (last_quarter > 4 * second_quarter && last_quarter > 1);
}

bool StressPeaks::settled_within(double bound, double growth) const {
  return finite && whole <= bound && last_quarter <= growth * second_quarter + 1e-9;
}

std::string StressPeaks::text() const {
  return (finite ? "" : "not finite, ") + std::string("peak ") + std::to_string(whole) +
         ", second quarter " + std::to_string(second_quarter) + ", last quarter " +
         std::to_string(last_quarter);
}

namespace {

// Sample n of a render `frames` long, into the peaks.
void take_sample(StressPeaks& peaks, float y, int n, int frames) {
  const double a = std::fabs(y);
  // std::max passes over a not-a-number, so only this flag records it.
  if (!std::isfinite(a)) peaks.finite = false;
  // Whole-number division: of 1000 frames, 250 to 499 are quarter 1 and 750 to 999 quarter 3.
  const int quarter = n * 4 / frames;
  peaks.whole = std::max(peaks.whole, a);
  if (quarter == 1) peaks.second_quarter = std::max(peaks.second_quarter, a);
  if (quarter == 3) peaks.last_quarter = std::max(peaks.last_quarter, a);
}

}  // namespace

StressPeaks stress_peaks(const std::vector<float>& track) {
  StressPeaks peaks;
  const int frames = static_cast<int>(track.size());
  for (int n = 0; n < frames; ++n) take_sample(peaks, track[n], n, frames);
  return peaks;
}

StressPeaks stress_play(RecordRig& rig, int frames, const std::function<float(int, uint32_t)>& drive) {
  StressPeaks peaks;
  const int inputs = rig.record()->input_count;
  for (int start = 0; start < frames; start += 64) {
    const int count = std::min(64, frames - start);
    // Inputs count from 1, and all are filled before the block is processed.
    for (int k = 1; k <= inputs; ++k)
      for (int i = 0; i < count; ++i) rig.input(k)[i] = drive(k, static_cast<uint32_t>(start + i));
    rig.process(count);
    const float* out = rig.output(1);
    for (int i = 0; i < count; ++i) take_sample(peaks, out[i], start + i, frames);
  }
  return peaks;
}
