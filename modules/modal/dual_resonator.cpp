// Per-sample processing of the dual resonator: control updates every 10 samples, the damper
// gate and its decay ramps, rebuilds of mode sets, position gains, mode coefficients, and the
// four topologies through which the force reaches the two objects.
#include "modules/modal/dual_resonator.h"

#include <cmath>

#include "modules/modal/denormal_guard.h"
#include "modules/modal/fast_exp2.h"
#include "platform/random15.h"

namespace dual {

namespace {

constexpr double kOmegaLimit = 2.9845130209103035;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kDriveGain = 0.9999989867210388;
constexpr double kInitialOmega0 = 2.8559932595432795;
constexpr int kManualKind = 8;

constexpr unsigned bit(int ramp) { return 1u << ramp; }
constexpr unsigned kDecayBits = bit(kDecay) | bit(kDecay0Damped) | bit(kDecay0Mod);
constexpr unsigned kManualBits = bit(kManual1) | bit(kManual2) | bit(kManual3) | bit(kManual4);
constexpr unsigned kOwnCoefficientBits =
    bit(kFrequency) | bit(kFrequencyMod) | bit(kTone) | bit(kImpFreq);
constexpr unsigned kImpedanceBits = bit(kImpedance) | bit(kImpMod);

int lanes_for(int active) { return (active + 3) / 4 * 4; }

// pow of two single-precision arguments, taken in double and rounded back to single.
float single_pow(double base, double exponent) {
  return static_cast<float>(
      std::pow(static_cast<double>(static_cast<float>(base)),
               static_cast<double>(static_cast<float>(exponent))));
}

void build_modes(Resonator& r, int n) {
  ModeSet& set = r.modes;
  const auto& last = r.last;
  switch (r.kind()) {
    case 1: build_beam_mode_set(set, n); break;
    case 2: build_bar_mode_set(set, n); break;
    case 3: build_circular_membrane_mode_set(set, n); break;
    case 4: build_membrane_mode_set(set, n); break;
    case 5: build_plate_mode_set(set, n); break;
    case 6: case 7: break;
    case kManualKind:
      build_manual_mode_set(set, last[kManual1], last[kManual2], last[kManual3], last[kManual4]);
      break;
    default: build_string_mode_set(set, n); break;
  }
}

}  // namespace

int mode_count_for_quality(int quality, int type) {
  if (type == 58 || type == 258) return quality >= 1 && quality <= 3 ? quality + 1 : 1;
  static constexpr int kCounts[] = {4, 17, 31, 71};
  return quality >= 0 && quality <= 3 ? kCounts[quality] : 31;
}

float Ramp::advance() {
  if (stepsLeft == 1) {
    current = target;
    stepsLeft = 0;
  } else if (stepsLeft > 1) {
    --stepsLeft;
    current += step;
  }
  return current;
}

// Either body reads both value ranges, as the mode count does: 258 is the manual object for a
// too, so its object and its number of modes always agree.
int Resonator::kind() const {
  for (int first : {50, 250})
    if (typeInUse >= first && typeInUse <= first + kManualKind) return typeInUse - first;
  return 0;
}

void DualResonator::init(float rate) {
  rate_ = rate;
  for (int i = 0; i < 2; ++i) {
    Resonator& r = res_[i];
    r.isB = i == 1;
    r.typeCurrent = r.typeInUse = r.isB ? 250 : 50;
    r.qualityCurrent = r.qualityInUse = 0;
    build_string_mode_set(r.modes, mode_count_for_quality(0, 50));
    r.modes.twoD = false;
    r.last.fill(0.0);
    r.last[kFrequency] = -6;  // outside its range, so the first control update acts
    r.last[kFrequencyMod] = 1;
    r.exciteLast = {-1, 0, 0, 0};
    r.lastPitch = 0;
    r.lastOmega0 = kInitialOmega0;
    r.active = 0;
    r.impedance = 1;
    r.bank.gain.fill(1.0);
    r.bank.gainRatio.fill(1.0);
  }
  // Second-order high-pass at 80 Hz, Q 0.9, in direct form II.
  const float w = static_cast<float>(502.6548385620117 / rate);
  const double c = std::cos(w), s = std::sin(w);
  const double alpha = s * 0.5555555702727522;
  hpB0_ = 0.5 * (1 + c) / (1 + alpha);
  hpA1_ = -2 * c / (1 + alpha);
  hpA2_ = (1 - alpha) / (1 + alpha);
  const double b1 = -(1 + c) / (1 + alpha);
  hpC1_ = b1 - hpA1_ * hpB0_;
  hpC2_ = hpB0_ - hpA2_ * hpB0_;
  hpS1_ = hpS2_ = 0;
  reset();
}

void DualResonator::takeSettings(const Settings& settings, bool snap) {
  topologyCurrent_ = settings.topology;
  for (int i = 0; i < 2; ++i) {
    Resonator& r = res_[i];
    const ResonatorSettings& s = settings.resonator[i];
    r.typeCurrent = s.type;
    r.qualityCurrent = s.quality;
    r.exciteCurrent = s.excitation;
    for (int k = 0; k < kRampCount; ++k) {
      Ramp& ramp = r.ramps[k];
      ramp.target = s.ramped[k];
      if (snap) {
        ramp.current = s.ramped[k];
        ramp.stepsLeft = 0;
        ramp.length = 400;
      } else if (ramp.target == ramp.current) {
        ramp.stepsLeft = 0;
      } else {
        ramp.stepsLeft = ramp.length;
        ramp.step = (ramp.target - ramp.current) / ramp.length;
      }
    }
  }
  if (snap) controlCountdown_ = 0;
}

void DualResonator::reset() {
  for (Resonator& r : res_) {
    r.tube.clear();
    r.bank.w1.fill(0.0);
    r.bank.w2.fill(0.0);
    // The factor itself, not times the decay, until the next gate edge or decay change.
    r.dampedCurrent = r.dampedTarget = static_cast<float>(r.last[kDecay0Damped]);
    r.dampedStepsLeft = 0;
  }
  hpS1_ = hpS2_ = 0;
}

void DualResonator::controlUpdate(SampleFlags& f) {
  if (controlCountdown_ > 0) {
    --controlCountdown_;
    return;
  }
  controlCountdown_ = 9;
  f.topology = topologyCurrent_ != topologyInUse_;
  topologyInUse_ = topologyCurrent_;
  for (int i = 0; i < 2; ++i) {
    Resonator& r = res_[i];
    f.structure[i] = r.typeCurrent != r.typeInUse || r.qualityCurrent != r.qualityInUse;
    r.typeInUse = r.typeCurrent;
    r.qualityInUse = r.qualityCurrent;
    for (int k = 0; k < kRampCount; ++k) {
      const double value = r.ramps[k].advance();
      if (value != r.last[k]) {
        f.changed[i] |= bit(k);
        r.last[k] = value;
      }
    }
  }
}

void DualResonator::damperStep(SampleFlags& f) {
  for (int i = 0; i < 2; ++i) {
    Resonator& r = res_[i];
    if (r.dampedStepsLeft <= 0) continue;
    --r.dampedStepsLeft;
    r.dampedCurrent += r.dampedStep;
    f.coefficients[i] = true;
  }
}

void DualResonator::gateAndDamping(SampleFlags& f, float damper, const double pitch[2]) {
  if (damper > 0.1f) gate_ = gate_ == 1 ? 1 : (gate_ == 0 ? 1 : 0);
  else gate_ = gate_ <= 1 ? 2 : 3;
  const int steps = static_cast<int>(static_cast<float>(rate_ * 0.1) * 0.02);
  if (gate_ == 0) {
    for (int i = 0; i < 2; ++i) {
      Resonator& r = res_[i];
      const auto& now = r.exciteCurrent;
      const auto& was = r.exciteLast;
      f.gainsDue[i] = now[kExciX] != was[kExciX] || now[kExciModV] != was[kExciModV] ||
                      now[kExciModK] != was[kExciModK] || now[kExciError] != was[kExciError] ||
                      was[kExciModV] != 0 || was[kExciModK] != 0 || was[kExciError] > 0.02f;
      r.exciteLast = now;
      f.frequencies[i] = std::fabs(r.lastPitch - pitch[i] * r.last[kFrequencyMod]) >
                         0.0007999999797903001;
      r.dampedCurrent = r.dampedTarget = static_cast<float>(r.last[kDecay]);
      r.dampedStepsLeft = 0;
      f.coefficients[i] = true;
    }
  } else if (gate_ == 2) {
    for (Resonator& r : res_) {
      if (!(r.last[kDecay0Damped] < 0.8999999761581421)) continue;
      r.dampedStepsLeft = steps;
      r.dampedTarget = static_cast<float>(r.last[kDecay0Damped] * r.last[kDecay]);
      if (steps == 0) r.dampedCurrent = r.dampedTarget;
      else r.dampedStep = (r.dampedTarget - r.dampedCurrent) * static_cast<float>(1.0 / steps);
    }
    damperCountdown_ = 10;
    damperStep(f);
  } else if (damperCountdown_-- <= 0) {
    damperCountdown_ = 10;
    damperStep(f);
  }
}

void DualResonator::clearStates(Resonator& r) {
  const int n = r.modeCount() < kLanes ? r.modeCount() : kLanes;
  for (int k = 0; k < n; ++k) r.bank.w1[k] = r.bank.w2[k] = 0;
}

void DualResonator::rebuildStructure(Resonator& r) {
  if (r.isTube()) r.tube.clear();
  build_modes(r, r.modeCount());
  clearStates(r);
  hpS1_ = hpS2_ = 0;
}

void DualResonator::updateGains(Resonator& r, double pitch, double velocity) {
  const auto& e = r.exciteLast;
  const double modV = e[kExciModV], position = e[kExciX];
  const double s = modV < 0 ? (1 + velocity * modV) * position
                            : position + velocity * modV * (0.5 - position);
  double x = (1 + 0.25 * pitch * e[kExciModK]) * s;
  if (e[kExciError] > 0.019999999552965164) {
    const int r1 = random15(), r2 = random15();
    x = x + e[kExciError] * x * std::sqrt(-2 * std::log(1 - r1 / 32768.0)) *
                std::cos(static_cast<float>(6.283185307179586 * (1 - r2 / 32768.0)));
  }
  if (!(x >= 0.009999999776482582)) x = 0.009999999776482582;
  if (x > 0.9900000095367432) x = 0.9900000095367432;
  const int n = r.modeCount();
  for (int k = 0; k < n && k < kMaxModes; ++k) {
    float value = static_cast<float>(0.5 * std::fabs(mode_shape_at(r.modes, k, x, 0.8999999761581421 * x)));
    if (r.isB) value = value < 1e-5f ? 1e-5f : value;
    else if (value < 1e-5f) value = value > 0 ? 1e-5f : -1e-5f;
    r.bank.gainRatio[k] = value / r.bank.gain[k];
    r.bank.gain[k] = value;
  }
  if (r.isB && topologyInUse_ != kCoupled)
    for (int k = 0; k < r.active; ++k) {
      r.bank.w1[k] /= r.bank.gainRatio[k];
      r.bank.w2[k] /= r.bank.gainRatio[k];
    }
}

void DualResonator::computeCoefficients(Resonator& r, double pitch, bool frequenciesChanged) {
  float decay = static_cast<float>(fast_exp2(static_cast<float>(r.last[kDecay0Mod] * pitch)) *
                                   r.dampedCurrent);
  if (!(decay >= 0.01f)) decay = 0.01f;
  if (decay > 250.0f) decay = 250.0f;
  const float tracking = fast_exp2(static_cast<float>(pitch * r.last[kFrequencyMod]));
  r.lastPitch = pitch * r.last[kFrequencyMod];
  if (r.isB) {
    const Resonator& a = res_[0];
    const double e = topologyInUse_ == kCoupled
        ? (a.last[kImpedance] - 12 - r.last[kImpedance]) + (a.last[kImpMod] - r.last[kImpMod]) * pitch
        : (r.last[kImpedance] - a.last[kImpedance]) + (r.last[kImpMod] - a.last[kImpMod]) * pitch;
    r.impedance = fast_exp2(static_cast<float>(e));
  }
  if (!r.isTube()) {
    modalCoefficients(r, decay, tracking, frequenciesChanged);
    return;
  }
  const double frequency = static_cast<float>(
      fast_exp2(static_cast<float>(r.lastPitch + r.last[kFrequency])) * 261.62);
  r.tube.recompute(rate_, frequency, r.last[kTone], decay, r.kind() == 7);
  r.directSum = r.isB ? 0.00025 / r.impedance : 0.00025;
  r.gainDirectSum = 0.00025;
}

void DualResonator::modalCoefficients(Resonator& r, float decay, float tracking,
                                      bool frequenciesChanged) {
  ModeBank& b = r.bank;
  const double omega0 = static_cast<float>(
      fast_exp2(static_cast<float>(r.lastPitch + r.last[kFrequency])) * 1643.807) /
      static_cast<double>(rate_);
  const double tone = r.last[kTone], impFreq = r.last[kImpFreq];
  const double rate = rate_;
  const int n = r.modeCount() < kMaxModes ? r.modeCount() : kMaxModes;
  const bool manual = r.kind() == kManualKind;
  double u = 0, v = 0;
  int active = 0;
  for (int k = 0; k < n; ++k) {
    const double ratio = r.modes.ratios[k];
    double omega = ratio * omega0, slope;
    bool lastMode = false;
    if (!(omega <= kOmegaLimit)) {
      if (!manual) break;
      omega = kOmegaLimit;
      slope = -2.068267578992782;
      lastMode = true;
    } else {
      slope = -0.6930000185966492 * omega;
    }
    const float c = std::cos(static_cast<float>(omega)), s = std::sin(static_cast<float>(omega));
    const double t = tone > 0 ? tracking * 0.05 : tracking;
    const double p1 = single_pow(t * ratio, tone);
    const double gamma = 6.900000095367432 / (p1 * decay * rate);
    const double y = 1 / (1 + gamma);
    const double t2 = impFreq > 0 ? 0.05 * ratio : ratio;
    const double p2 = single_pow(t2, -static_cast<float>(impFreq));
    double z;
    if (r.isB) {
      z = y * y * b.gain[k] / (p2 * r.impedance * rate);
      b.a1s[k] = b.b1s[k] = 0;
      b.l1[k] = b.l2[k] = 0;
    } else {
      z = y * y / (p2 * rate);
      b.a1s[k] = -2 * s * slope * y;
      b.l1[k] = 1.9999979734420776 * y;
      b.b1s[k] = s * slope * z;
      b.l2[k] = kDriveGain * z;
    }
    b.a1[k] = -2 * c * y;
    b.a2[k] = (1 - gamma) * y;
    b.b1[k] = c * z;
    b.b2[k] = -z;
    b.d[k] = 0.5 * (1 + gamma) * z;
    b.drive[k] = kDriveGain;
    u += b.d[k];
    v += b.gain[k] * b.d[k];
    // Below a quarter of the rate a retuned mode keeps its energy; above, a retune restarts it.
    if (ratio * r.lastOmega0 < kHalfPi && omega < kHalfPi) {
      const double w1 = b.w1[k], w2 = b.w2[k];
      b.w1[k] = w1 * r.lastOmega0 / omega0;
      b.w2[k] = b.w1[k] - (w1 - w2);
    } else if (frequenciesChanged) {
      b.w1[k] = b.w2[k] = 0;
    }
    active = k + 1;
    if (lastMode) break;
  }
  // Inactive modes are silent lanes of the padded loops.
  for (int k = active; k < kLanes; ++k) {
    b.w1[k] = b.w2[k] = 0;
    b.a1[k] = b.a1s[k] = b.l1[k] = b.a2[k] = b.b1[k] = b.b1s[k] = b.l2[k] = b.b2[k] = 0;
    b.d[k] = b.drive[k] = 0;
  }
  r.active = active;
  r.directSum = u;
  r.gainDirectSum = v;
  r.lastOmega0 = omega0;
}

float DualResonator::signal(double w, double modA) {
  Resonator& a = res_[0];
  Resonator& b = res_[1];
  const int lanesA = lanes_for(a.active), lanesB = lanes_for(b.active);
  const double m = b.impedance;
  const bool aRuns = topologyInUse_ == kAlone || topologyInUse_ == kParallel ||
                     topologyInUse_ == kCoupled;
  const bool bRuns = topologyInUse_ == kBAlone || topologyInUse_ == kParallel ||
                     topologyInUse_ == kCoupled;
  if (!aRuns && !bRuns) return 0.0f;
  double ca = 0, tb = 0;
  if (aRuns) {
    if (a.isTube()) ca = -2 * a.directSum * a.tube.output();
    else if (topologyInUse_ == kCoupled) ca = coupling_a(a.bank, lanesA, modA);
  }
  if (bRuns) tb = b.isTube() ? -2 * b.directSum * b.tube.output() : return_b(b.bank, lanesB);

  double q = 0, d = w;
  if (topologyInUse_ == kCoupled) {
    d = (a.gainDirectSum * w + ca - a.directSum * tb) / (a.directSum * b.directSum + 1);
    q = d * b.directSum + tb;
  }
  double sa = 0;
  if (aRuns) {
    if (a.isTube()) {
      sa = a.directSum * (w - q) + ca;
      a.tube.step(w - q);
    } else if (topologyInUse_ == kCoupled) {
      advance_a(a.bank, lanesA, w, q, modA);
    } else {
      sa = run_a(a.bank, lanesA, w, q, modA);
    }
  }
  if (bRuns) {
    if (b.isTube()) b.tube.step(d);
    else run_b(b.bank, lanesB, d);
  }
  switch (topologyInUse_) {
    case kAlone: return static_cast<float>(3000 * sa);
    case kBAlone: return static_cast<float>(3000 * m * (b.directSum * w + tb));
    case kParallel: return static_cast<float>(3000 * m / (m + 1) * (sa + b.directSum * w + tb));
    default: return static_cast<float>(6000000 * m * q);
  }
}

void DualResonator::process(const Inputs& in, float* left, float* right, int frames) {
  const DenormalGuard guard;
  for (int i = 0; i < frames; ++i) {
    const double pitch[2] = {in.pitchA[i], in.pitchB[i]};
    const double velocity[2] = {in.velocityA[i], in.velocityB[i]};
    SampleFlags f;
    controlUpdate(f);
    gateAndDamping(f, in.damper[i], pitch);
    if (f.topology)
      for (Resonator& r : res_) {
        clearStates(r);
        if (r.isTube()) r.tube.clear();
      }
    for (int k = 0; k < 2; ++k) {
      Resonator& r = res_[k];
      if (!f.structure[k]) continue;
      rebuildStructure(r);
      f.gainsDue[k] = f.frequencies[k] = true;
    }
    for (int k = 0; k < 2; ++k) {
      Resonator& r = res_[k];
      if (!(f.changed[k] & kManualBits) || r.kind() != kManualKind) continue;
      for (int m = 0; m < 4; ++m) r.modes.ratios[m] = r.last[kManual1 + m];
      f.frequencies[k] = true;
    }
    for (int k = 0; k < 2; ++k) {
      Resonator& r = res_[k];
      if (!(f.changed[k] & kDecayBits)) continue;
      const double decay = r.last[kDecay];
      r.dampedCurrent = r.dampedTarget = static_cast<float>(
          gate_ <= 1 ? decay : r.last[kDecay0Damped] * decay);
      r.dampedStepsLeft = 0;
      f.coefficients[k] = true;
    }
    for (int k = 0; k < 2; ++k)
      if (f.gainsDue[k]) updateGains(res_[k], pitch[k], velocity[k]);
    const bool impedanceChanged = (f.changed[0] | f.changed[1]) & kImpedanceBits;
    for (int k = 0; k < 2; ++k) {
      const bool due = f.coefficients[k] || f.frequencies[k] ||
                       (f.changed[k] & kOwnCoefficientBits) || (k == 1 && impedanceChanged);
      if (due) computeCoefficients(res_[k], pitch[k], f.frequencies[k]);
    }
    const double x = in.force[i];
    const double w = hpB0_ * x + hpC1_ * hpS1_ + hpC2_ * hpS2_;
    const float out = signal(w, in.pitchModA[i]);
    left[i] = right[i] = out;
    const double state = x - hpA1_ * hpS1_ - hpA2_ * hpS2_;
    hpS2_ = hpS1_;
    hpS1_ = state;
  }
}

}  // namespace dual
