// The wah filter's designs: the band-pass of types 0 and 2 with its level law, the low-pass,
// high-pass and notch, and the resonator of types 5 and 6 normalised to 430 .. 2200 Hz (Q from 15
// to 3, gain from 10^0.85 to 10^0.8). Angles are held to 0.0006 pi .. 0.9 pi, where the designs
// stay stable.
#include "modules/analog/modulation/wah_filter.h"

#include <algorithm>
#include <cmath>

#include "dsp/biquad.h"
#include "dsp/constants.h"
#include "dsp/fast_exp2.h"

namespace wah_filter {
namespace {

constexpr int kUpdateFrames = 400;  // an update every 401 frames
constexpr int kSettingGlide = 10;
constexpr float kLowestWah = 430.0f;
constexpr float kHighestWah = 2200.0f;
constexpr float kMaxQ = 100.0f;
constexpr double kHighestAngle = 2.8274333133294083;
constexpr double kLowestAngle = 0.0018849556816844624;
constexpr float kResonatorDepthHz = 885.0f;

using R = RampedFilterCoefficients;

double angle_of(double f, float rate) {
  const double w = kTwoPi * f / rate;
  return w > kHighestAngle ? w : std::max(w, kLowestAngle);
}

// Types 0 to 4 from a held cos/sin pair and Q.
void second_order(int type, double w, float q, float gain, float (&t)[R::kCount]) {
  const CosSin cs = limited_cos_sin(static_cast<float>(w));
  const float s = cs.s, c = cs.c;
  float b0 = s / 2, b1 = 0, b2 = -s / 2;
  if (type == 1) b0 = b2 = (1 - c) / 2, b1 = 1 - c;
  if (type == 3) b0 = b2 = (1 + c) / 2, b1 = -(1 + c);
  if (type == 4) b0 = b2 = 1, b1 = -2 * c;
  const float alpha = s / (2 * q);
  const float values[R::kCount] = {b0, b1, b2, 1 + alpha, -2 * c, 1 - alpha, gain};
  std::copy(values, values + R::kCount, t);
}

// Types 5 and 6. Beyond 430 .. 2200 Hz (only where no limit keeps f inside) the design's Q and
// gain stay at their ends: Q would reach 0 at 2642.5 Hz and turn the resonator unstable.
void resonator(double f, float rate, float (&t)[R::kCount]) {
  const float u = std::clamp(static_cast<float>((f - kLowestWah) * 0.00056497176), 0.0f, 1.0f);
  const float q = std::min(15 - 12 * u, kMaxQ);
  const float w = static_cast<float>(std::min(angle_of(f, rate), kHighestAngle));
  const float p = w * w + 1;
  const float r = w / q;
  const float values[R::kCount] = {2 * r, -2 * r, 0, p + r, -(r + 2), 1,
                                   std::pow(10.0f, (17 - u) * 0.05f)};
  std::copy(values, values + R::kCount, t);
}

double held_wah(double f, bool limit) { return limit ? std::clamp(f, double(kLowestWah), double(kHighestWah)) : f; }

void wah_filter_init(t_wah_filter& f, float cutoff, float resonance, int type) {
  f.coefficients.rest();
  f.countdown = 0;
  f.cutoff = {cutoff, cutoff, 0, 0, kSettingGlide};
  f.resonance = {resonance, resonance, 0, 0, kSettingGlide};
  f.history.clear();
  f.type = type;
}

void wah_filter_reset(t_wah_filter& f, int type) {
  f.history.clear();
  f.countdown = 0;
  f.type = type;
}

void wah_filter_update(t_wah_filter& f, float m, const WahSweep& sweep, float rate) {
  f.countdown = kUpdateFrames;
  f.cutoff.advance();
  f.resonance.advance();
  const double fc = static_cast<double>(f.cutoff.current) * sweep.cutoff_factor;
  const float qr = std::min(f.resonance.current, kMaxQ);
  // The sweep's frequencies stop at half the rate: above 0.9 pi the designs stand still anyway.
  const double nyquist = 0.5 * rate;
  const double octaves = static_cast<double>(fast_exp2(m * sweep.depth));
  float target[R::kCount];
  switch (sweep.type) {
    case 0: {
      const double freq = std::min(held_wah(fc * octaves, sweep.limit0), nyquist);
      const float q = std::min(static_cast<float>(4880.0005 / freq), kMaxQ);
      const float gain = std::pow(static_cast<float>(freq) * 0.0010245901f, 1.173f);
      second_order(0, angle_of(freq, rate), q, gain, target);
      break;
    }
    case 5:
      resonator(std::min(held_wah(fc + kResonatorDepthHz * sweep.depth * m, sweep.limit5), nyquist),
                rate, target);
      break;
    case 6:
      resonator(std::min(held_wah(fc * octaves, sweep.limit0), nyquist), rate, target);
      break;
    default: {
      const double w = octaves * kTwoPi * fc / rate;
      second_order(sweep.type, w > kHighestAngle ? w : std::max(w, kLowestAngle),
                   qr, 1, target);
    }
  }
  using D = BiquadDesign<float>;
  f.coefficients.setTargets(D{target[R::kB0], target[R::kB1], target[R::kB2], target[R::kA0],
                              target[R::kA1], target[R::kA2]},
                            target[R::kGain]);
  if (sweep.type != f.type) {
    f.type = sweep.type;
    f.history.clear();
  }
}

}  // namespace
}  // namespace wah_filter

void wah_filter_init(t_wah_filter& f, float cutoff, float resonance, int type) {
  wah_filter::wah_filter_init(f, cutoff, resonance, type);
}

void wah_filter_reset(t_wah_filter& f, int type) { wah_filter::wah_filter_reset(f, type); }

void wah_filter_update(t_wah_filter& f, float m, const WahSweep& sweep, float rate) {
  wah_filter::wah_filter_update(f, m, sweep, rate);
}
