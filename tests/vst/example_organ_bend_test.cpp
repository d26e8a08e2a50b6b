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

int wheel_value(double semitones) { return static_cast<int>(8192 + semitones / 2 * 8191); }

// A key struck with the wheel at `struck` semitones, then at kBendAt the wheel to `to`: thrown
// at once (steps 1) or swept in 5 ms steps. From the bend to 0.2 s after it the level stays
// within 3 dB of the held note's in every 10 ms, no sample steps more than twice as far as in
// the held note, and the note then sounds at the key bent by `to`. Returns "" or what failed.
struct Bend {
  const char* what;
  double struck, to;
  int steps;
};
std::string bend_fault(int note, int velocity, const Bend& b) {
  std::vector<Played> phrase;
  if (b.struck != 0) phrase.push_back(wheel_at(0, wheel_value(b.struck)));
  phrase.push_back(key_down(0.05, note, velocity));
  for (int s = 1; s <= b.steps; ++s)
    phrase.push_back(wheel_at(kBendAt + (s - 1) * 0.005,
                              wheel_value(b.struck + (b.to - b.struck) * s / b.steps)));
  const auto track = played_tracks(example_support_folder() + "/../blown", kRate, phrase, 1.6)[0];
  const double held = rms_db(track, kRate, kBendAt - 0.2, kBendAt);
  double lowest = 0;
  for (double t = kBendAt; t < kBendAt + 0.2; t += 0.01)
    lowest = std::min(lowest, rms_db(track, kRate, t, t + 0.01) - held);
  const double step = largest_step(track, kBendAt, kBendAt + 0.25) /
                      largest_step(track, kBendAt - 0.25, kBendAt);
  const double cents = cents_of_strongest_peak_near(
      excerpt(track, kRate, 1.1, 1.6), kRate, frequency_of(note) * std::pow(2.0, b.to / 12), 50);
  if (lowest > -3 && step < 2 && std::fabs(cents) < 15) return "";
  char text[160];
  std::snprintf(text, sizeof text, "\nnote %d velocity %d, %s: dip %.1f dB, step x%.2f, %+.0f cents",
                note, velocity, b.what, lowest, step, cents);
  return text;
}

// A held key (a low, a middle and a high pipe), then the wheel from rest: thrown up or down at
// once, or swept up or down to its end over 0.2 s.
TEST(OrganBend, TheWheelMovesASoundingPipeWithoutADipOrAClick) {
  const Bend bends[] = {{"a jump up", 0, 2, 1}, {"a jump down", 0, -2, 1},
                        {"a sweep up", 0, 2, 40}, {"a sweep down", 0, -2, 40}};
  std::string report;
  for (int note : {48, 60, 79})
    for (const Bend& b : bends) report += bend_fault(note, 100, b);
  EXPECT_EQ(report, "");
}

// A key struck with the wheel at one end, then the wheel to the other: the pitch crosses the
// key's centre and swings four semitones from where it was struck, still on the sounding pipe.
TEST(OrganBend, AKeyStruckBentSwingsAcrossItsCentreOnItsPipe) {
  const Bend bends[] = {{"struck up, a jump down", 2, -2, 1},
                        {"struck down, a jump up", -2, 2, 1},
                        {"struck up, a sweep down", 2, -2, 40},
                        {"struck down, a sweep up", -2, 2, 40},
                        {"struck half up, a jump down", 0.6, -2, 1}};
  std::string report;
  for (int note : {48, 60, 71, 84})
    for (int velocity : {30, 127})
      for (const Bend& b : bends) report += bend_fault(note, velocity, b);
  EXPECT_EQ(report, "");
}

}  // namespace
