// Static transfer curves (three asymmetric families) run at the sampling rate or through one of
// three fourfold oversamplers: four polyphase branches interpolate each input to four samples,
// the curve shapes each, and a decimating low-pass returns one sample, so the harmonics the curve
// makes above half the rate are mostly gone before they could fold back.
#pragma once

#include <algorithm>
#include <array>

// A block shaper: out[i] from in[i], in order, so in and out may be one array.
class Waveshaper {
public:
  virtual ~Waveshaper() = default;
  virtual void process(const float* in, float* out, unsigned n) = 0;
  virtual void reset() = 0;
};

class IdentityWaveshaper final : public Waveshaper {
public:
  void process(const float* in, float* out, unsigned n) override { std::copy(in, in + n, out); }
  void reset() override {}
};

// base^order by order - 1 multiplications.
inline float repeated_power(float base, int order) {
  float p = base;
  for (int i = 1; i < order; ++i) p *= base;
  return p;
}

// Linear between the knees; beyond a knee it bends towards its limit with slope 1 at the knee.
struct Asym2Curve {
  float kL, lL;
  int nL;
  float kH, lH;
  int nH;

  float operator()(float x) const {
    if (x < kL) {
      const float u = (kL - x) / (static_cast<float>(nL) * (kL - lL));
      return lL + (kL - lL) / repeated_power(1 + u, nL);
    }
    if (x > kH) {
      const float w = (x - kH) / (static_cast<float>(nH) * (lH - kH));
      return lH - (lH - kH) / repeated_power(1 + w, nH);
    }
    return x;
  }
};

struct Asym1Curve : Asym2Curve {
  Asym1Curve(float lowKnee, float lowLimit, float highKnee, float highLimit)
      : Asym2Curve{lowKnee, lowLimit, 3, highKnee, highLimit, 3} {}
};

// A polynomial soft clipper on [-1, 1], constant outside; slope 0 at +-1, 1 at 0.
struct Asym3Curve {
  int nN, nP;

  float operator()(float x) const {
    if (x < -1) return 1 / static_cast<float>(nN + 1) - 1;
    if (x > 1) return 1 - 1 / static_cast<float>(nP + 1);
    if (x > 0) return x - repeated_power(x, nP + 1) / static_cast<float>(nP + 1);
    return x + repeated_power(-x, nN + 1) / static_cast<float>(nN + 1);
  }
};

class Oversampler1x {
public:
  static constexpr int kFill = 1;  // the inputs a constant takes to fill the histories
  template <class Curve>
  float run(float x, const Curve& curve) { return curve(x); }
  void reset() {}
};

// The tables of one fourfold design: input scale, the polyphase interpolation branches (k = 0
// multiplies the newest input) and the decimation taps (j = 0 the newest shaped value).
template <int Taps>
struct FourfoldDesign {
  float scale;
  float branches[4][7];
  std::array<float, Taps> decimation;
};

template <int Taps>
class FourfoldOversampler {
public:
  static constexpr int kLine = Taps - 4;
  static constexpr int kFill = 7 + kLine / 4;  // the inputs a constant takes to fill the histories

  explicit FourfoldOversampler(const FourfoldDesign<Taps>& design) : design_(&design) {}

  template <class Curve>
  float run(float x, const Curve& curve) {
    const FourfoldDesign<Taps>& d = *design_;
    history_[0] = d.scale * x;
    float u[4];
    for (int p = 0; p < 4; ++p) {
      float sum = 0;
      for (int k = 0; k < 7; ++k) sum += d.branches[p][k] * history_[k];
      u[p] = sum;
    }
    for (int k = 6; k >= 1; --k) history_[k] = history_[k - 1];
    for (float& v : u) v = curve(v);
    const float window_head[4] = {u[3], u[2], u[1], u[0]};
    float y = 0;
    for (int j = 0; j < 4; ++j) y += d.decimation[j] * window_head[j];
    for (int j = 0; j < kLine; ++j) y += d.decimation[j + 4] * line_[j];
    std::copy_backward(line_.begin(), line_.end() - 4, line_.end());
    std::copy(window_head, window_head + 4, line_.begin());
    return y;
  }
  void reset() {
    history_.fill(0);
    line_.fill(0);
  }

private:
  const FourfoldDesign<Taps>* design_;
  std::array<float, 7> history_{};
  std::array<float, kLine> line_{};
};

extern const FourfoldDesign<27> kOversampler4xDesign;
extern const FourfoldDesign<27> kBetterOversampler4xDesign;
extern const FourfoldDesign<28> kTirrowOversampler4xDesign;

class Oversampler4x : public FourfoldOversampler<27> {
public:
  Oversampler4x() : FourfoldOversampler<27>(kOversampler4xDesign) {}
};
class BetterOversampler4x : public FourfoldOversampler<27> {
public:
  BetterOversampler4x() : FourfoldOversampler<27>(kBetterOversampler4xDesign) {}
};
class TirrowOversampler4x : public FourfoldOversampler<28> {
public:
  TirrowOversampler4x() : FourfoldOversampler<28>(kTirrowOversampler4xDesign) {}
};

// A curve run through an oversampler; N, the shaped values per input, names the instance.
template <class Curve, class Oversampler, int N>
class CurveWaveshaper final : public Waveshaper {
public:
  template <class... Args>
  explicit CurveWaveshaper(Args... args) : curve_{args...} {}
  void process(const float* in, float* out, unsigned n) override {
    for (unsigned i = 0; i < n; ++i) out[i] = oversampler_.run(in[i], curve_);
  }
  void reset() override { oversampler_.reset(); }
  // The histories as after the constant x forever, so that a stage resting on an offset starts
  // without a step; answers the steady output.
  float rest(float x) {
    float y = 0;
    for (int i = 0; i < Oversampler::kFill; ++i) y = oversampler_.run(x, curve_);
    return y;
  }

private:
  Curve curve_;
  Oversampler oversampler_;
};

template <class Oversampler, int N>
using Asym1Waveshaper = CurveWaveshaper<Asym1Curve, Oversampler, N>;
template <class Oversampler, int N>
using Asym2Waveshaper = CurveWaveshaper<Asym2Curve, Oversampler, N>;
template <class Oversampler, int N>
using Asym3Waveshaper = CurveWaveshaper<Asym3Curve, Oversampler, N>;
