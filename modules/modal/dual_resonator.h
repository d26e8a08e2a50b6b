// The processing of the dual resonator: two objects a and b (modal banks from the mode sets, or
// tubes), driven through one high-passed force input and joined by one of four topologies.
// Parameters arrive as settings at block starts; ramps, gates and coefficients run per sample.
#pragma once

#include <array>

#include "dsp/biquad.h"
#include "dsp/change_credit.h"
#include "dsp/ramp.h"
#include "modular/record_noise.h"
#include "modules/modal/dual_tube.h"
#include "modules/modal/mode_bank.h"
#include "modules/modal/mode_sets.h"

namespace dual {

enum Ramped {
  kFrequency, kFrequencyMod, kImpedance, kImpFreq, kImpMod, kDecay, kDecay0Damped, kDecay0Mod,
  kTone, kManual1, kManual2, kManual3, kManual4, kRampCount
};
enum Excitation { kExciX, kExciError, kExciModV, kExciModK, kExcitationCount };

enum Topology { kAlone = 310, kBAlone = 311, kParallel = 312, kCoupled = 313 };

// The objects in the order of their type values: a's type is kFirstTypeA + kind, b's
// kFirstTypeB + kind.
enum ObjectKind {
  kString, kBeam, kBar, kCircularMembrane, kMembrane, kPlate, kClosedTube, kOpenTube, kManual
};
constexpr int kFirstTypeA = 50, kFirstTypeB = 250;

// The fundamental's angle that the first retune takes as the last one, radians per sample.
constexpr double kInitialOmega0 = 2.8559932595432795;

struct ResonatorSettings {
  std::array<float, kRampCount> ramped{};
  std::array<double, kExcitationCount> excitation{};
  int type = 0;
  int quality = 0;
};

struct Settings {
  int topology = kAlone;
  ResonatorSettings resonator[2];
};

struct Inputs {
  const float* damper;
  const float* force;
  const float* pitchA;
  const float* pitchModA;
  const float* velocityA;
  const float* pitchB;
  const float* velocityB;
};

int mode_count_for_quality(int quality, int type);
ObjectKind object_kind(int type);

struct Resonator {
  bool isB = false;
  std::array<SmoothRamp, kRampCount> ramps{};
  std::array<double, kRampCount> last{};
  std::array<double, kExcitationCount> exciteCurrent{}, exciteLast{};
  int typeCurrent = 0, typeInUse = 0, qualityCurrent = 0, qualityInUse = 0;
  float dampedCurrent = 0, dampedTarget = 0, dampedStep = 0;
  int dampedStepsLeft = 0;
  ModeSet modes;
  ModeBank bank;
  double directSum = 0;      // u for a, O for b
  double gainDirectSum = 0;  // v for a
  int active = 0;
  double lastOmega0 = kInitialOmega0;
  double lastPitch = 0;
  DualTube tube;
  double impedance = 1;  // M, for b

  // The object is looked up once per type change: the sample loop asks for it many times.
  void useType(int type) {
    typeInUse = type;
    kind_ = object_kind(type);
  }
  ObjectKind kind() const { return kind_; }
  bool isTube() const { return kind_ == kClosedTube || kind_ == kOpenTube; }
  int modeCount() const { return mode_count_for_quality(qualityInUse, typeInUse); }

private:
  ObjectKind kind_ = kString;
};

class DualResonator {
public:
  void init(float rate);
  // At a block start after a parameter change; snap makes every ramp jump (after a load).
  void takeSettings(const Settings& settings, bool snap);
  void process(const Inputs& in, float* left, float* right, int frames);
  void reset();
  // Before each block's process: the strike-position error draws on the record's own noise.
  void beginNoise(const ModuleRecord* record) { strikeError_.begin(record); }
  void setRate(float rate) { rate_ = rate; }

  const Resonator& resonator(int r) const { return res_[r]; }
  int topologyInUse() const { return topologyInUse_; }

private:
  struct SampleFlags {
    bool topology = false;
    bool structure[2] = {false, false};
    unsigned changed[2] = {0, 0};
    bool gainsDue[2] = {false, false};
    bool frequencies[2] = {false, false};
    bool coefficients[2] = {false, false};
  };

  // Clears everything that carries sound: the input high-pass, the modes' states and the tubes.
  void silence();
  void controlUpdate(SampleFlags& f);
  void gateAndDamping(SampleFlags& f, float damper, const double pitch[2]);
  void damperStep(SampleFlags& f);
  void clearStates(Resonator& r);
  void rebuildStructure(Resonator& r);
  void updateGains(Resonator& r, double pitch, double velocity);
  void computeCoefficients(Resonator& r, double pitch, bool frequenciesChanged);
  double impedanceOfB(double pitch) const;
  void tubeCoefficients(Resonator& r, float decay);
  void modalCoefficients(Resonator& r, float decay, float tracking, bool frequenciesChanged);
  // One sample of both bodies joined by the topology, for the high-passed force w.
  float signal(double w, double modA);
  double couplingOfA(int lanes, double modA) const;
  double returnOfB(int lanes) const;
  double runA(int lanes, double w, double q, double couplingA, double modA);
  void runB(int lanes, double d);

  float rate_ = 44100;
  int topologyCurrent_ = kAlone, topologyInUse_ = kAlone;
  int controlCountdown_ = 0, damperCountdown_ = 0, gate_ = 3;
  ChangeCredit gateCredit_;  // for the damper's edges
  double modA_ = 0;  // a's pitch modulation of the last sample
  FoldedBiquad<double> inputHighpass_;
  Resonator res_[2];
  RecordNoise strikeError_;
};

}  // namespace dual
