// The second-order sections: each design measured as a filter (gain at 0, at its corner and at
// half the rate), in every form that runs it, and the gliding form's glide.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/constants.h"
#include "dsp/ramped_biquad.h"

namespace {

constexpr double kCorner = 0.3;  // radians per sample
constexpr double kQ = 2;

// Steady-state gain of a section fed cos(angle n): the RMS of its last samples over the input's.
double gain_at(const std::function<double(double)>& run, double angle) {
  constexpr int kSettle = 4000, kMeasure = 8000;
  double sum = 0;
  for (int n = 0; n < kSettle + kMeasure; ++n) {
    const double y = run(std::cos(angle * n));
    if (n >= kSettle) sum += y * y;
  }
  const double inputMeanSquare = angle == 0 || angle == kPi ? 1.0 : 0.5;
  return std::sqrt(sum / kMeasure / inputMeanSquare);
}

struct Row {
  const char* name;
  BiquadDesign<double> design;
  double atZero, atCorner, atHalfRate;
};

std::vector<Row> rows() {
  const double c = std::cos(kCorner), s = std::sin(kCorner), alpha = s / (2 * kQ);
  const BiquadCoefficients<float> scaled = corner_scaled_lowpass(static_cast<float>(kCorner), 6);
  return {
      {"lowpass", cookbook_lowpass(c, alpha), 1, kQ, 0},
      {"highpass", cookbook_highpass(c, alpha), 0, kQ, 1},
      {"bandpass", cookbook_bandpass(c, s, alpha), 0, kQ, 0},
      // Q 0.5 and a pass band of 6 / (10 w) = 2.
      {"corner scaled lowpass",
       {scaled.b0, scaled.b1, scaled.b2, 1, scaled.a1, scaled.a2}, 2, 1, 0},
  };
}

BiquadDesign<float> as_float(const BiquadDesign<double>& d) {
  return {static_cast<float>(d.b0), static_cast<float>(d.b1), static_cast<float>(d.b2),
          static_cast<float>(d.a0), static_cast<float>(d.a1), static_cast<float>(d.a2)};
}

using Form = std::pair<const char*, std::function<double(double)>>;

// Every form of a design, as one run function each.
std::vector<Form> forms(const BiquadDesign<double>& d) {
  Biquad<double> direct;
  direct.set(normalized(d));
  Biquad<float> directFloat;
  directFloat.set(normalized(as_float(d)));
  FoldedBiquad<double> folded;
  folded.set(normalized(d));
  RampedBiquad ramped;
  ramped.init(1, as_float(d));
  return {
      {"direct form II", [=](double x) mutable { return direct.run(x); }},
      {"direct form II in float",
       [=](double x) mutable { return directFloat.run(static_cast<float>(x)); }},
      {"folded", [=](double x) mutable { return folded.run(x); }},
      {"ramped", [=](double x) mutable { return ramped.step(static_cast<float>(x)); }},
  };
}

TEST(Biquad, EveryDesignFiltersAsDesignedInEveryForm) {
  for (const Row& row : rows())
    for (const auto& [form, run] : forms(row.design)) {
      const double gains[] = {gain_at(run, 0), gain_at(run, kCorner), gain_at(run, kPi)};
      const double expected[] = {row.atZero, row.atCorner, row.atHalfRate};
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(gains[i], expected[i], 0.01 * kQ)
            << row.name << ", " << form << ", probe " << i;
    }
}

// From rest at one design, a retarget glides for `length` steps and then filters as the new one.
TEST(RampedBiquad, FiltersAsItsNewDesignOnceTheGlideIsOver) {
  const double c = std::cos(kCorner), alpha = std::sin(kCorner) / (2 * kQ);
  RampedBiquad section;
  section.init(1, as_float(cookbook_lowpass(c, alpha)));
  section.setTargets(as_float(cookbook_highpass(c, alpha)));
  for (int i = 0; i < RampedBiquad::kRampLength; ++i) section.step(0);
  const auto run = [&](double x) { return section.step(static_cast<float>(x)); };
  EXPECT_NEAR(gain_at(run, 0), 0, 1e-3);
  EXPECT_NEAR(gain_at(run, kPi), 1, 1e-3);
}

TEST(LimitedCosSin, HoldsTheAngleBetweenItsLimits) {
  struct Row { float w, angle; };
  const float highest = 0.9f * static_cast<float>(kPi);
  for (Row row : {Row{0.5f, 0.5f}, Row{1e-6f, 0.0018849557f}, Row{3.1f, highest}}) {
    const CosSin cs = limited_cos_sin(row.w);
    EXPECT_NEAR(cs.c, std::cos(row.angle), 1e-6) << row.w;
    EXPECT_NEAR(cs.s, std::sin(row.angle), 1e-6) << row.w;
  }
}

}  // namespace
