// Jury's test on cubics built from known poles: inside, on and outside the unit circle, a cluster
// near 1 and a complex pair; mode designs inside the unit circle, and a mode's peak gain.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "dsp/constants.h"
#include "dsp/modal_mode.h"
#include "dsp/pole_radius.h"

namespace {

struct Cubic {
  const char* what;
  std::complex<double> pair;  // a pole and its conjugate (a real pole twice when real)
  double real;
  bool inside;
};

TEST(PoleRadius, CubicPolesInsideTheUnitCircle) {
  const Cubic cases[] = {{"three small real poles", {0.5, 0}, -0.3, true},
                         {"a cluster just inside 1", {0.9995, 0}, 0.9999, true},
                         {"a real pole on 1", {0.5, 0}, 1.0, false},
                         {"a real pole past -1", {0.2, 0}, -1.0162, false},
                         {"a complex pair at radius 0.99", std::polar(0.99, 0.3), 0.1, true},
                         {"a complex pair at radius 1.001", std::polar(1.001, 2.0), 0.1, false}};
  for (const Cubic& c : cases) {
    // (z^2 - 2 Re p z + |p|^2)(z - r)
    const double s = 2 * c.pair.real(), p = std::norm(c.pair), r = c.real;
    const double a1 = -s - r, a2 = p + s * r, a3 = -p * r;
    EXPECT_EQ(cubic_poles_inside(a1, a2, a3), c.inside) << c.what;
  }
}

// A mode's single-precision design at an angle too low for floats once left a pole on z = 1
// (1 + a1 + a2 = 0); the held pair is strictly inside, and a design that was inside, or an
// overdamped one with a pole near -1, keeps its exact coefficients.
TEST(PoleRadius, ModeDesignsStayInsideTheUnitCircle) {
  const auto inside = [](const ModeFilter& f) {
    return f.a2 < 1 && 1 + static_cast<double>(f.a1) + f.a2 > 0 &&
           1 - static_cast<double>(f.a1) + f.a2 > 0;
  };
  for (float w : {1e-6f, 1e-5f, 1e-4f, 3e-4f})
    for (float damping : {1e-8f, 1.9e-6f, 1.5e-5f}) {
      const ModeFilter f = bilinear_mode(w, damping, 1);
      EXPECT_TRUE(inside(f)) << w << " " << damping << ": " << f.a1 << " " << f.a2;
    }
  for (float w : {0.01f, 0.3f, 2.5f}) {
    const ModeFilter f = bilinear_mode(w, 1e-4f, 1);
    float a1 = f.a1, a2 = f.a2;
    hold_pair_inside(a1, a2);
    EXPECT_EQ(a1, f.a1);
    EXPECT_EQ(a2, f.a2);
  }
  // An overdamped pair: left as designed, and the design returns.
  const ModeFilter heavy = bilinear_mode(1e-4f, 1e30f, 1);
  float a1 = heavy.a1, a2 = heavy.a2;
  hold_pair_inside(a1, a2);
  EXPECT_EQ(a2, heavy.a2);
}

// A mode rings at its own angle however heavily it is damped: a low C (MIDI 36, 65.4 Hz) at
// 96 kHz under a struck body's default damping (40 per second) rang 8 cents flat.
TEST(PoleRadius, AModeRingsAtItsAngleUnderItsDamping) {
  const struct {
    double hz, rate, perSecond;
  } rows[] = {{65.4, 96000, 40}, {65.4, 44100, 40}, {261.6, 48000, 40}, {2093, 44100, 200},
              {65.4, 44100, 0.5}};
  for (const auto& r : rows) {
    const float w = static_cast<float>(2 * kPi * r.hz / r.rate);
    const ModeFilter f = bilinear_mode(w, static_cast<float>(r.perSecond / r.rate), 1);
    const double angle = std::acos(-f.a1 / (2 * std::sqrt(static_cast<double>(f.a2))));
    EXPECT_NEAR(1200 * std::log2(angle / w), 0, 3) << r.hz << " Hz at " << r.rate;
  }
}

// A mode's response at an angle, in double.
double mode_response(const ModeFilter& f, double angle) {
  const std::complex<double> z2 = std::polar(1.0, -2 * angle), z1 = std::polar(1.0, -angle);
  return std::abs(static_cast<double>(f.b) * (1.0 - z2) /
                  (1.0 + static_cast<double>(f.a1) * z1 + static_cast<double>(f.a2) * z2));
}

// The friction a bowed body may feed back is held by its modes' peaks: no angle passes the peak,
// and the resonance reaches it, for light, heavy and overdamped designs at low and high angles.
TEST(PoleRadius, AModesPeakGainIsItsLargestResponse) {
  for (float w : {0.001f, 0.3f, 2.5f})
    for (float damping : {1e-6f, 1e-2f, 3.0f}) {
      const ModeFilter f = bilinear_mode(w, damping, 0.5f);
      const double peak = mode_peak_gain(f.b, f.a2);
      for (int k = 1; k < 2000; ++k)
        EXPECT_LE(mode_response(f, kPi * k / 2000), peak * (1 + 1e-6)) << w << " " << damping;
      // cos = -a1 / (1 + a2), taken from 1 - cos so that low angles keep their digits.
      const double a1 = f.a1, a2 = f.a2;
      const double resonance = 2 * std::asin(std::sqrt((1 + a1 + a2) / (2 * (1 + a2))));
      EXPECT_NEAR(mode_response(f, resonance), peak, 1e-4 * peak) << w << " " << damping;
    }
  EXPECT_EQ(mode_peak_gain(0, 1), 0);
  EXPECT_EQ(mode_peak_gain(1e-3f, 1), INFINITY);
}

}  // namespace
