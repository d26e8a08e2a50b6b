// The organ example bent as a player bends it: a jump of the wheel or a slow sweep moves the
// sounding pipe's pitch, with no dip in its level and no click.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/signal.h"
#include "tests/vst/example_instruments.h"
#include "tests/vst/played_phrase.h"

namespace {

using example_instruments::frequency_of;

constexpr double kRate = 44100;
constexpr double kBendAt = 0.8;

// The largest step between two samples from `from` to `to` seconds.
double largest_step(const std::vector<float>& track, double from, double to) {
  double largest = 0;
  for (int i = static_cast<int>(from * kRate) + 1; i < static_cast<int>(to * kRate); ++i)
    largest = std::max(largest, static_cast<double>(std::fabs(track[i] - track[i - 1])));
  return largest;
}

// A held key (a low, a middle and a high pipe), then the wheel: thrown up or down at once, or
// swept up or down to its end in 5 ms steps over 0.2 s. From the bend to 0.2 s after it the
// level stays within 3 dB of the held note's in every 10 ms, no sample steps more than twice
// as far as in the held note, and the note then sounds bent by two semitones.
TEST(OrganBend, TheWheelMovesASoundingPipeWithoutADipOrAClick) {
  struct Bend {
    const char* what;
    int steps;  // 1: a jump
    double semitones;
  };
  const Bend bends[] = {{"a jump up", 1, 2}, {"a jump down", 1, -2},
                        {"a sweep up", 40, 2}, {"a sweep down", 40, -2}};
  std::string report;
  for (int note : {48, 60, 79})
    for (const Bend& b : bends) {
      std::vector<Played> phrase = {key_down(0, note, 100)};
      for (int s = 1; s <= b.steps; ++s)
        phrase.push_back(wheel_at(kBendAt + (s - 1) * 0.005,
                                  static_cast<int>(8192 + b.semitones / 2 * 8191 * s / b.steps)));
      const auto track =
          played_tracks(example_support_folder() + "/../blown", kRate, phrase, 1.6)[0];
      const double held = rms_db(track, kRate, kBendAt - 0.2, kBendAt);
      double lowest = 0;
      for (double t = kBendAt; t < kBendAt + 0.2; t += 0.01)
        lowest = std::min(lowest, rms_db(track, kRate, t, t + 0.01) - held);
      const double step = largest_step(track, kBendAt, kBendAt + 0.25) /
                          largest_step(track, kBendAt - 0.25, kBendAt);
      const double cents = cents_of_strongest_peak_near(
          excerpt(track, kRate, 1.1, 1.6), kRate,
          frequency_of(note) * std::pow(2.0, b.semitones / 12), 50);
      char text[128];
      std::snprintf(text, sizeof text, "\nnote %d, %s: dip %.1f dB, step x%.2f, %+.0f cents",
                    note, b.what, lowest, step, cents);
      if (!(lowest > -3 && step < 2 && std::fabs(cents) < 15)) report += text;
    }
  EXPECT_EQ(report, "");
}

}  // namespace
