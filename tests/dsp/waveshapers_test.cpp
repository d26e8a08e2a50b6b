// The waveshapers: each curve's knees, limits and continuity, the fourfold designs as linear
// filters (where a constant settles, where an impulse lands), in-place blocks, reset, identity.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/waveshapers.h"

namespace {

// The block goes through in one process call with separate output. The shaper keeps its filter
// memory afterwards, so a second call continues from the first unless reset comes between.
std::vector<float> shape(Waveshaper& w, std::vector<float> in) {
  std::vector<float> out(in.size());
  w.process(in.data(), out.data(), static_cast<unsigned>(in.size()));
  return out;
}

// The limits are approached, never passed (in single precision a far input may round onto one).
TEST(WaveshaperCurves, Asym2MeetsTheLineAtItsKneesAndApproachesItsLimits) {
  for (int order : {1, 3, 5, 7}) {
    // The arguments are lower knee, lower limit and order, then the same for the upper side.
    const Asym2Curve c{-0.5f, -0.9f, order, 0.3f, 0.8f, order};
    EXPECT_EQ(c(-0.5f), -0.5f);
    EXPECT_EQ(c(0.3f), 0.3f);
    const float e = 1e-3f;
    // One-sided slopes just outside each knee: 1 there means the curve leaves the line y = x
    // without a corner. The tolerance covers the bend within the step, about 2.5e-3 at the lower
    // knee for order 1.
    EXPECT_NEAR((c(-0.5f) - c(-0.5f - e)) / e, 1, 5e-3) << order;
    EXPECT_NEAR((c(0.3f + e) - c(0.3f)) / e, 1, 5e-3) << order;
    float previous = c(0.3f);
    for (float x = 0.4f; x < 1e4f; x *= 1.5f) {
      const float y = c(x);
      EXPECT_GE(y, previous) << order;
      EXPECT_LE(y, 0.8f) << order;
      previous = y;
    }
    EXPECT_GE(c(-1e4f), -0.9f);
    EXPECT_LT(c(-1e4f), -0.85f);
    EXPECT_GT(c(1e4f), 0.75f);
  }
  // Order 1 is the hyperbola lL + (kL - lL)^2 / (2 kL - lL - x).
  const Asym2Curve one{-0.5f, -0.9f, 1, 0.3f, 0.8f, 1};
  // At x = -2 the divisor is 1.9, so the value is -0.9 + 0.0842 = -0.8158.
  EXPECT_NEAR(one(-2), -0.9f + 0.16f / (-1 + 0.9f + 2), 1e-6);
  // Asym1 is Asym2 of order 3.
  const Asym1Curve asym1(-0.5f, -0.9f, 0.3f, 0.8f);
  const Asym2Curve three{-0.5f, -0.9f, 3, 0.3f, 0.8f, 3};
  // The points lie below, between and above the knees, and the match must be exact.
  for (float x : {-3.0f, -0.7f, 0.0f, 0.5f, 2.0f}) EXPECT_EQ(asym1(x), three(x));
}

TEST(WaveshaperCurves, Asym3ClipsSoftlyOnPlusMinusOne) {
  const Asym3Curve c{7, 1};
  EXPECT_EQ(c(0), 0.0f);
  EXPECT_EQ(c(-1), -7.0f / 8);
  EXPECT_EQ(c(1), 0.5f);
  // Past -1 and 1 the end values are held, -7/8 and 1/2 for the parameters 7 and 1.
  for (float x : {-1.5f, -40.0f}) EXPECT_EQ(c(x), -0.875f);
  for (float x : {1.01f, 40.0f}) EXPECT_EQ(c(x), 0.5f);
  const float e = 1e-3f;
  EXPECT_NEAR((c(e) - c(-e)) / (2 * e), 1, 1e-3);
  // The slope falls to 0 at both ends, so the held part joins without a corner.
  EXPECT_NEAR((c(1) - c(1 - e)) / e, 0, 2e-3);
  EXPECT_NEAR((c(-1 + e) - c(-1)) / e, 0, 1e-2);
}

struct Design {
  const char* name;
  std::unique_ptr<Waveshaper> (*make)();
  double constant, centre;
};

// Knees at 30 either side lie far beyond the test inputs of 1, so the curve passes them unchanged
// and only the resampling filters show in the output.
template <class O>
std::unique_ptr<Waveshaper> linear_shaper() {
  return std::make_unique<Asym1Waveshaper<O, 4>>(-30.0f, -40.0f, 30.0f, 40.0f);
}

std::vector<Design> designs() {
  return {{"4x", linear_shaper<Oversampler4x>, 1.0, 5.75},
          {"better 4x", linear_shaper<BetterOversampler4x>, 1.00028, 5.8},
          {"Tirrow 4x", linear_shaper<TirrowOversampler4x>, 1.0102, 6.0}};
}

// Between the knees a fourfold shaper is a linear filter: its gain at 0 Hz and its delay.
TEST(Oversamplers, SettleOnAConstantAndCentreAnImpulseWhereTheirTablesPutThem) {
  for (const Design& d : designs()) {
    std::unique_ptr<Waveshaper> w = d.make();
    const std::vector<float> settled = shape(*w, std::vector<float>(64, 1.0f));
    EXPECT_NEAR(settled.back(), d.constant, 5e-5) << d.name;
    // Without the reset, the tail of the constant would add to the impulse response.
    w->reset();
    std::vector<float> in(64, 0.0f);
    in[0] = 1;
    const std::vector<float> h = shape(*w, in);
    // moment / sum is the centroid of the response in samples, independent of gain: equal values
    // at 5 and 6 would give 5.5.
    double sum = 0, moment = 0;
    int peak = 0;
    for (int n = 0; n < 64; ++n) {
      sum += h[n];
      moment += n * h[n];
      if (std::fabs(h[n]) > std::fabs(h[peak])) peak = n;
    }
    EXPECT_NEAR(moment / sum, d.centre, 0.06) << d.name;
    EXPECT_EQ(peak, 6) << d.name;
  }
}

template <class Shaper>
void expect_fresh_after_reset_and_in_place() {
  std::vector<float> in(300);
  // The sine reaches 3 on both sides, well past the knees at -0.4 and 0.2, so the curved parts are
  // used too.
  for (int n = 0; n < 300; ++n) in[n] = 3 * static_cast<float>(std::sin(0.07 * n));
  Shaper fresh(-0.4f, -0.9f, 5, 0.2f, 0.7f, 7), used(-0.4f, -0.9f, 5, 0.2f, 0.7f, 7);
  const std::vector<float> expected = shape(fresh, in);
  shape(used, std::vector<float>(77, 0.9f));
  used.reset();
  std::vector<float> inPlace = in;
  // Input and output are the same memory, so a sample must be read before it is overwritten. The
  // split at 150 also requires the filter memory to carry over, since the result must equal one
  // block of 300 exactly.
  used.process(inPlace.data(), inPlace.data(), 150);
  used.process(inPlace.data() + 150, inPlace.data() + 150, 150);
  EXPECT_EQ(inPlace, expected);
}

TEST(Oversamplers, InPlaceBlocksAndResetGiveWhatAFreshShaperGives) {
  expect_fresh_after_reset_and_in_place<Asym2Waveshaper<Oversampler4x, 4>>();
  expect_fresh_after_reset_and_in_place<Asym2Waveshaper<BetterOversampler4x, 4>>();
  expect_fresh_after_reset_and_in_place<Asym2Waveshaper<TirrowOversampler4x, 4>>();
}

TEST(Oversamplers, OneTimesIsTheCurveItself) {
  Asym3Waveshaper<Oversampler1x, 1> w(5, 1);
  const Asym3Curve c{5, 1};
  const std::vector<float> in = {-2, -1, -0.3f, 0, 0.6f, 1, 3};
  // With no oversampling there is no filter and no delay: output i belongs to input i.
  const std::vector<float> out = shape(w, in);
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], c(in[i]));
}

TEST(Oversamplers, IdentityCopies) {
  IdentityWaveshaper w;
  const std::vector<float> in = {1, -2, 3.5f};
  w.reset();
  EXPECT_EQ(shape(w, in), in);
}

}  // namespace
