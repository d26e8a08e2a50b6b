// The custom LFO's phase runs at most 10 Hz (twice that for sample and hold); the level and
// rate inputs are read again only when they change.
#include "modules/classes/custom_lfo.h"

#include <algorithm>
#include <cmath>

#include "dsp/fast_exp2.h"
#include "dsp/sine_poly.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_record.h"
#include "modular/sync_ports.h"
#include "modules/classes/dsp/lfo_wave_generator.h"
#include "modules/classes/lfo_choices.h"

namespace {

constexpr float kHighestRate = 10;  // Hz, before the multiplier
// At most half a cycle per sample, whatever the sampling rate.
constexpr float kLargestStep = 0.5f;

// One turn is enough for x from -1 up to 2, which covers a phase in [0, 1) moved by a setting
// change of at most 1 either way.
float wrapped_once(float x) {
  if (x >= 1) return x - 1;
  if (x < 0) return x + 1;
  return x;
}

}  // namespace

void KaspinCustomLfoModule::initialize(std::istream&) {
  onOff_.init(OnOff, 1, "on_off", "Off", "On", nullptr);
  init_lfo_waveform(waveform_, Waveform);
  rate_.init(Rate, 0.01f, 10, 2, "rate", parameter_unit::Hertz);
  sync_.init(Sync, 0, "sync", "Off", "On", nullptr);
  init_lfo_sync_rate(syncRate_, SyncRate);
  amount_.init(Amount, 0, 1, 1, static_cast<int>(samplingRate / 1000), "amount",
               parameter_unit::GainDecibelOrOff);
  phaseSetting_.init(Phase, 0, 1, 0, "phase", parameter_unit::Number);
  retrig_.init(Retrig, 1, "retrig", "Off", "On", nullptr);
  phase_ = 0;
  increment_ = 0;
  rateMultiplier_ = 1;
  shape_ = Sine;
  // A fixed seed, so each instance draws the same sequence after initialisation. Two draws give
  // RandomRamp both its ends.
  random_.state = 1;
  drawNext();
  previousRandom_ = currentRandom_;
  drawNext();
  // Set before registration, so that a first Phase notice carrying the same setting shifts the
  // phase by 0.
  lastPhaseSetting_ = phaseSetting_.value.get();
  previousGate_ = false;
  wasRunning_ = false;
  for (Parameter* p : std::initializer_list<Parameter*>{&onOff_, &waveform_, &rate_, &sync_,
                                                        &syncRate_, &amount_, &phaseSetting_,
                                                        &retrig_}) {
    addParameter(p, 0);
  }
}

// r = rand() 2^-15 2 - 1, in [-1, 1).
void KaspinCustomLfoModule::drawNext() {
  // A draw of 0 gives -1, 16384 gives 0 and 32767 gives 0.99994.
  currentRandom_ = static_cast<float>(random_.next()) * (1.0f / 32768.0f) * 2 - 1;
}

bool KaspinCustomLfoModule::request(int code, va_list* args) {
  // The port is borrowed, never freed here, and process reads it in each synced block, so it must
  // outlive its use. Without one, synced() stays false.
  if (code == kSyncRequest) source_ = va_arg(*args, CSyncInputPort*);
  return false;
}

float KaspinCustomLfoModule::syncedIncrement() const {
  const int choice = std::clamp(static_cast<int>(syncRate_.getValue()), 0, kLfoSyncRateCount - 1);
  const float bars = kLfoSyncBars[choice];
  // A bar of four beats lasts 240 / tempo seconds. At 120 beats per minute that is 2 s, so a
  // quarter of a bar takes 0.5 s, or 2 / 44100 of a cycle per sample at 44100 Hz. source_ must be
  // set; callers check synced() first.
  return source_->current.tempo / (static_cast<float>(samplingRate) * 240 * bars);
}

float KaspinCustomLfoModule::freeIncrement() const {
  return rate_.value.get() / static_cast<float>(samplingRate);
}

void KaspinCustomLfoModule::syncVoicePhases() {
  if (!hostRecord) return;
  // Each record in the list is taken to be this same class behind its bridge. Only the phase is
  // copied, not the random values.
  for (const t_module_node* node = hostRecord->slaves; node; node = node->next) {
    StandardModuleBridge<KaspinCustomLfoModule>::object(node->record)->phase_ = phase_;
  }
}

void KaspinCustomLfoModule::parameterChanged(int id, int reason) {
  switch (id) {
    case OnOff:
      // process leaves early while the LFO is off and does not advance the ramps, so one caught
      // midway would otherwise finish its glide after switching on.
      if (reason == 2 && onOff_.getValue() == 1) {
        for (SmoothRamp* r : ramps) r->jump();
      }
      break;
    case Retrig:
      if (hostRecord && hostRecord->slaves && retrig_.getValue() == 0) syncVoicePhases();
      break;
    case Phase: {
      const float setting = phaseSetting_.value.get();
      // Shifts the running cycle by the change instead of restarting it: phase 0.9 with the
      // setting going from 0 to 0.25 becomes 1.15, wrapped to 0.15.
      phase_ = wrapped_once(phase_ + setting - lastPhaseSetting_);
      lastPhaseSetting_ = setting;
      break;
    }
    case Sync: increment_ = synced() ? syncedIncrement() : freeIncrement(); break;
    case Rate:
      if (sync_.getValue() == 0) increment_ = freeIncrement();
      break;
    case Waveform:
      shape_ = std::clamp(static_cast<int>(waveform_.getValue()), 0, int{RandomRamp});
      // Sample and hold draws once per turn of the phase, so it gets two new values per period of
      // the set rate.
      rateMultiplier_ = shape_ == SampleAndHold ? 2 : 1;
      break;
    default: break;
  }
}

float KaspinCustomLfoModule::shape(float p) const {
  switch (shape_) {
    case Sine: return sine_poly_powers_float(p);
    case Square: return p < 0.5f ? -1.0f : 1.0f;
    case Triangle: return p < 0.5f ? 4 * p - 1 : 1 - (p - 0.5f) * 4;
    case RampUp: return 2 * p - 1;
    case RampDown: return 1 - 2 * p;
    case SampleAndHold: return currentRandom_;
    // Runs from the previous value to the current one. On a wrap process makes the current value
    // the previous one, so the line continues without a step.
    default: return (1 - p) * previousRandom_ + p * currentRandom_;
  }
}

void KaspinCustomLfoModule::advanceRamps() {
  for (SmoothRamp* r : ramps) r->advance();
}

void KaspinCustomLfoModule::process(int frames) {
  const float* gate = inputBuffer(1);
  const float* level = inputBuffer(2);
  const float* rate = inputBuffer(3);
  float* out = outputBuffer(1);
  float lv = fast_exp2_single_ln2(level[0]), rt = fast_exp2_single_ln2(rate[0]);
  if (onOff_.getValue() == 0) {
    std::fill(out, out + frames, 0.0f);
    return;
  }
  if (synced()) {
    const bool running = source_->current.running;
    // The transport starting restarts the cycle at the phase setting.
    if (running && !wasRunning_) phase_ = wrapped_once(phaseSetting_.value.get());
    wasRunning_ = running;
    // Worked out anew each block, which is how tempo and sync rate changes take effect.
    increment_ = syncedIncrement();
  }
  const float limit = kHighestRate / static_cast<float>(samplingRate);
  const bool retrig = retrig_.getValue() == 1;
  for (int i = 0; i < frames; ++i) {
    const bool high = gate[i] > 0.5f;
    // Only a rising edge restarts, and before the output is formed, so the edge's own sample
    // already has the new phase. previousGate_ carries over between blocks and is kept with retrig
    // off too, so enabling it under a held gate does not restart.
    if (high && !previousGate_ && retrig) {
      phase_ = phaseSetting_.value.get();
      previousRandom_ = currentRandom_;
      drawNext();
    }
    if (i > 0 && level[i] != level[i - 1]) lv = fast_exp2_single_ln2(level[i]);
    if (i > 0 && rate[i] != rate[i - 1]) rt = fast_exp2_single_ln2(rate[i]);
    previousGate_ = high;
    // fmin and fmax let a not-a-number input fall to a limit rather than through.
    out[i] = std::fmin(std::fmax(shape(phase_) * amount_.value.current * lv, -1.0f), 1.0f);
    // The limit comes before the multiplier: 2 Hz raised to 16 Hz by the rate input runs at 10 Hz,
    // or 20 Hz for sample and hold.
    phase_ += std::fmin(std::fmin(increment_ * rt, limit) * rateMultiplier_, kLargestStep);
    if (phase_ >= 1) {
      previousRandom_ = currentRandom_;
      drawNext();
      while (phase_ >= 1) phase_ -= 1;
    }
    advanceRamps();
  }
}
