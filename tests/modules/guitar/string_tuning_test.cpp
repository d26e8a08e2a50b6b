// The acoustic strings in tune at their defaults (the coupling made small, as the strummed example
// plays it), at the host's rates: every open string of the creation range, and a low string
// fretted up its neck. The in-loop body peaks must not pull a note near 97 or 187 Hz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "modules/guitar/guitar_strings.h"
#include "tests/modules/guitar/string_rig.h"
#include "tests/support/signal.h"

namespace {

using Creator = ModuleRecord* (*)(const char*);

struct TuningCase {
  const char* label;
  Creator create;
  int rate;
};

// Cents off of the fundamental of a string opened at `open` semitones, played at `note`.
double fundamental_cents(const TuningCase& c, int open, int note) {
  RecordRig rig(c.create(string_creation(open, c.rate).c_str()));
  rig.setPhysical(kStringModeCouplingId, 0.1f);
  const std::vector<float> out = play_string(rig, note / 12.0f, c.rate, c.rate / 20);
  const double expected = kOpenPitchHz * std::pow(2.0, note / 12.0);
  return cents_of_strongest_peak_near(slice(out, c.rate / 10, c.rate), c.rate, expected);
}

class StringTuning : public ::testing::TestWithParam<TuningCase> {};

// The body peaks at 97 and 187 Hz (MIDI 43 and 54 at the default size) take up to 2.5 dB of the
// loop at each pass: a note on them dies within a few tenths of a second, and its fundamental is
// pushed off the body's frequency while it sounds, as a wolf note's is.
constexpr int kWolfKeys[] = {43, 54};
constexpr double kWolfCents = 45.0;

bool is_wolf(int midi) { return midi == kWolfKeys[0] || midi == kWolfKeys[1]; }

// MIDI 40 to 64: each open string, and the low E fretted to each of them.
TEST_P(StringTuning, EveryKeyWithinSixCentsBesideTheBodyPeaks) {
  const TuningCase c = GetParam();
  int inTune = 0;
  double worst = 0, wolf = 0;
  for (int note = -20; note <= 4; ++note) {
    const int midi = note + 60;
    for (int open : {note, -20}) {
      const double cents = fundamental_cents(c, open, note);
      const double bound = is_wolf(midi) ? kWolfCents : 6.0;
      EXPECT_LT(std::fabs(cents), bound) << "MIDI " << midi << " on the string opened at MIDI "
                                         << open + 60;
      double& kept = is_wolf(midi) ? wolf : worst;
      kept = std::max(kept, std::fabs(cents));
      inTune += std::fabs(cents) < 10.0;
    }
  }
  std::printf("%s: %d of 50 within 10 cents, at worst %.1f cents, on MIDI 43 and 54 %.1f\n",
              c.label, inTune, worst, wolf);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, StringTuning,
    ::testing::Values(TuningCase{"acoustic_44100", create_guitar_string, 44100},
                      TuningCase{"acoustic_48000", create_guitar_string, 48000},
                      TuningCase{"acoustic_96000", create_guitar_string, 96000},
                      TuningCase{"script_44100", create_guitar_string_tx3, 44100},
                      TuningCase{"script_48000", create_guitar_string_tx3, 48000},
                      TuningCase{"script_96000", create_guitar_string_tx3, 96000}),
    [](const auto& info) { return std::string(info.param.label); });

// The body size moves the peaks (97 and 187 Hz times 0.8, 0.9, 1, 1.05, 1.1) and the wolf notes
// with them; the finger allows for them at every size (a key a little more than half a semitone
// from a peak plays up to 8 cents off).
TEST(StringTuningBySize, EveryOpenStringInTuneBesideItsSizesPeaks) {
  constexpr int kRate = 44100;
  constexpr double kFactors[] = {0.8, 0.9, 1.0, 1.05, 1.1};
  for (int size : {0, 1, 3, 4}) {
    const auto nearest_key = [&](double hz) {
      return static_cast<int>(std::lround(12.0 * std::log2(hz * kFactors[size] / kOpenPitchHz)));
    };
    const int wolves[2] = {nearest_key(97.0), nearest_key(187.0)};
    for (int note = -20; note <= 4; ++note) {
      if (note == wolves[0] || note == wolves[1]) continue;
      RecordRig rig(create_guitar_string(string_creation(note, kRate).c_str()));
      rig.setPhysical(kStringModeCouplingId, 0.1f);
      rig.setPhysical(kStringBodySizeId, static_cast<float>(size));
      const std::vector<float> out = play_string(rig, note / 12.0f, kRate, kRate / 20);
      const double expected = kOpenPitchHz * std::pow(2.0, note / 12.0);
      EXPECT_LT(std::fabs(cents_of_strongest_peak_near(slice(out, kRate / 10, kRate), kRate,
                                                       expected)),
                10.0)
          << "MIDI " << note + 60 << " at body size " << size;
    }
  }
}

// A bend held on input 6 (the wheel, or the strummed example's tremolo bar, in octaves) moves the
// note by just that many semitones, up and down (notes clear of the body peaks, whose phase the
// finger allows for at the unbent note only); a bend up past the plucking point leaves the
// output without an offset.
TEST(StringBend, HeldBendMovesThePitchByItsSemitones) {
  const struct {
    const char* what;
    Creator create;
  } variants[] = {{"acoustic", create_guitar_string}, {"script", create_guitar_string_tx3}};
  const struct {
    int open;
    float semitones;
  } bends[] = {{-20, -2.0f}, {2, -2.0f}, {2, 1.0f}, {2, 2.0f}, {4, 2.0f}};
  constexpr int kRate = 44100;
  for (const auto& v : variants)
    for (const auto& b : bends) {
      RecordRig rig(v.create(string_creation(b.open, kRate).c_str()));
      rig.setPhysical(kStringModeCouplingId, 0.1f);
      const std::vector<float> out =
          play_string(rig, b.open / 12.0f, kRate, kRate / 20, 1,
                      [&](int, int i) { rig.input(kPitchModulation)[i] = b.semitones / 12.0f; });
      const double bent = kOpenPitchHz * std::pow(2.0, (b.open + b.semitones) / 12.0);
      EXPECT_LT(
          std::fabs(cents_of_strongest_peak_near(slice(out, kRate / 10, kRate), kRate, bent)),
          5.0)
          << v.what << " opened at MIDI " << b.open + 60 << ", bent " << b.semitones;
      double offset = 0;
      for (int n = kRate / 2; n < kRate; ++n) offset += out[n];
      EXPECT_LT(std::fabs(offset / (kRate / 2)), 0.01)
          << v.what << " opened at MIDI " << b.open + 60 << ", bent " << b.semitones;
    }
}

}  // namespace
