// Tuning and stepping of the dual resonator's tube: a closed tube loops half a period with one
// inversion (odd harmonics), an open tube a full period with two (all harmonics).
#include "modules/modal/dual_tube.h"

#include <algorithm>
#include <cmath>

#include "dsp/constants.h"
#include "dsp/fast_exp2.h"

namespace {

constexpr int kMask = DualTube::kLineLength - 1;

int wrap(int position) { return position & kMask; }

// Order-4 Lagrange weights for a delay of `delay` samples over taps 0..4.
std::array<double, 5> lagrange_weights(double delay) {
  std::array<double, 5> weights{};
  for (int j = 0; j < 5; ++j) {
    double w = 1.0;
    for (int m = 0; m < 5; ++m)
      if (m != j) w *= (delay - m) / (j - m);
    weights[j] = w;
  }
  return weights;
}

}  // namespace

void DualTube::recompute(double rate, double frequency, double tone, double decaySeconds,
                         bool open) {
  const float brightness = fast_exp2(static_cast<float>((tone + 1) * 2));
  const double g = (double(kTwoPiF) / rate) * frequency * brightness;
  pole_ = -1 / (g + 1);
  k1_ = g / (g + 1);
  k2_ = g / ((g + 1) * (g + 1));

  const double half = open ? rate / (2 * frequency) : rate / (4 * frequency);
  const float exponent = static_cast<float>(-6 * half / (decaySeconds * rate));
  const double magnitude = static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
  reflection_ = open ? -magnitude : magnitude;

  // Wild tunings wrap inside the lines; the limit only keeps the arithmetic finite.
  double lead = half - 0.75;
  if (!(lead > -1e6)) lead = -1e6;
  if (lead > 1e6) lead = 1e6;
  const int n = static_cast<int>(std::floor(static_cast<float>(lead)));
  read1_ = wrap(write1_ - n);
  read2_ = wrap(write2_ - n);
  for (int i = 0; i < 5; ++i) history_[i] = line1_[wrap(read1_ - 1 - i)];

  const double delay = 2 * (lead - n) + 1.5;
  const bool shifted = !(delay < 2.5);
  const std::array<double, 5> weights = lagrange_weights(shifted ? delay - 1 : delay);
  taps_.fill(0.0);
  std::copy(weights.begin(), weights.end(), taps_.begin() + (shifted ? 1 : 0));
}

void DualTube::step(double drive) {
  line1_[write1_] = kDualDriveGain * drive - line2_[read2_];
  const double newest = line1_[read1_];
  double z = taps_[0] * newest;
  for (int i = 0; i < 5; ++i) z += taps_[i + 1] * history_[i];
  for (int i = 4; i > 0; --i) history_[i] = history_[i - 1];
  history_[0] = newest;
  line2_[write2_] = reflection_ * (k1_ * z + k2_ * lowpass_);
  lowpass_ = z - pole_ * lowpass_;
  write1_ = wrap(write1_ + 1);
  write2_ = wrap(write2_ + 1);
  read1_ = wrap(read1_ + 1);
  read2_ = wrap(read2_ + 1);
}

void DualTube::clear() {
  line1_.fill(0.0);
  line2_.fill(0.0);
  history_.fill(0.0);
  lowpass_ = 0;
}
