// The two-pole retune: the same coefficients change nothing, a ringing keeps its amplitude across
// a pitch step, and no switching between stable pairs (resonant, near critical damping, real
// poles) lets the memory grow, where the memory left as it stands runs away.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "dsp/two_pole_retune.h"

namespace {

struct TwoPole {
  double a1, a2;
};

// A resonance at angle w (radians per sample) and pole radius r.
TwoPole resonance(double w, double r) { return {-2 * r * std::cos(w), r * r}; }

struct Memory {
  float y1 = 0, y2 = 0;
  float step(const TwoPole& p) {
    const float y = static_cast<float>(-p.a1 * y1 - p.a2 * y2);
    y2 = y1;
    y1 = y;
    return y;
  }
};

enum class Carry { kKept, kNeverLouder, kHeld };

void carry(Carry how, Memory& m, const TwoPole& from, const TwoPole& to) {
  if (how == Carry::kNeverLouder) retune_two_pole(m.y1, m.y2, from.a1, from.a2, to.a1, to.a2);
  if (how == Carry::kHeld) hold_two_pole_amplitude(m.y1, m.y2, from.a1, from.a2, to.a1, to.a2);
}

// The largest value over `frames` of a unit ringing switched between pairs every `every` frames.
double switched_peak(Carry how, const TwoPole* pairs, int count, int every, int frames,
                     uint32_t seed) {
  std::mt19937 random(seed);
  Memory m;
  m.y1 = 1;
  int current = 0;
  double peak = 0;
  for (int n = 0; n < frames; ++n) {
    if (n % every == 0) {
      const int next = static_cast<int>(random() % count);
      carry(how, m, pairs[current], pairs[next]);
      current = next;
    }
    peak = std::fmax(peak, std::fabs(m.step(pairs[current])));
  }
  return peak;
}

TEST(TwoPoleRetune, TheSameCoefficientsLeaveTheMemoryAsItIs) {
  const TwoPole p = resonance(0.3, 0.999);
  for (Carry how : {Carry::kNeverLouder, Carry::kHeld}) {
    Memory m;
    m.y1 = 0.37f;
    m.y2 = -0.81f;
    carry(how, m, p, p);
    EXPECT_EQ(m.y1, 0.37f);
    EXPECT_EQ(m.y2, -0.81f);
  }
}

TEST(TwoPoleRetune, HeldRingingKeepsItsAmplitudeAcrossAPitchStep) {
  const TwoPole low = resonance(0.01, 1), high = resonance(0.4, 1);
  Memory m;
  m.y1 = 1;
  double before = 0, after = 0;
  for (int n = 0; n < 1000; ++n) before = std::fmax(before, std::fabs(m.step(low)));
  hold_two_pole_amplitude(m.y1, m.y2, low.a1, low.a2, high.a1, high.a2);
  for (int n = 0; n < 1000; ++n) after = std::fmax(after, std::fabs(m.step(high)));
  EXPECT_NEAR(after, before, 1e-3 * before);
}

// Resonances low and high, a pair near critical damping and two with real poles, one of them
// with poles of both signs; each is stable on its own.
const TwoPole kPairs[] = {resonance(0.001, 0.99999), resonance(2.5, 0.9999), {-1.9996, 0.9996},
                          {-1.5, 0.56}, {-0.2, -0.8}};

TEST(TwoPoleRetune, NoSwitchingBetweenStablePairsLetsTheMemoryGrow) {
  for (int every : {1, 3, 22}) {
    EXPECT_GT(switched_peak(Carry::kKept, kPairs, 2, every, 20000, 1), 1e6) << every;
    for (Carry how : {Carry::kNeverLouder, Carry::kHeld}) {
      for (uint32_t seed : {1u, 2u, 3u}) {
        EXPECT_LT(switched_peak(how, kPairs, 2, every, 20000, seed), 2e3) << every;
        EXPECT_LT(switched_peak(how, kPairs, 5, every, 20000, seed), 2e3) << every;
      }
    }
  }
}

}  // namespace
