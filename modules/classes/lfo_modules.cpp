// The LFO modules' rates, phases and blocks. Both keep their phases inside 0..1 with 1 itself
// wrapped to 0: the waveforms are defined up to the end of a cycle, and some jump there.
#include "modules/classes/lfo_modules.h"

#include <algorithm>
#include <cmath>

#include "dsp/constants.h"
#include "modular/sync_ports.h"
#include "modules/classes/lfo_choices.h"

namespace {

// x brought into 0 <= x < 1 by whole cycles; not-a-number reads as 0.
float wrapped(float x) {
  // Infinities must leave here too: infinity minus its own floor would be not-a-number, and a
  // phase would never recover from that.
  if (!std::isfinite(x)) return 0;
  x -= std::floor(x);
  // A tiny negative x such as -1e-9 becomes exactly 1 in float after the subtraction, so the upper
  // end needs its own check.
  return x >= 1 ? 0.0f : x;
}

// Adds a half and truncates towards zero, so 2.5 gives 3 and 2.4 gives 2; this rounds properly
// only from -0.5 upwards.
int rounded_index(float x) { return static_cast<int>(0.5f + x); }

// Rates beyond this are capped at half the sampling rate anyway; the tempo's whole part must
// stay an int.
constexpr float kHighestTempo = 1e9f;

// Row order must follow the ids from Waveshape on: initialize() gives row i the id Waveshape + i,
// and value() indexes by the same distance.
constexpr DirectSpec kSyncLfoSpecs[7] = {
    {"Waveshape", 0, 0, 6},
    {"PulseWidth", 0.5f, 0, 1},
    {"LfoSync", 0, 0, kTempoDivisions - 1},
    {"LfoRate", 120, 5.9604645e-8f, kOpenBound},
    {"ResetOnGate", 0, 0, 1},
    {"Dephase", 0, 0, 1},
    {"QM1Compatibility", 0, 0, 1},
};

// Shape codes by "Waveshape"; -1 keeps the shape.
constexpr int kSyncLfoShapes[7] = {LfoWaveGenerator::Sine, LfoWaveGenerator::Triangle,
                                   LfoWaveGenerator::Pulse, LfoWaveGenerator::SampleAndHold,
                                   LfoWaveGenerator::SmoothRandom,
                                   LfoWaveGenerator::LimitedTriangle, -1};

void init_smooth(DirectSmoothParameter& p, int id, const char* name, int length) {
  p.ramp = {1, 1, 0, 0, length};
  p.id = id;
  p.name = name;
  p.minimum = 0;
  p.maximum = kOpenBound;
}

// Both ends must be 0: a fade-in starts with current at 0 and a fade-out has its target at 0, yet
// either still has samples to render.
bool silent(const DirectSmoothParameter& p) { return p.ramp.current == 0 && p.ramp.target == 0; }

}  // namespace

void DirectSyncLFO::initialize(std::istream&) {
  sync_.init(static_cast<float>(samplingRate));
  wave_ = LfoWaveGenerator();
  // Ramps last 50 ms, which is 2400 samples at 48 kHz.
  const int length = static_cast<int>(0.05 * samplingRate);
  init_smooth(on_, On, "On", length);
  init_smooth(gain_, Gain, "Gain", length);
  for (std::size_t i = 0; i < params_.size(); ++i) {
    DirectParameter& p = params_[i];
    p.id = static_cast<int>(i) + Waveshape;
    p.name = kSyncLfoSpecs[i].name;
    p.value = kSyncLfoSpecs[i].defaultValue;
    p.minimum = kSyncLfoSpecs[i].minimum;
    p.maximum = kSyncLfoSpecs[i].maximum;
  }
  addParameter(&on_, 0);
  addParameter(&gain_, 0);
  for (DirectParameter& p : params_) addParameter(&p, 0);
  // Starting low makes a gate that is already high in the first block count as a rising edge.
  gate_ = 0;
  splitInput = 3;
}

void DirectSyncLFO::chooseRate() {
  const int index = rounded_index(value(LfoSync));
  // Choice 0 runs freely at "LfoRate"; from 1 on the choice indexes the tempo divisions and the
  // clock input sets the pace.
  if (index < 1) {
    sync_.setExternalSync(false);
    sync_.setTempo(std::min(value(LfoRate), kHighestTempo));
    return;
  }
  sync_.setExternalSync(true);
  // Divisions are in beats and the cycle length is in whole notes of four beats, so a division of
  // 2 beats gives 0.5.
  sync_.cycleLength = 0.25f * tempo_division_beats()[index];
}

void DirectSyncLFO::choosePhaseOffset() {
  const float offset = value(Dephase);
  // Moves the running phase only by the change of offset, so the cycle keeps its place: phase 0.9
  // with the offset going from 0.25 to 0.5 gives 1.15, wrapped to 0.15. The old offset is needed
  // here, so it is replaced afterwards.
  sync_.phase = wrapped(sync_.phase + offset - sync_.startPhase);
  sync_.startPhase = offset;
}

void DirectSyncLFO::chooseShape() {
  const int shape = kSyncLfoShapes[std::clamp(rounded_index(value(Waveshape)), 0, 6)];
  if (shape < 0) return;
  const bool inverted = shape == LfoWaveGenerator::Pulse && value(QM1Compatibility) >= 0.5f;
  wave_.shape = inverted ? LfoWaveGenerator::InvertedPulse : shape;
}

void DirectSyncLFO::parameterChanged(int id, int) {
  switch (id) {
    case LfoSync:
    case LfoRate: chooseRate(); break;
    case PulseWidth: wave_.setPulseWidth(value(PulseWidth)); break;
    case Dephase: choosePhaseOffset(); break;
    case Waveshape: chooseShape(); break;
    default: break;
  }
}

// Only marks the restart; the next tick in nextPhase() carries it out, so the phase changes inside
// the sample loop and not between blocks.
void DirectSyncLFO::restart() {
  sync_.restartPending = true;
  on_.ramp.jump();
  gain_.ramp.jump();
}

// The clock edge, the increment and a pending restart; a phase that lands on 1 (an increment
// summing to it, or a restart at an offset of 1) starts the next cycle.
float DirectSyncLFO::nextPhase(float clock) {
  sync_.tick(0, clock);
  if (sync_.phase >= 1) sync_.phase -= 1;
  return sync_.phase;
}

void DirectSyncLFO::process(int frames) {
  const float* clock = inputBuffer(1);
  // The gate is sampled once per block, at its first frame, so a pulse that falls between two
  // block starts goes unnoticed.
  const float g = inputBuffer(3)[0] >= 0.5f ? 1.0f : 0.0f;
  if (g != gate_) {
    // Only the rising edge restarts the phase. The falling edge still has to be stored in gate_,
    // or the next rise would not be seen as a change.
    if (g == 1 && value(ResetOnGate) > 0.5f) sync_.restartPending = true;
    gate_ = g;
  }
  float* out = outputBuffer(1);
  if (silent(on_) || silent(gain_)) {
    for (int i = 0; i < frames; ++i) {
      // The phase keeps counting through silence, so the LFO is still in step with its clock when
      // it fades in again.
      nextPhase(clock[i]);
      out[i] = 0;
    }
    return;
  }
  for (int i = 0; i < frames; ++i) {
    const float o = nextPhase(clock[i]);
    const float w = wave_.evaluate(o);
    // Stored after evaluate(), which therefore still finds the phase of the preceding sample in
    // previousPhase.
    wave_.previousPhase = o;
    // "On" and "Gain" are both open above: their product could overflow.
    out[i] = within_open_bound(w * on_.ramp.current * gain_.ramp.current);
    on_.ramp.advance();
    gain_.ramp.advance();
  }
}

namespace {

// Indexed by the "waveform" choice, so the order must match the texts in init_lfo_waveform().
constexpr int kStereoShapes[7] = {LfoWaveGenerator::Sine,       LfoWaveGenerator::Pulse,
                                  LfoWaveGenerator::Triangle,   LfoWaveGenerator::RampUp,
                                  LfoWaveGenerator::RampDown,   LfoWaveGenerator::HeldRandom,
                                  LfoWaveGenerator::RandomSlope};
constexpr int kSampleAndHoldChoice = 5;

}  // namespace

void MvStereoLfoModule::initialize(std::istream&) {
  onOff_.init(OnOff, 1, "on_off", "Off", "On", nullptr);
  init_lfo_waveform(waveform_, Waveform);
  rate_.init(Rate, 0.01f, 10, 2, "rate", parameter_unit::Hertz);
  sync_.init(Sync, 0, "sync", "Off", "On", nullptr);
  init_lfo_sync_rate(syncRate_, SyncRate);
  amount_.init(Amount, 0, 1, 1, static_cast<int>(samplingRate / 1000), "amount",
               parameter_unit::Unitless);
  stereoMode_.init(StereoMode, PhaseLocked, "stereo_mode", "Spin", "Phase", nullptr);
  relativeSpin_.init(RelativeSpin, 0, 1, 0.5f, "relative_spin", parameter_unit::Percent);
  relativePhase_.init(RelativePhase, 0, 1, 0, "relative_phase", parameter_unit::Number);
  phaseSetting_.init(Phase, 0, 1, 0, "phase", parameter_unit::Number);
  wasRunning_ = false;
  source_ = nullptr;
  speed_ = 1;
  // The baseline for later "phase" changes, which move the running phase by their difference from
  // it; phaseSetting_ must be initialized before this line.
  lastPhaseSetting_ = phaseSetting_.value.get();
  phase_ = {0, 0};
  increment_ = {0, 0};
  wave_ = {LfoWaveGenerator(), LfoWaveGenerator()};
  for (Parameter* p : std::initializer_list<Parameter*>{
           &onOff_, &waveform_, &rate_, &sync_, &syncRate_, &amount_, &stereoMode_,
           &relativeSpin_, &relativePhase_, &phaseSetting_}) {
    addParameter(p, 0);
  }
}

// Sync overrides the stereo mode: while it is on, the channels keep a fixed distance even when
// "Spin" is chosen.
bool MvStereoLfoModule::locked() const {
  return sync_.getMidiInt() == 1 || stereoMode_.getMidiInt() == PhaseLocked;
}

// Derives the right channel from the left, so callers set phase_[0] and increment_[0] first. When
// spinning, only the right increment changes: a relative spin of 0.5 turns 0.001 into 0.0015, and
// the right phase runs on without a jump.
void MvStereoLfoModule::update() {
  if (locked()) {
    phase_[1] = wrapped(phase_[0] + relativePhase_.value.get());
    increment_[1] = increment_[0];
  } else {
    increment_[1] = (1 + relativeSpin_.value.get()) * increment_[0];
  }
}

// Puts the right phase where it would be had both channels left 0 together: with a relative spin
// of 0.5, a left phase of 0.8 gives 1.2, wrapped to 0.2.
void MvStereoLfoModule::spinRight() {
  phase_[1] = wrapped((1 + relativeSpin_.value.get()) * phase_[0]);
}

void MvStereoLfoModule::freeRate() {
  increment_[0] = rate_.value.get() / static_cast<float>(samplingRate);
}

// Needs a source_, so call it only when synced() holds. The 240 is 60 seconds times four beats per
// whole note: at tempo 120, 48 kHz and the choice "1/4", the result is 120 / (48000 * 240 * 0.25)
// = 1/24000, a cycle of half a second.
float MvStereoLfoModule::syncedIncrement() const {
  const int choice = std::clamp(syncRate_.getMidiInt(), 0, kLfoSyncRateCount - 1);
  const float bars = kLfoSyncBars[choice];
  return source_->current.tempo / (static_cast<float>(samplingRate) * 240 * bars);
}

void MvStereoLfoModule::chooseWaveform() {
  const int choice = waveform_.getMidiInt();
  if (choice < 0 || choice > 6) return;
  for (LfoWaveGenerator& w : wave_) w.shape = kStereoShapes[choice];
  // advance() multiplies the increment by this, so sample and hold draws two values in the time
  // another waveform takes for one cycle.
  speed_ = choice == kSampleAndHoldChoice ? 2.0f : 1.0f;
}

void MvStereoLfoModule::parameterChanged(int id, int reason) {
  const bool syncOn = sync_.getMidiInt() == 1;
  switch (id) {
    case OnOff:
      if (reason == 2 && onOff_.getMidiInt() == 1) StandardModule::reset();
      break;
    case StereoMode:
    case RelativeSpin:
    case RelativePhase:
      update();
      // Only entering spin mode realigns the right phase; a change of the spin amount alters just
      // its speed.
      if (id == StereoMode && stereoMode_.getMidiInt() == Spin && !syncOn) spinRight();
      break;
    case Phase:
      // Shifts by the change of the setting and not to the setting itself, so the cycle keeps its
      // place. update() then carries the shift to the right channel when the two are locked.
      phase_[0] = wrapped(phase_[0] - lastPhaseSetting_ + phaseSetting_.value.get());
      update();
      lastPhaseSetting_ = phaseSetting_.value.get();
      break;
    case Sync:
      // With sync on but no source yet, synced() is false and the free rate stays in use.
      if (synced()) {
        increment_[0] = syncedIncrement();
      } else {
        freeRate();
        if (stereoMode_.getMidiInt() == Spin) spinRight();
      }
      update();
      break;
    case Rate:
      // The rate is not lost while sync is on: switching sync off runs freeRate(), which reads it
      // then.
      if (syncOn) break;
      freeRate();
      update();
      break;
    case Waveform: chooseWaveform(); break;
    // "sync_rate" and "amount" need no case: process() works out the synced increment every block
    // and reads the amount's ramp every frame.
    default: break;
  }
}

bool MvStereoLfoModule::request(int code, va_list* args) {
  // The pointer is borrowed and read in later blocks, so the port must stay alive as long as sync
  // can use it.
  if (code == kSyncRequest) source_ = va_arg(*args, CSyncInputPort*);
  return false;
}

// A channel's random values move on at its wrap; locked, the right one repeats the left's.
void MvStereoLfoModule::advance(int channel) {
  float& p = phase_[channel];
  p += increment_[channel] * speed_;
  if (p < 1) return;
  LfoWaveGenerator& w = wave_[channel];
  w.oldRandom = w.newRandom;
  w.newRandom = channel == 1 && locked() ? wave_[0].newRandom : w.draw();
  // An increment above 1 is possible, so whole cycles are removed and not just one; the random
  // values still move on only once.
  p = wrapped(p);
}

void MvStereoLfoModule::process(int frames) {
  float* out[2] = {outputBuffer(1), outputBuffer(2)};
  // While off, the phases, the ramps and wasRunning_ all stand still and carry on from there when
  // switched on.
  if (onOff_.getMidiInt() == 0) {
    std::fill(out[0], out[0] + frames, 0.0f);
    std::fill(out[1], out[1] + frames, 0.0f);
    return;
  }
  if (synced()) {
    const bool running = source_->current.running;
    // Only the transport's start realigns the phases: a setting of 0.75 with a relative phase of
    // 0.5 puts the left at 0.75 and the right at 0.25.
    if (running && !wasRunning_) {
      phase_[0] = wrapped(phaseSetting_.value.get());
      phase_[1] = wrapped(phaseSetting_.value.get() + relativePhase_.value.get());
    }
    wasRunning_ = running;
    // Recomputed each block so that tempo changes are followed.
    increment_[0] = increment_[1] = syncedIncrement();
  }
  for (int i = 0; i < frames; ++i) {
    // The left channel must advance first: when both wrap on the same frame, the locked right one
    // copies the value the left has just drawn.
    for (int j = 0; j < 2; ++j) {
      const float o = phase_[j];
      const float w = wave_[j].evaluate(o);
      wave_[j].previousPhase = o;
      out[j][i] = amount_.value.current * w;
      advance(j);
    }
    for (int r = 0; r < rampCount; ++r) ramps[r]->advance();
  }
}
