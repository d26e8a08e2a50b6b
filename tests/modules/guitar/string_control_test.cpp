// The left hand of every guitar string variant as a keyboard voice drives it: a fret pitch that
// glides (a wheel's ramp) ends where it settles, and the first note after a reset, which arrives
// while the string still moves its finger from the reset position, plucks at its own pitch with
// the finger pressed, as loud as the same note struck again. And every variant's pitch across
// its range at the common rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modules/guitar/guitar_strings.h"
#include "tests/modules/guitar/string_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRate = 44100;
// A keyboard's wheel ramp: 15 ms.
constexpr int kGlideFrames = kRate * 15 / 1000;
constexpr int kGlideAt = 4000;

using Creator = ModuleRecord* (*)(const char*);

struct Variant {
  const char* what;
  Creator create;
};
constexpr Variant kAcoustic{"acoustic", create_guitar_string};
constexpr Variant kScript{"script", create_guitar_string_tx3};
constexpr Variant kElectric{"electric", create_electric_guitar_string};

// Flat body peaks, little coupling and a bright loss: one clear fundamental to measure.
void prepare(RecordRig& rig, const Variant& v) {
  if (v.create == create_guitar_string) {
    rig.setPhysical(kStringFirstBodyId, 1.0f);
    rig.setPhysical(kStringFirstBodyId + 1, 1.0f);
  }
  if (v.create != create_electric_guitar_string) {
    rig.setPhysical(kStringGammaS1Id, 0.05f);
    rig.setPhysical(kStringGammaS2Id, 0.05f);
  }
  rig.setPhysical(kStringModeCouplingId, 0.01f);
  rig.setPhysical(kStringPlectrumTypeId, 1.0f);
}

double fundamental_hz(const std::vector<float>& out, int begin, double near) {
  const std::vector<SpectralPeak> peaks = spectral_peaks(slice(out, begin, begin + kRate / 2), kRate, 16);
  const SpectralPeak* peak = nearest_peak(peaks, near);
  return peak ? peak->frequency : 0.0;
}

double hz_of(double semitones) { return kOpenPitchHz * std::pow(2.0, semitones / 12.0); }

struct GlideCase {
  Variant variant;
  int open;          // semitones from 261.625 Hz
  float from, to;    // fret pitch in semitones above the open string
};

// The fret input ramps from one pitch to another while the string rings; the note ends within
// 5 cents of the same fret pressed directly, whether the ramp is wider than the finger's switch
// step (so it moves part of the way at once) or narrower (so it never starts a switch by itself).
TEST(GuitarStringLeftHand, AGlidedFretPitchEndsWhereItSettled) {
  const GlideCase cases[] = {
      {kElectric, -8, 0.0f, 2.0f},  {kElectric, 9, 2.0f, 0.0f},  {kElectric, -20, 5.0f, 5.4f},
      {kAcoustic, -8, 0.0f, 0.8f},  {kAcoustic, 4, 2.0f, 1.0f},  {kScript, -8, 0.0f, 0.9f},
      {kScript, 2, 0.0f, 2.0f},
  };
  for (const GlideCase& c : cases) {
    const auto fret_at = [&](float semitones) { return (c.open + semitones) / 12.0f; };
    RecordRig glided(c.variant.create(string_creation(c.open).c_str()));
    prepare(glided, c.variant);
    const std::vector<float> out =
        play_string(glided, fret_at(c.from), 2 * kRate, 1000, 1, [&](int frame, int i) {
          const float done = std::clamp((frame - kGlideAt) / float(kGlideFrames), 0.0f, 1.0f);
          glided.input(kFretPitch)[i] = fret_at(c.from + (c.to - c.from) * done);
        });
    RecordRig pressed(c.variant.create(string_creation(c.open).c_str()));
    prepare(pressed, c.variant);
    const std::vector<float> direct = play_string(pressed, fret_at(c.to), 2 * kRate);
    const int settled = kGlideAt + kGlideFrames + kRate / 10;
    const double expected = hz_of(c.open + c.to);
    const double reached = fundamental_hz(out, settled, expected);
    const double target = fundamental_hz(direct, settled, expected);
    EXPECT_NEAR(cents_between(reached, target), 0.0, 5.0)
        << c.variant.what << " " << c.open << ": " << c.from << " to " << c.to;
    EXPECT_TRUE(all_finite(out));
  }
}

// The first frame from `from` on where the output leaves its resting level.
int onset(const std::vector<float>& out, int from) {
  for (int i = from; i < static_cast<int>(out.size()); ++i)
    if (std::fabs(out[i] - out[from]) > 1e-4f) return i;
  return from;
}

std::vector<double> widened(const std::vector<float>& s, int begin, int frames) {
  return std::vector<double>(s.begin() + begin, s.begin() + begin + frames);
}

// A voice after a reset: the first frames carry no note (gate shut, fret 0), then the note opens
// the gate, sets its fret and plucks, while the string still switches from its reset position.
// The same note struck again after a release is the reference: the first note has its level, its
// pitch and, from its onset on, its waveform (a stale fret or a muting finger at the pluck leaves
// the first 10 ms at another pitch, which the waveform shows even where the level hides it).
TEST(GuitarStringLeftHand, TheFirstNoteAfterAResetSoundsAsTheNextStrike) {
  constexpr int kFirst = 128, kRelease = 30000, kSecond = 40000, kHeard = 12000;
  for (const Variant& v : {kAcoustic, kScript, kElectric}) {
    for (int open : {0, -8}) {
      RecordRig rig(v.create(string_creation(open).c_str()));
      prepare(rig, v);
      const float fret = (open + 1) / 12.0f;
      const std::vector<float> out =
          play_string(rig, fret, kSecond + kRate, 1 << 30, 1, [&](int frame, int i) {
            const bool first = frame >= kFirst && frame < kRelease;
            rig.input(kLeftHandGate)[i] = first || frame >= kSecond ? 1.0f : 0.0f;
            rig.input(kFretPitch)[i] = frame < kFirst ? 0.0f : fret;
            const bool struck = (frame >= kFirst && frame < kFirst + 200) ||
                                (frame >= kSecond && frame < kSecond + 200);
            rig.input(kPluckTrigger)[i] = struck ? 1.0f : 0.0f;
          });
      const std::string at = std::string(v.what) + " " + std::to_string(open);
      const double first = rms(out, kFirst, kFirst + kHeard);
      const double again = rms(out, kSecond, kSecond + kHeard);
      EXPECT_NEAR(20.0 * std::log10(first / again), 0.0, 1.0) << at;
      const double hz = hz_of(open + 1);
      EXPECT_NEAR(cents_between(fundamental_hz(out, kFirst + 2205, hz),
                                fundamental_hz(out, kSecond + 2205, hz)),
                  0.0, 5.0)
          << at;
      const int a = onset(out, kFirst), b = onset(out, kSecond);
      EXPECT_GT(correlation(widened(out, a, 4096), widened(out, b, 4096)), 0.995) << at;
    }
  }
}

}  // namespace

namespace {

// Each variant across its range of open strings and frets, at the three common rates: the
// fundamental within a few cents of the fret pitch, alike at every rate (the script string's
// fixed body peaks, which no parameter flattens, pull some notes up to 19 cents sharp).
TEST(GuitarStringPitch, InTuneAcrossTheRangeAtCommonRates) {
  const struct {
    Variant variant;
    double cents;
  } variants[] = {{kAcoustic, 3.0}, {kScript, 20.0}, {kElectric, 3.0}};
  for (const auto& [variant, cents] : variants)
    for (int rate : {44100, 48000, 96000})
      for (int open : {-20, -10, -1, 4})
        for (int fret : {0, 7, 12}) {
          RecordRig rig(variant.create(string_creation(open, rate).c_str()));
          prepare(rig, variant);
          const float pitch = (open + fret) / 12.0f;
          const std::vector<float> out = play_string(rig, pitch, rate, rate / 40);
          const double hz = hz_of(open + fret);
          const std::vector<float> ringing = slice(out, rate / 10, rate);
          EXPECT_NEAR(cents_of_peak_near(ringing, rate, hz), 0.0, cents)
              << variant.what << " at " << rate << " Hz: " << open << " + " << fret;
        }
}

}  // namespace
