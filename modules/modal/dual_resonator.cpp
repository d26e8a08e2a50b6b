// Per-sample processing of the dual resonator: control updates every 10 samples, the damper
// gate and its decay ramps, rebuilds of mode sets, position gains, mode coefficients, and the
// four topologies through which the force reaches the two objects.
#include "modules/modal/dual_resonator.h"

#include <cmath>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/denormal_guard.h"
#include "dsp/fast_exp2.h"
#include "dsp/two_pole_retune.h"

namespace dual {

namespace {

// The highest angle a mode plays at, radians per sample (0.95 pi).
constexpr double kOmegaLimit = 2.9845130209103035;
constexpr double kHalfPi = kPi / 2;
// A ratio-1 mode and a tube at pitch 0: middle C.
constexpr double kModeOmegaAtZero = kMiddleCRadiansPerSecond;
constexpr double kTubeFrequencyAtZero = kMiddleCHzTwoPlaces;
// A tube's direct coefficient, where a modal body has the sum of its modes' D.
constexpr double kTubeDirect = 0.00025;
constexpr int kRampLength = 400;
constexpr double kInputHighpassHz = 80;
constexpr double kInputHighpassQ = double(0.9f);
constexpr double kOutputGain = 3000;
constexpr double kCoupledOutputGain = 6000000;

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

// The longest decay any mode rings with, seconds.
constexpr float kLongestDecay = 250.0f;

// The decay time the coefficients use: the damped decay tracking the pitch, within 0.01 s and
// the longest.
float decay_of(const Resonator& r, double pitch) {
  float decay = static_cast<float>(fast_exp2(static_cast<float>(r.last[kDecay0Mod] * pitch)) *
                                   r.dampedCurrent);
  if (!(decay >= 0.01f)) decay = 0.01f;
  if (decay > kLongestDecay) decay = kLongestDecay;
  return decay;
}

// The body's fundamental for its pitch contribution and frequency: `atZero` times 2^octaves.
float fundamental(const Resonator& r, double atZero) {
  return static_cast<float>(
      fast_exp2(static_cast<float>(r.lastPitch + r.last[kFrequency])) * atZero);
}

// gamma of a mode: its decay time tracks the pitch and follows the tone's slope over the modes,
// held to the longest. A rising tone lengthens the upper modes' decays by up to 160 times (ratio
// 100 at 5 octaves up): beyond it a coupled pair's poles came within 2e-7 of the unit circle
// (10 minutes' decay), and a steady drive charged it for as long towards a gain of 1e8.
double mode_damping(double ratio, float tracking, double tone, float decay, double rate) {
  const double t = tone > 0 ? tracking * 0.05 : tracking;
  const double p1 = single_pow(t * ratio, tone);
  const double seconds = p1 * decay < kLongestDecay ? p1 * decay : double(kLongestDecay);
  return double(6.9f) / (seconds * rate);
}

// P2 of a mode: the impedance-frequency slope of the levels over the modes.
double mode_level(double ratio, double impFreq) {
  const double t2 = impFreq > 0 ? 0.05 * ratio : ratio;
  return single_pow(t2, -static_cast<float>(impFreq));
}

// The two-pole section of mode k: poles from cos of its angle and its damping, numerator scale z.
void set_mode_section(ModeBank& b, int k, float c, double gamma, double y, double z) {
  b.a1[k] = -2 * c * y;
  b.a2[k] = (1 - gamma) * y;
  b.b1[k] = c * z;
  b.b2[k] = -z;
  b.d[k] = 0.5 * (1 + gamma) * z;
  b.drive[k] = kDualDriveGain;
}

// a's pitch modulation of mode k: A1 and B1 move along the sine's slope, held within L1 and L2.
void set_mode_modulation(ModeBank& b, int k, float s, double slope, double y, double z) {
  b.a1s[k] = -2 * s * slope * y;
  b.l1[k] = double(1.999998f) * y;
  b.b1s[k] = s * slope * z;
  b.l2[k] = kDualDriveGain * z;
}

void clear_mode_modulation(ModeBank& b, int k) {
  b.a1s[k] = b.b1s[k] = 0;
  b.l1[k] = b.l2[k] = 0;
}

// The feedback pair mode k runs with; a's first coefficient follows the pitch modulation.
struct FeedbackPair {
  double a1, a2;
};
FeedbackPair feedback_pair(const ModeBank& b, int k, bool modulated, double modA) {
  return {modulated ? running_a1(b, k, modA) : b.a1[k], b.a2[k]};
}

// Below a quarter of the rate a retuned mode keeps its energy: its level scaled by the ratio of
// the fundamentals, its last step kept, so that it is heard as loud; above, a retune of its
// frequencies restarts it and any other keeps its memory. Where the pitch moved, under the pitch
// modulation that memory need not ring as the new pair hears it, and gate edges retuning again
// and again then pump the mode: it is taken only where it is heard no louder, else the heard
// amplitude is held.
void retune_mode(Resonator& r, int k, double omega, double omega0, bool frequenciesChanged,
                 const FeedbackPair& from, const FeedbackPair& to) {
  ModeBank& b = r.bank;
  const bool below = r.modes.ratios[k] * r.lastOmega0 < kHalfPi && omega < kHalfPi;
  if (!below && frequenciesChanged) {
    b.w1[k] = b.w2[k] = 0;
    return;
  }
  const double w1 = b.w1[k], w2 = b.w2[k];
  const double toW1 = below ? w1 * r.lastOmega0 / omega0 : w1;
  const double toW2 = below ? toW1 - (w1 - w2) : w2;
  if (r.lastOmega0 == omega0) {
    b.w1[k] = toW1;
    b.w2[k] = toW2;
    return;
  }
  take_two_pole_retune(b.w1[k], b.w2[k], toW1, toW2, from.a1, from.a2, to.a1, to.a2,
                       two_pole_heard_weight(from.a1, from.a2),
                       two_pole_heard_weight(to.a1, to.a2));
}

// Inactive modes are silent lanes of the padded loops.
void silence_modes_from(ModeBank& b, int first) {
  for (int k = first; k < kLanes; ++k) {
    b.w1[k] = b.w2[k] = 0;
    b.a1[k] = b.a1s[k] = b.l1[k] = b.a2[k] = b.b1[k] = b.b1s[k] = b.l2[k] = b.b2[k] = 0;
    b.d[k] = b.drive[k] = 0;
  }
}

void build_modes(Resonator& r, int n) {
  ModeSet& set = r.modes;
  const auto& last = r.last;
  switch (r.kind()) {
    case kString: build_string_mode_set(set, n); break;
    case kBeam: build_beam_mode_set(set, n); break;
    case kBar: build_bar_mode_set(set, n); break;
    case kCircularMembrane: build_circular_membrane_mode_set(set, n); break;
    case kMembrane: build_membrane_mode_set(set, n); break;
    case kPlate: build_plate_mode_set(set, n); break;
    case kClosedTube: case kOpenTube: break;
    case kManual:
      build_manual_mode_set(set, last[kManual1], last[kManual2], last[kManual3], last[kManual4]);
      break;
  }
}

}  // namespace

int mode_count_for_quality(int quality, int type) {
  if (type == kFirstTypeA + kManual || type == kFirstTypeB + kManual)
    return quality >= 1 && quality <= 3 ? quality + 1 : 1;
  static constexpr int kCounts[] = {4, 17, 31, 71};
  return quality >= 0 && quality <= 3 ? kCounts[quality] : 31;
}

// Either body reads both value ranges, as the mode count does: 258 is the manual object for a
// too, so its object and its number of modes always agree.
ObjectKind object_kind(int type) {
  for (int first : {kFirstTypeA, kFirstTypeB})
    if (type >= first && type <= first + kManual) return static_cast<ObjectKind>(type - first);
  return kString;
}

void DualResonator::init(float rate) {
  rate_ = rate;
  for (int i = 0; i < 2; ++i) {
    Resonator& r = res_[i];
    r.isB = i == 1;
    r.typeCurrent = (r.isB ? kFirstTypeB : kFirstTypeA) + kString;
    r.useType(r.typeCurrent);
    r.qualityCurrent = r.qualityInUse = 0;
    build_string_mode_set(r.modes, mode_count_for_quality(0, kFirstTypeA + kString));
    r.modes.twoD = false;
    for (SmoothRamp& ramp : r.ramps) ramp = {0, 0, 0, 0, kRampLength};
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
  // Second-order high-pass at 80 Hz, Q 0.9; its angle from 2 pi in single precision.
  const float w = static_cast<float>(double(kTwoPiF) * kInputHighpassHz / rate);
  const double c = std::cos(w), s = std::sin(w);
  inputHighpass_.set(normalized(cookbook_highpass(c, s * (0.5 / kInputHighpassQ))));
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
      if (snap) r.ramps[k].jumpTo(s.ramped[k]);
      else r.ramps[k].retarget(s.ramped[k]);
    }
  }
  if (snap) controlCountdown_ = 0;
}

void DualResonator::reset() {
  silence();
  strikeError_.restart();
  for (Resonator& r : res_) {
    // The factor itself, not times the decay, until the next gate edge or decay change.
    r.dampedCurrent = r.dampedTarget = static_cast<float>(r.last[kDecay0Damped]);
    r.dampedStepsLeft = 0;
  }
}

void DualResonator::silence() {
  for (Resonator& r : res_) {
    r.tube.clear();
    r.bank.w1.fill(0.0);
    r.bank.w2.fill(0.0);
  }
  inputHighpass_.clear();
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
    r.useType(r.typeCurrent);
    r.qualityInUse = r.qualityCurrent;
    for (int k = 0; k < kRampCount; ++k) {
      r.ramps[k].advance();
      const double value = r.ramps[k].current;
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
  // An edge recomputes both bodies (a rise strikes anew, a fall starts the damped ramp): noise
  // at the damper did so every few frames, so edges wait for credit.
  const bool held = gate_ <= 1;
  const bool edge = gateCredit_.take_edge((damper > kGateThreshold) != held);
  // The damper as the credit takes it: it changes only at an edge taken.
  const bool high = edge != held;
  if (high) gate_ = gate_ == 1 ? 1 : (gate_ == 0 ? 1 : 0);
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
                         double(0.0008f);
      r.dampedCurrent = r.dampedTarget = static_cast<float>(r.last[kDecay]);
      r.dampedStepsLeft = 0;
      f.coefficients[i] = true;
    }
  } else if (gate_ == 2) {
    for (Resonator& r : res_) {
      if (!(r.last[kDecay0Damped] < double(0.9f))) continue;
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
  inputHighpass_.clear();
}

void DualResonator::updateGains(Resonator& r, double pitch, double velocity) {
  const auto& e = r.exciteLast;
  const double modV = e[kExciModV], position = e[kExciX];
  const double s = modV < 0 ? (1 + velocity * modV) * position
                            : position + velocity * modV * (0.5 - position);
  double x = (1 + 0.25 * pitch * e[kExciModK]) * s;
  if (e[kExciError] > double(0.02f)) {
    const int r1 = strikeError_.next(), r2 = strikeError_.next();
    x = x + e[kExciError] * x * std::sqrt(-2 * std::log(1 - r1 / 32768.0)) *
                std::cos(static_cast<float>(kTwoPi * (1 - r2 / 32768.0)));
  }
  if (!(x >= double(0.01f))) x = double(0.01f);
  if (x > double(0.99f)) x = double(0.99f);
  const int n = r.modeCount();
  for (int k = 0; k < n && k < kMaxModes; ++k) {
    float value =
        static_cast<float>(0.5 * std::fabs(mode_shape_at(r.modes, k, x, double(0.9f) * x)));
    if (r.isB) value = value < 1e-5f ? 1e-5f : value;
    else if (value < 1e-5f) value = value > 0 ? 1e-5f : -1e-5f;
    r.bank.gainRatio[k] = value / r.bank.gain[k];
    r.bank.gain[k] = value;
  }
  if (!r.isB) return;
  // b's gain scales what its modes give back. Alone or beside a it is heard as it rang; coupled,
  // its modes keep their energy (the gain times the square of the memory), so that a strike at a
  // new point adds no energy to the pair: else strikes that raise the gain pump it up for good.
  const bool coupled = topologyInUse_ == kCoupled;
  for (int k = 0; k < r.active; ++k) {
    const double ratio = r.bank.gainRatio[k];
    const double scale = coupled ? std::sqrt(ratio) : ratio;
    r.bank.w1[k] /= scale;
    r.bank.w2[k] /= scale;
  }
}

void DualResonator::computeCoefficients(Resonator& r, double pitch, bool frequenciesChanged) {
  const float decay = decay_of(r, pitch);
  const float tracking = fast_exp2(static_cast<float>(pitch * r.last[kFrequencyMod]));
  r.lastPitch = pitch * r.last[kFrequencyMod];
  if (r.isB) r.impedance = impedanceOfB(pitch);
  if (r.isTube()) tubeCoefficients(r, decay);
  else modalCoefficients(r, decay, tracking, frequenciesChanged);
}

// M = 2^E from both impedances and their tracking of pitch b; coupled, E turns round, 12 lower.
double DualResonator::impedanceOfB(double pitch) const {
  const Resonator& a = res_[0];
  const Resonator& b = res_[1];
  const double e = topologyInUse_ == kCoupled
      ? (a.last[kImpedance] - 12 - b.last[kImpedance]) + (a.last[kImpMod] - b.last[kImpMod]) * pitch
      : (b.last[kImpedance] - a.last[kImpedance]) + (b.last[kImpMod] - a.last[kImpMod]) * pitch;
  return fast_exp2(static_cast<float>(e));
}

void DualResonator::tubeCoefficients(Resonator& r, float decay) {
  const double frequency = fundamental(r, kTubeFrequencyAtZero);
  r.tube.recompute(rate_, frequency, r.last[kTone], decay, r.kind() == kOpenTube);
  r.directSum = r.isB ? kTubeDirect / r.impedance : kTubeDirect;
  r.gainDirectSum = kTubeDirect;
}

// Per mode: its angle, damping gamma, pole factor y = 1 / (1 + gamma), level P2 and numerator
// scale z give its section; a adds the pitch modulation, b takes its gain and impedance into z.
void DualResonator::modalCoefficients(Resonator& r, float decay, float tracking,
                                      bool frequenciesChanged) {
  ModeBank& b = r.bank;
  const double omega0 = fundamental(r, kModeOmegaAtZero) / static_cast<double>(rate_);
  const double tone = r.last[kTone], impFreq = r.last[kImpFreq];
  const double rate = rate_;
  const int n = r.modeCount() < kMaxModes ? r.modeCount() : kMaxModes;
  const bool manual = r.kind() == kManual;
  double u = 0, v = 0;
  int active = 0;
  for (int k = 0; k < n; ++k) {
    const double ratio = r.modes.ratios[k];
    double omega = ratio * omega0;
    // Above the limit modes are silent; the manual object plays its first such one at the limit.
    const bool beyondLimit = !(omega <= kOmegaLimit);
    if (beyondLimit && !manual) break;
    if (beyondLimit) omega = kOmegaLimit;
    const float c = std::cos(static_cast<float>(omega)), s = std::sin(static_cast<float>(omega));
    const double gamma = mode_damping(ratio, tracking, tone, decay, rate);
    const double y = 1 / (1 + gamma);
    const double level = mode_level(ratio, impFreq);
    const FeedbackPair from = feedback_pair(b, k, !r.isB, modA_);
    double z;
    if (r.isB) {
      z = y * y * b.gain[k] / (level * r.impedance * rate);
      clear_mode_modulation(b, k);
    } else {
      z = y * y / (level * rate);
      set_mode_modulation(b, k, s, -double(0.693f) * omega, y, z);
    }
    set_mode_section(b, k, c, gamma, y, z);
    u += b.d[k];
    v += b.gain[k] * b.d[k];
    retune_mode(r, k, omega, omega0, frequenciesChanged, from,
                feedback_pair(b, k, !r.isB, modA_));
    active = k + 1;
    if (beyondLimit) break;
  }
  silence_modes_from(b, active);
  r.active = active;
  r.directSum = u;
  r.gainDirectSum = v;
  r.lastOmega0 = omega0;
}

// Ca: what a feeds back into the coupling; a modal a's is needed only when coupled.
double DualResonator::couplingOfA(int lanes, double modA) const {
  const Resonator& a = res_[0];
  if (a.isTube()) return -2 * a.directSum * a.tube.output();
  return topologyInUse_ == kCoupled ? coupling_a(a.bank, lanes, modA) : 0;
}

// Tb: what b returns.
double DualResonator::returnOfB(int lanes) const {
  const Resonator& b = res_[1];
  return b.isTube() ? -2 * b.directSum * b.tube.output() : return_b(b.bank, lanes);
}

// Sa: a's output for the force w less q; a's states advance.
double DualResonator::runA(int lanes, double w, double q, double couplingA, double modA) {
  Resonator& a = res_[0];
  if (!a.isTube()) {
    // Coupled, only q reaches the output: a's states advance without summing Sa.
    if (topologyInUse_ != kCoupled) return run_a(a.bank, lanes, w, q, modA);
    advance_a(a.bank, lanes, w, q, modA);
    return 0;
  }
  const double out = a.directSum * (w - q) + couplingA;
  a.tube.step(w - q);
  return out;
}

void DualResonator::runB(int lanes, double d) {
  Resonator& b = res_[1];
  if (b.isTube()) b.tube.step(d);
  else run_b(b.bank, lanes, d);
}

float DualResonator::signal(double w, double modA) {
  Resonator& a = res_[0];
  Resonator& b = res_[1];
  const int lanesA = lanes_for(a.active), lanesB = lanes_for(b.active);
  const double impedance = b.impedance;  // M
  const bool aRuns = topologyInUse_ == kAlone || topologyInUse_ == kParallel ||
                     topologyInUse_ == kCoupled;
  const bool bRuns = topologyInUse_ == kBAlone || topologyInUse_ == kParallel ||
                     topologyInUse_ == kCoupled;
  if (!aRuns && !bRuns) return 0.0f;
  // Coupled modal bodies are stepped side by side, each pass over both banks at once.
  const bool joint = topologyInUse_ == kCoupled && !a.isTube() && !b.isTube();
  // Both from the states before this sample's step.
  const CoupledSums returns = joint ? coupled_sums(a.bank, lanesA, b.bank, lanesB, modA)
                                    : CoupledSums{aRuns ? couplingOfA(lanesA, modA) : 0,
                                                  bRuns ? returnOfB(lanesB) : 0};
  const double couplingA = returns.couplingA, returnB = returns.returnB;

  // q: the drive taken off a; d: the drive of b. Coupled, b reacts on a.
  double q = 0, d = w;
  if (topologyInUse_ == kCoupled) {
    d = (a.gainDirectSum * w + couplingA - a.directSum * returnB) /
        (a.directSum * b.directSum + 1);
    q = d * b.directSum + returnB;
  }
  double outputA = 0;
  if (joint) {
    coupled_step(a.bank, lanesA, w, q, modA, b.bank, lanesB, d);
  } else {
    if (aRuns) outputA = runA(lanesA, w, q, couplingA, modA);
    if (bRuns) runB(lanesB, d);
  }
  const double directB = b.directSum * w;  // O W
  switch (topologyInUse_) {
    case kAlone: return static_cast<float>(kOutputGain * outputA);
    case kBAlone: return static_cast<float>(kOutputGain * impedance * (directB + returnB));
    case kParallel:
      return static_cast<float>(kOutputGain * impedance / (impedance + 1) *
                                (outputA + directB + returnB));
    default: return static_cast<float>(kCoupledOutputGain * impedance * q);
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
      if (!(f.changed[k] & kManualBits) || r.kind() != kManual) continue;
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
    const double w = inputHighpass_.run(in.force[i]);
    const double modA = in.pitchModA[i];
    Resonator& a = res_[0];
    if (modA != modA_ && !a.isTube()) retune_a(a.bank, lanes_for(a.active), modA_, modA);
    modA_ = modA;
    float out = signal(w, modA);
    // After a NaN came in (or beyond the float range) the voice starts afresh, silent, rather
    // than pass it on for good.
    if (!std::isfinite(out)) {
      silence();
      out = 0.0f;
    }
    left[i] = right[i] = out;
  }
}

}  // namespace dual
