// The example instrument's pitch from the spectrum of what it played.
#include "tests/vst/example_pitch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/signal.h"
#include "tests/vst/plugin_under_test.h"

void expect_example_pitch(const std::vector<float>& signal, double rate, int note) {
  const auto peaks = spectral_peaks(signal, rate, 30, -50);
  const SpectralPeak* peak = nearest_peak(peaks, example_frequency(note));
  ASSERT_NE(peak, nullptr) << note;
  EXPECT_NEAR(cents_between(peak->frequency, example_frequency(note)), 0, 5) << note;
  EXPECT_GT(peak->level, -40) << note;
}

double register_cents(const std::vector<float>& signal, double rate, double frequency) {
  // Partials this far down, and rumble below the lowest key's octave, are no register.
  constexpr double kStrongDb = -24, kLowestHeard = 15;
  double lowest = frequency;
  for (const SpectralPeak& peak : spectral_peaks(signal, rate, 30, kStrongDb))
    if (peak.frequency > kLowestHeard) lowest = std::min(lowest, peak.frequency);
  return cents_between(lowest, frequency);
}
