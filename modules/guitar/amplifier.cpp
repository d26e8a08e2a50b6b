// The tone stack and guitar amplifier records: one tone-stack model (8 times the sum of a leaky
// integrator, a 2500 Hz high-pass and the dry signal), in the amplifier switchable and followed
// by a switchable speaker and an output level. Parameters move in a control step every 10
// samples, their ramps taking 400 steps.
#include "modules/guitar/amplifier.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/biquad.h"
#include "dsp/constants.h"
#include "dsp/denormal_guard.h"
#include "dsp/one_pole.h"
#include "dsp/ramp.h"
#include "modular/module_factory.h"
#include "modular/module_record.h"
#include "modular/record_ports.h"
#include "parameters/parameter_t.h"

namespace {

// At one control step per 10 samples a full ramp lasts 4000 samples, about 83 ms at 48 kHz.
constexpr int kToneRamp = 400;
constexpr int kControlEvery = 10;
constexpr float kHighpassFrequency = 2500;
constexpr float kToneGain = 8;

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using ExponentialFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;

// The ramped parameters, in registration order after the switches.
enum Ramped { kFrequencyInt, kHighpassAmp, kDryAmp, kLowFreq, kHighFreq, kHighQ, kLevel, kRamped };
// This count relies on the order of Ramped: the tone stack's values must stay in front, so that
// one bound separates both records.
constexpr int kToneRamped = 3;  // the tone stack alone has the first three

struct RampedParameter {
  Parameter* parameter;
  SmoothRamp ramp;
  // Starts as NaN, which compares unequal to every number, so the first comparison always finds a
  // move.
  float used;  // the value the coefficients were built from
};

// Serves both records; amp is set once at creation and decides how many ramps run, which
// parameters are registered and which path the audio takes.
struct t_tone_record : ModuleRecord {
  bool amp = false;
  float rate = 0;
  IntParameter on_off, tone_on_off, spkr_on_off;
  ExponentialFloat frequency_int, highpass_amp, spkr_low_freq, spkr_high_freq, spkr_high_Q;
  LinearFloat dry_amp, amp_amp_dB;
  RampedParameter ramped[kRamped] = {};
  // The _value fields hold what the parameters last said, the _used fields what the audio loop
  // obeys. They meet in switch_step, so a switch turns over together with the clearing of its
  // filters.
  int tone_value = 1, tone_used = 1, spkr_value = 1, spkr_used = 1;
  // changed asks for the parameters to be read at the next block, snap makes that reading jump
  // instead of ramp, and first_step forces every coefficient set to be built once.
  bool changed = true, snap = true, first_step = true;
  int countdown = 0;
  OnePoleCoefficients integrator{1, 1, 0}, highpass{1, -1, 0}, speaker_highpass{1, -1, 0};
  OnePoleState integrator_state, highpass_state, speaker_highpass_state;
  Biquad<float> speaker_lowpass;
  float dry_gain = 0;
  float output_gain = 1;
};

t_tone_record* tone_of(ModuleRecord* r) { return static_cast<t_tone_record*>(r); }

int ramped_count(const t_tone_record* g) { return g->amp ? kRamped : kToneRamped; }
float now(const t_tone_record* g, int i) { return g->ramped[i].ramp.current; }

// Runs at the start of a block, only after a change was flagged. Switch values are just noted here
// and applied by switch_step.
void take_parameters(t_tone_record* g) {
  if (g->amp) {
    g->tone_value = g->tone_on_off.getMidiInt();
    g->spkr_value = g->spkr_on_off.getMidiInt();
  }
  for (int i = 0; i < ramped_count(g); ++i) {
    SmoothRamp& r = g->ramped[i].ramp;
    const float v = g->ramped[i].parameter->getValue();
    // A snapped ramp starts at its goal with nothing left to travel; otherwise it sets out from
    // where it stands, so a change in mid-ramp makes no jump.
    if (g->snap) r = {v, v, 0, 0, kToneRamp};
    else r.retarget(v);
  }
  // Makes the very next sample a control step, so no sample is filtered with coefficients from
  // before the snap.
  if (g->snap) g->countdown = 0;
  g->changed = g->snap = false;
}

// 113 / (2 pi f) at 0 Hz, falling as 1 / f above its corner.
void build_integrator(t_tone_record* g) {
  // The 50 Hz are added to the parameter: its default of 50 gives a corner at 100 Hz, its lowest
  // value of 1.25 one at 51.25 Hz.
  const float f = now(g, kFrequencyInt) + 50;
  const float w = f * kTwoPiF / g->rate, o = 1.0f / std::tan(0.5f * w);
  // w * rate is 2 pi f again, and the factor o + 1 cancels in the gain at 0 Hz. With f = 100 that
  // gain is 113 / 628.3, about 0.18.
  const float b = 113.0f / ((w * g->rate) * (o + 1));
  g->integrator = {b, b, (1 - o) / (o + 1)};
}

void build_highpass(t_tone_record* g) {
  const float t = std::tan(kTwoPiF * kHighpassFrequency / g->rate * 0.5f);
  // The gain far above the corner is the parameter less 0.051: the default 0.18 gives 0.129, and
  // the minimum 0.0514 leaves only 0.0004.
  const float b = (now(g, kHighpassAmp) - 0.051f) / (1 + t);
  g->highpass = {b, -b, (t - 1) / (1 + t)};
}

void build_speaker_highpass(t_tone_record* g) {
  const float u = kTwoPiF * now(g, kLowFreq) / g->rate * 0.5f;
  // The quotient is the tangent of half the corner's angle; with b = 1 / (r + 1) the gain well
  // above the corner is 1.
  const float r = std::sin(u) / std::cos(u), b = 1 / (r + 1);
  g->speaker_highpass = {b, -b, (r - 1) * b};
}

// At the lowest rates the speaker's corner can lie past half the rate: it is held below it.
void build_speaker_lowpass(t_tone_record* g) {
  const CosSin w = limited_cos_sin(kTwoPiF * now(g, kHighFreq) / g->rate);
  const float alpha = w.s / (2 * now(g, kHighQ)), c = w.c;
  // The three feed-forward terms sum to the same value as the denominator at 0 Hz, so low notes
  // pass at gain 1 whatever the Q.
  const float b0 = (1 - c) / (2 * (1 + alpha));
  g->speaker_lowpass.set({b0, (1 - c) / (1 + alpha), b0, -2 * c / (1 + alpha),
                          (1 - alpha) / (1 + alpha)});
}

// The parameter reaches down to -0.01, so the lowest eighth of its range is held at silence
// instead of turning the phase over.
void build_dry(t_tone_record* g) { g->dry_gain = std::max(0.0f, now(g, kDryAmp)); }
void build_level(t_tone_record* g) {
  // Decibels to a factor: 10 dB gives about 3.16, -10 dB about 0.316.
  g->output_gain = static_cast<float>(std::pow(10.0, 0.05 * now(g, kLevel)));
}

// Which ramped values each coefficient set is built from.
struct Rebuild {
  // Both ends are included; a set is rebuilt when one value between them has moved.
  int first, last;
  void (*build)(t_tone_record*);
};
constexpr Rebuild kRebuilds[] = {{kFrequencyInt, kFrequencyInt, build_integrator},
                                 {kHighpassAmp, kHighpassAmp, build_highpass},
                                 {kDryAmp, kDryAmp, build_dry},
                                 {kLowFreq, kLowFreq, build_speaker_highpass},
                                 {kHighFreq, kHighQ, build_speaker_lowpass},
                                 {kLevel, kLevel, build_level}};

// A filter that is switched off does not run and keeps its old memory. Clearing it at each turn of
// the switch keeps that stale sound from coming out when it is switched on again.
void switch_step(t_tone_record* g) {
  if (g->tone_value != g->tone_used) {
    g->integrator_state = {};
    g->highpass_state = {};
    g->tone_used = g->tone_value;
  }
  if (g->spkr_value != g->spkr_used) {
    g->speaker_highpass_state = {};
    g->speaker_lowpass.clear();
    g->spkr_used = g->spkr_value;
  }
}

// Called for every sample, before the sample is filtered; nine calls out of ten only count down.
void control_step(t_tone_record* g) {
  if (g->countdown > 0) {
    --g->countdown;
    return;
  }
  g->countdown = kControlEvery - 1;
  const int count = ramped_count(g);
  for (int i = 0; i < count; ++i) g->ramped[i].ramp.advance();
  for (const Rebuild& r : kRebuilds) {
    // Skips the speaker and level sets on the tone stack, whose ramps there are neither advanced
    // nor set.
    if (r.last >= count) continue;
    // A ramp that has arrived keeps its value, so its set is not rebuilt and the trigonometry is
    // spared.
    bool moved = g->first_step;
    for (int i = r.first; i <= r.last; ++i) moved = moved || now(g, i) != g->ramped[i].used;
    if (!moved) continue;
    r.build(g);
    for (int i = r.first; i <= r.last; ++i) g->ramped[i].used = now(g, i);
  }
  g->first_step = false;
  if (g->amp) switch_step(g);
}

// The filters add the engine's tiny offset so a silent input never leaves them in denormals.
float tone(t_tone_record* g, float x) {
  // Both filters hear the same input side by side; neither feeds the other.
  const float i = g->integrator_state.run(g->integrator, x + kDenormalOffset);
  const float hp = g->highpass_state.run(g->highpass, x + kDenormalOffset);
  return kToneGain * (i + hp + g->dry_gain * x);
}

void tone_process(ModuleRecord* record, int frames) {
  t_tone_record* g = tone_of(record);
  const float* in = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  if (!in || !out) return;
  // The main switch is read straight from its parameter, once per block and without a ramp. While
  // it is off the flags stay pending, so changes made meanwhile are taken up when it is on again.
  if (g->on_off.getMidiInt() == 0) {
    std::copy(in, in + frames, out);
    return;
  }
  if (g->changed) take_parameters(g);
  for (int n = 0; n < frames; ++n) {
    control_step(g);
    const float x = in[n];
    if (!g->amp) {
      out[n] = tone(g, x);
      continue;
    }
    // With the tone stack switched off the signal passes unscaled, without the gain of 8.
    float t = g->tone_used ? tone(g, x) : x;
    if (g->spkr_used) {
      t = g->speaker_highpass_state.run(g->speaker_highpass, t + kDenormalOffset);
      t = g->speaker_lowpass.run(t + kDenormalOffset);
    }
    out[n] = g->output_gain * t;
  }
}

// Only raises flags; the new values are read in tone_process. Reason 1 makes them jump instead of
// ramp.
void tone_parameter_changed(ModuleRecord* record, int, int reason) {
  t_tone_record* g = tone_of(record);
  g->changed = true;
  if (reason == 1) g->snap = true;
}

void amp_reset(ModuleRecord* record) {
  t_tone_record* g = tone_of(record);
  g->changed = g->snap = true;
  g->integrator_state = {};
  g->highpass_state = {};
  g->speaker_highpass_state = {};
  g->speaker_lowpass.clear();
}

// g->amp must already be set, as it decides which parameters are registered.
void init_parameters(t_tone_record* g) {
  using namespace parameter_unit;
  g->on_off.init(kOnOffParameterId, 0, 1, 1, "on_off", OnOff);
  g->frequency_int.init(kAmpIntegratorFrequencyId, 2000, 1.25f, 50, "frequency_int", Number);
  g->highpass_amp.init(kAmpHighpassGainId, 0.0514f, 0.63f, 0.18f, "highpass_amp", Number);
  g->dry_amp.init(kAmpDryGainId, -0.01f, 0.07f, 0.03f, "dry_amp", Number);
  g->tone_on_off.init(kAmpToneOnOffId, 0, 1, 1, "tone_on_off", OnOff);
  g->spkr_low_freq.init(kAmpSpeakerLowFrequencyId, 40, 300, 100, "spkr_low_freq", Number);
  g->spkr_high_freq.init(kAmpSpeakerHighFrequencyId, 2000, 10000, 6000, "spkr_high_freq", Number);
  g->spkr_high_Q.init(kAmpSpeakerHighQId, 0.7f, 8, 1, "spkr_high_Q", Number);
  g->spkr_on_off.init(kAmpSpeakerOnOffId, 0, 1, 1, "spkr_on_off", OnOff);
  g->amp_amp_dB.init(kAmpOutputLevelId, -10, 10, 0, "amp_amp_dB", Number);
  // Must follow the order of the Ramped enum, since the ramps are addressed through it.
  Parameter* rampedOrder[kRamped] = {&g->frequency_int, &g->highpass_amp, &g->dry_amp,
                                     &g->spkr_low_freq, &g->spkr_high_freq, &g->spkr_high_Q,
                                     &g->amp_amp_dB};
  for (int i = 0; i < kRamped; ++i)
    g->ramped[i] = {rampedOrder[i], {0, 0, 0, 0, kToneRamp},
                    std::numeric_limits<float>::quiet_NaN()};
  Parameter* tone[] = {&g->on_off, &g->frequency_int, &g->highpass_amp, &g->dry_amp};
  Parameter* amp[] = {&g->tone_on_off, &g->spkr_low_freq, &g->spkr_high_freq, &g->spkr_high_Q,
                      &g->spkr_on_off, &g->amp_amp_dB};
  for (Parameter* p : tone) module_add_parameter(g, p, 0);
  if (g->amp)
    for (Parameter* p : amp) module_add_parameter(g, p, 0);
}

ModuleRecord* create_tone_record(const char* text, bool amp) {
  CreationHead head;
  if (!parse_creation_head(text, head)) return nullptr;
  t_tone_record* g = create_module_record<t_tone_record>(1, 1);
  if (!g) return nullptr;
  g->amp = amp;
  g->rate = head.rate;
  g->process = tone_process;
  g->parameter_changed = tone_parameter_changed;
  // The tone stack's reset only brings the next control step forward; its ramps and filter memory
  // stay as they are.
  g->reset = amp ? amp_reset : [](ModuleRecord* r) { tone_of(r)->countdown = 0; };
  module_set_names(g, amp ? "gtr_amp" : "tone_stack", head.name);
  init_parameters(g);
  g->changed = g->snap = g->first_step = true;
  return g;
}

}  // namespace

ModuleRecord* create_tone_stack(const char* text) { return create_tone_record(text, false); }
ModuleRecord* create_gtr_amp(const char* text) { return create_tone_record(text, true); }
