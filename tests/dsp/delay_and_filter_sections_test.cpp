// The resonant pole pair and the gliding coefficient sets: the pair's stability however it is
// set, and the sets' rest, glide and jump.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/pole_pair.h"
#include "dsp/ramped_filter.h"

namespace {

TEST(PolePair, EveryAngleAndDampingKeepsThePolesInsideTheUnitCircle) {
  for (float w : {-5.0f, 0.0f, 0.001f, 1.0f, 3.0f, 100.0f, 1e30f, std::nanf("")}) {
    for (float d : {-1.0f, 0.0f, 0.0001f, 0.5f, 1.0f, 7.0f, std::nanf("")}) {
      for (const PolePair& k : {lowpass_pole_pair(w, d), bandpass_pole_pair(w, d)}) {
        ASSERT_TRUE(std::isfinite(k.gain) && std::isfinite(k.a1) && std::isfinite(k.a2)) << w << ' ' << d;
        // A pair z^2 + a1 z + a2 is stable when |a2| < 1 and |a1| < 1 + a2 (or at rest on 1).
        EXPECT_LE(std::fabs(k.a2), 1.0f) << w << ' ' << d;
        EXPECT_LE(std::fabs(k.a1), 1.0f + k.a2 + 1e-6f) << w << ' ' << d;
      }
    }
  }
  // The low-pass has unity gain at 0 Hz.
  const PolePair k = lowpass_pole_pair(0.3f, 0.2f);
  EXPECT_NEAR(k.gain / (1 + k.a1 + k.a2), 1.0f, 1e-6f);
}

// An angle whose square is lost against 2 in single precision (a cutoff modulated tens of octaves
// down) once designed a double pole on z = 1 (a1 = -2, a2 = 1); the pair is held strictly inside,
// the low-pass keeps unity gain at 0 Hz, and a design that lay inside keeps its coefficients.
TEST(PolePair, AnglesTooLowForFloatsStayStrictlyInside) {
  for (float w : {0.0f, 1e-12f, 1e-9f, 1e-6f, 1e-4f}) {
    for (float d : {0.0001f, 0.5f, 1.0f}) {
      for (const PolePair& k : {lowpass_pole_pair(w, d), bandpass_pole_pair(w, d)}) {
        EXPECT_LT(k.a2, 1.0f) << w << ' ' << d;
        EXPECT_GT(1 + static_cast<double>(k.a1) + k.a2, 0.0) << w << ' ' << d;
      }
      const PolePair low = lowpass_pole_pair(w, d);
      EXPECT_EQ(low.gain, 1 + low.a1 + low.a2) << w << ' ' << d;
    }
  }
  const float w = 0.3f, d = 0.0001f;
  const float decay = std::exp(-d * w);
  const PolePair k = lowpass_pole_pair(w, d);
  EXPECT_EQ(k.a1, -2 * decay * std::cos(w * std::sqrt(1 - d * d)));
  EXPECT_EQ(k.a2, std::exp(-2 * d * w));
}

TEST(RampedFilterCoefficients, RestGlideAndJump) {
  RampedFilterCoefficients k;
  EXPECT_EQ(k[RampedFilterCoefficients::kA0], 0.1f);
  EXPECT_EQ(k.gain(), 1.0f);
  EXPECT_EQ(k[RampedFilterCoefficients::kB0], 0.0f);
  k.setTargets({1, 2, 3, 1, 0.5f, 0.25f}, 2);
  for (int i = 0; i < 29; ++i) k.advance();
  EXPECT_LT(k[RampedFilterCoefficients::kB0], 1.0f);
  k.advance();
  EXPECT_EQ(k[RampedFilterCoefficients::kB0], 1.0f);
  EXPECT_EQ(k[RampedFilterCoefficients::kA2], 0.25f);
  EXPECT_EQ(k.gain(), 2.0f);
  k.advance();  // at rest: nothing moves
  EXPECT_EQ(k[RampedFilterCoefficients::kB2], 3.0f);
  k.setTargets({4, 0, 0, 2, 0, 0});
  k.jump();
  EXPECT_EQ(k[RampedFilterCoefficients::kB0], 4.0f);
  EXPECT_EQ(k.gain(), 2.0f);  // the gain stays where it headed
  EXPECT_FLOAT_EQ(k.section(1, 0, 0, 0, 0), 2.0f);
}

}  // namespace
