// The gliding section: its designs at and beyond their angle limits, the glide's exact length,
// a redesign to the same values, the first-order form, and silence after a snap.
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/constants.h"
#include "dsp/ramped_biquad.h"

namespace {

constexpr float kRate = 48000;

// Reads the coefficients in use, not the targets they head for, so a test sees a glide in
// progress. The braces fill the design by position: b0, b1, b2, a0, a1, a2, the order of the
// literal designs below too.
BiquadDesign<float> current(const RampedBiquad& s) {
  using R = RampedBiquad;
  return {s.coefficient(R::kB0).current, s.coefficient(R::kB1).current,
          s.coefficient(R::kB2).current, s.coefficient(R::kA0).current,
          s.coefficient(R::kA1).current, s.coefficient(R::kA2).current};
}

// Compares without a tolerance, so an expected value must be worked out in float with the same
// rounding as the section's. A mismatch does not stop the later coefficients from being checked.
void expect_same(const BiquadDesign<float>& a, const BiquadDesign<float>& b, const char* what) {
  EXPECT_EQ(a.b0, b.b0) << what;
  EXPECT_EQ(a.b1, b.b1) << what;
  EXPECT_EQ(a.b2, b.b2) << what;
  EXPECT_EQ(a.a0, b.a0) << what;
  EXPECT_EQ(a.a1, b.a1) << what;
  EXPECT_EQ(a.a2, b.a2) << what;
}

// The true makes the design take effect at once; with false the section would glide and current()
// would still read the old coefficients.
RampedBiquad low_pass(float frequency, float q) {
  RampedBiquad s;
  s.init(kRate);
  s.setLowPass(frequency, q, true);
  return s;
}

// Steady-state gain of a sine at `frequency` through the section.
double gain_at(RampedBiquad s, float frequency) {
  // 0.1 s lets the transient die, then exactly 1 s is measured. A whole-hertz sine fits whole
  // cycles into that second, so the two energy sums do not depend on its phase.
  constexpr int kSettle = 4800, kMeasure = 48000;
  double in = 0, out = 0;
  for (int n = 0; n < kSettle + kMeasure; ++n) {
    const float x = static_cast<float>(std::sin(2 * kPi * frequency * n / kRate));
    const float y = s.step(x);
    if (n >= kSettle) in += x * x, out += y * y;
  }
  return std::sqrt(out / in);
}

TEST(RampedBiquadDesign, HoldsTheLowPassAngleBetweenItsLimits) {
  const float q = 2;
  // At 0.45 of the rate the angle is 0.9 pi, with sine 0.309017 and cosine -0.9510565. So b1 = 1 -
  // cos = 1.9510565, b0 and b2 are half of that, and a1 = -2 cos = 1.902113.
  const float alphaHigh = 0.30901703f / (2 * q);
  const BiquadDesign<float> highest = {0.97552824f, 1.9510565f, 0.97552824f,
                                       1 + alphaHigh, 1.902113f, 1 - alphaHigh};
  expect_same(current(low_pass(0.46f * kRate, q)), highest, "above 0.45 of the rate");
  expect_same(current(low_pass(0.49f * kRate, q)), highest, "near half the rate");
  // This is 2 pi times 0.0003. At 48 kHz the limit lies at 14.4 Hz, so both 9.6 Hz and 0.001 Hz
  // must give this one design.
  const float wLow = 0.0018849556816844624f;
  // Cosine and sine are taken in double and then rounded to float; float functions could differ in
  // the last place and break the exact comparison.
  const float c = static_cast<float>(std::cos(static_cast<double>(wLow)));
  const float alphaLow = static_cast<float>(std::sin(static_cast<double>(wLow))) / (2 * q);
  expect_same(current(low_pass(0.0002f * kRate, q)), cookbook_lowpass(c, alphaLow),
              "below 0.0003 of the rate");
  expect_same(current(low_pass(1e-3f, q)), cookbook_lowpass(c, alphaLow), "near 0 Hz");
}

TEST(RampedBiquadDesign, TakesAQAbove100As100) {
  expect_same(current(low_pass(1000, 5000)), current(low_pass(1000, 100)), "Q 5000");
  // Guards against a limit set too low: a0 = 1 + sin / (2 Q), so Q 50 must still give a larger a0
  // than Q 100.
  EXPECT_NE(current(low_pass(1000, 50)).a0, current(low_pass(1000, 100)).a0);
}

TEST(RampedBiquadDesign, LowPassFiltersAsDesigned) {
  EXPECT_NEAR(gain_at(low_pass(1000, 0.7071f), 20), 1, 1e-3);
  EXPECT_NEAR(gain_at(low_pass(1000, 0.7071f), 1000), std::sqrt(0.5), 5e-3);
  // At its own frequency the low-pass has a gain of Q, hence 0.7071 above and 4 here.
  EXPECT_NEAR(gain_at(low_pass(1000, 4), 1000), 4, 0.05);
  EXPECT_LT(gain_at(low_pass(1000, 0.7071f), 10000), 0.011);
}

// y = (x - x1 - (k - 1) y1) / (1 + k), k = pi f / rate: gain 0 at 0 Hz, 1/sqrt 2 near f.
TEST(RampedBiquadDesign, FirstOrderHighPassIsTheOnePoleHighPass) {
  RampedBiquad s;
  s.init(kRate);
  // Starts from a second-order design, so the zeros expected in b2 and a2 prove that the
  // first-order design overwrites them.
  s.setLowPass(3000, 1, true);
  s.setFirstOrderHighPass(20, true);
  // k is about 0.001309. The factors keep this order because the comparison is exact and another
  // order may round differently.
  const float k = 20 * kTwoPiF / kRate * 0.5f;
  expect_same(current(s), {1, -1, 0, 1 + k, k - 1, 0}, "20 Hz");
  EXPECT_NEAR(gain_at(s, 20), std::sqrt(0.5), 0.01);
  EXPECT_NEAR(gain_at(s, 5000), 1, 1e-3);
  float last = 1;
  // gain_at works on a copy, so s still has an empty history here. The pole lies at (1 - k) / (1 +
  // k), about 0.9974, and 48000 steps shrink the response far below the bound.
  for (int n = 0; n < 48000; ++n) last = s.stepFirstOrder(1);
  EXPECT_LT(std::fabs(last), 1e-3f) << "a constant input dies away";
}

TEST(RampedBiquadDesign, FirstOrderFormRunsAsTheFullStep) {
  RampedBiquad full, first;
  for (RampedBiquad* s : {&full, &first}) {
    s->init(kRate);
    s->setFirstOrderHighPass(150, true);
    // The second design is asked for without a jump, so the two forms are also compared while
    // their coefficients move. With b2 and a2 at 0, the terms the short form lacks add nothing.
    s->setFirstOrderHighPass(900, false);
  }
  for (int n = 0; n < 200; ++n) {
    const float x = static_cast<float>(std::sin(0.05 * n));
    EXPECT_EQ(full.step(x), first.stepFirstOrder(x)) << n;
  }
}

TEST(RampedBiquadGlide, ReachesTheNewDesignExactlyAfterItsLength) {
  RampedBiquad s = low_pass(500, 1);
  const BiquadDesign<float> from = current(s);
  s.setLowPass(4000, 3, false);
  // The expected end comes from a section that jumped to the same design, so gliding and jumping
  // must agree to the last bit.
  const BiquadDesign<float> to = current(low_pass(4000, 3));
  for (int n = 1; n < RampedBiquad::kRampLength; ++n) {
    // A step advances the coefficients even when the input is 0.
    s.step(0);
    const float b0 = current(s).b0;
    EXPECT_NE(b0, to.b0) << n;
    // Halfway values carry the rounding of the repeated additions, so they get a tolerance; the
    // end value below gets none.
    EXPECT_NEAR(b0, from.b0 + (to.b0 - from.b0) * n / RampedBiquad::kRampLength, 1e-6) << n;
  }
  s.step(0);
  expect_same(current(s), to, "after the glide");
  s.step(0);
  expect_same(current(s), to, "one step later");
}

TEST(RampedBiquadGlide, ASameDesignStartsNoGlide) {
  RampedBiquad redesigned = low_pass(700, 2), kept = low_pass(700, 2);
  // One sample of input fills both histories, so the comparison below also shows that a redesign
  // to the same values leaves the history alone.
  redesigned.step(0.5f);
  kept.step(0.5f);
  redesigned.setLowPass(700, 2, false);
  for (int i = 0; i < RampedBiquad::kCount; ++i)
    EXPECT_EQ(redesigned.coefficient(i).remaining, 0) << i;
  for (int n = 0; n < 100; ++n) {
    const float x = static_cast<float>(std::cos(0.3 * n));
    EXPECT_EQ(redesigned.step(x), kept.step(x)) << n;
  }
}

TEST(RampedBiquadGlide, SnapClearsTheHistory) {
  RampedBiquad s = low_pass(2000, 8);
  for (int n = 0; n < 50; ++n) s.step(n % 2 ? 1.0f : -1.0f);
  s.setLowPass(300, 1, false);
  // Snap must do both things: put the pending targets in use and zero the history. Left-over
  // history would ring on through the new filter with a silent input.
  s.snap();
  for (int n = 0; n < 100; ++n) EXPECT_LT(std::fabs(s.step(0)), 1e-20f) << n;
}

TEST(RampedBiquadGlide, RestsSilentBeforeItsFirstDesign) {
  RampedBiquad s;
  s.init(kRate);
  for (int n = 0; n < 10; ++n) EXPECT_EQ(s.step(1), 0.0f);
}


// Takes a plain function pointer, which a lambda converts to only when it captures nothing. The
// designs passed in give no jump flag, so snap puts their targets in use before the section is
// read.
RampedBiquad designed(void (*design)(RampedBiquad&)) {
  RampedBiquad s;
  s.init(kRate);
  design(s);
  s.snap();
  return s;
}

TEST(RampedBiquadDesign, HighAndBandPassUseTheFixedTopAngle) {
  // Q 400 is asked of the high-pass below but the expected alpha uses 100, so the limit holds
  // there as well. With cos = -0.9510565, b0 = (1 + cos) / 2 = 0.02447; the band-pass has b0 = sin
  // / 2 = 0.1545.
  const float alpha = 0.30901703f / (2 * 100);
  expect_same(current(designed([](RampedBiquad& s) { s.setHighPass(0.47f * kRate, 400); })),
              {0.02447176f, -0.04894352f, 0.02447176f, 1 + alpha, 1.902113f, 1 - alpha},
              "high-pass above 0.45 of the rate, Q 400");
  expect_same(current(designed([](RampedBiquad& s) { s.setBandPass(0.47f * kRate, 100); })),
              {0.15450852f, 0, -0.15450852f, 1 + alpha, 1.902113f, 1 - alpha},
              "band-pass above 0.45 of the rate");
}

// Sine gains at the band edges of each gain design: 6 dB is a gain of 1.9953.
TEST(RampedBiquadDesign, GainDesignsCutAndBoostWhereTheyShould) {
  // 10^(6/20) = 1.99526. The lambdas below repeat the number because they cannot capture g.
  const float g = 1.9952623f;
  struct Case {
    const char* what;
    void (*design)(RampedBiquad&);
    float frequency;
    double gain;
  };
  // Gains are linear factors, not decibels. The stop-band row follows from the second-order slope:
  // (20 / 2000)^2 = 1e-4.
  const Case cases[] = {
      {"peak at its centre", [](RampedBiquad& s) { s.setPeak(1000, 2, 1.9952623f); }, 1000, g},
      {"peak far off", [](RampedBiquad& s) { s.setPeak(1000, 2, 1.9952623f); }, 30, 1},
      {"low shelf below", [](RampedBiquad& s) { s.setLowShelf(500, 0.707f, 0.5f); }, 20, 0.5},
      {"low shelf above", [](RampedBiquad& s) { s.setLowShelf(500, 0.707f, 0.5f); }, 15000, 1},
      {"high shelf above", [](RampedBiquad& s) { s.setHighShelf(500, 0.707f, 4); }, 15000, 4},
      {"high shelf below", [](RampedBiquad& s) { s.setHighShelf(500, 0.707f, 4); }, 20, 1},
      {"first-order low shelf below",
       [](RampedBiquad& s) { s.setFirstOrderLowShelf(100, 10); }, 5, 10},
      {"first-order low shelf above",
       [](RampedBiquad& s) { s.setFirstOrderLowShelf(100, 10); }, 20000, 1},
      {"first-order high shelf above",
       [](RampedBiquad& s) { s.setFirstOrderHighShelf(3000, 0.1f); }, 23000, 0.1},
      {"first-order high shelf below",
       [](RampedBiquad& s) { s.setFirstOrderHighShelf(3000, 0.1f); }, 20, 1},
      {"band-pass peak is Q", [](RampedBiquad& s) { s.setBandPass(2000, 3); }, 2000, 3},
      {"high-pass pass band", [](RampedBiquad& s) { s.setHighPass(200, 0.7071f); }, 8000, 1},
      {"high-pass stop band", [](RampedBiquad& s) { s.setHighPass(2000, 0.7071f); }, 20, 1e-4},
  };
  for (const Case& c : cases) {
    // The fixed 1e-3 keeps the bound usable where the gain is nearly 0; for a gain of 10 the 3 %
    // part dominates and allows about 0.3.
    EXPECT_NEAR(gain_at(designed(c.design), c.frequency), c.gain, 0.03 * c.gain + 1e-3) << c.what;
  }
}

// Q is not limited in the gain designs; a peak at gain 1 is the identity, b = a.
TEST(RampedBiquadDesign, PeakTakesQUnlimited) {
  const auto peak = [](float q) {
    RampedBiquad s;
    s.init(kRate);
    s.setPeak(1000, q, 2);
    s.snap();
    return current(s);
  };
  EXPECT_NE(peak(400).a0, peak(100).a0);
  RampedBiquad flat;
  flat.init(kRate);
  flat.setPeak(1000, 3, 1);
  flat.snap();
  const BiquadDesign<float> d = current(flat);
  EXPECT_EQ(d.b0, d.a0);
  EXPECT_EQ(d.b2, d.a2);
}

TEST(RampedBiquadDesign, OnePoleLowPassIsHeldToSevenThousandHertz) {
  const auto at = [](float f) {
    RampedBiquad s;
    s.init(kRate);
    s.setFirstOrderLowPass(f);
    s.snap();
    return current(s);
  };
  expect_same(at(12000), at(7000), "12 kHz");
  // w is about 0.916, so the pole 1 - w stays at about 0.084. Unlimited, 12 kHz would give w =
  // 1.571 and a pole at -0.571.
  const float w = 7000 * kTwoPiF / kRate;
  expect_same(at(7000), {w, 0, 0, 1, w - 1, 0}, "7 kHz");
}

TEST(RampedBiquadGlide, OnlyTheChangedCoefficientGlides) {
  RampedBiquad s;
  s.init(kRate);
  s.setFirstOrderLowPass(1000);
  s.snap();
  s.setFirstOrderLowPass(1000);
  for (int i = 0; i < RampedBiquad::kCount; ++i) EXPECT_EQ(s.coefficient(i).remaining, 0) << i;
  // a1 is read back from the section so that it matches bit for bit; b0 is then the one value that
  // differs and the one ramp that starts.
  s.setFirstOrderTargets({0.25f, 0, 0, 1, current(s).a1, 0});
  EXPECT_EQ(s.coefficient(RampedBiquad::kB0).remaining, RampedBiquad::kRampLength);
  for (int i : {RampedBiquad::kB1, RampedBiquad::kA0, RampedBiquad::kA1})
    EXPECT_EQ(s.coefficient(i).remaining, 0) << i;
  // The first-order step must advance the ramps too, and land exactly on the target.
  for (int n = 0; n < RampedBiquad::kRampLength; ++n) s.stepFirstOrder(0);
  EXPECT_EQ(current(s).b0, 0.25f);
}

}  // namespace
