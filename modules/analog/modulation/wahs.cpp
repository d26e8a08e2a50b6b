// Both wahs run the wah filter: the auto-wah moves it by its input's envelope (ten cascaded
// one-poles, on |x| or, in the RMS variant, on x^2 read back +23 dB), the wah by a polynomial sine
// on a TempoSyncRate clock. Both switch with a 50 ms crossfade that restarts from silence.
#include "modules/analog/modulation/wahs.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/denormal_guard.h"
#include "dsp/ramp.h"
#include "modular/empty_callbacks.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/tempo.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/effect_support.h"
#include "modules/analog/modulation/division_clock.h"
#include "modules/analog/modulation/wah_filter.h"
#include "parameters/drivers.h"
#include "parameters/parameter_t.h"
#include "parameters/units.h"

namespace wahs {
namespace {

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using ExpParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using CubeParameter = Parameter_T<CubeDriver, ParameterFloatValue>;

constexpr float kFadeSeconds = 0.05f;
constexpr int kStages = 10;
// Added in each stage on each frame, so silence leaves the stages at a tiny positive level, far
// above the subnormal floats that can slow arithmetic down.
constexpr float kStageFloor = 1e-23f;
constexpr float kRmsReadBack = 14.125376f;  // +23 dB
// The follower's input is held here, so a wild sample leaves its stages finite.
constexpr float kLoudest = 1e6f;

// ---- what both share: the filter's settings and the on/off crossfade ----

struct WahControls {
  IntParameter on_off;
  ExpParameter cutoff;
  ExpParameter resonance;
  CubeParameter depth;
  IntParameter filter_selector;
};

// The share of the filtered signal and its state. While neither on nor fading is set, the process
// functions copy the input through; a fade-out has on already false and fading still true, which
// keeps the filter running until it ends.
struct WahFade {
  SmoothRamp gain;
  bool on;
  bool fading;
};

void fade_init(WahFade& f, float rate) {
  // 2400 frames at 48 kHz, and at least 1 however low the rate.
  const int length = std::max(static_cast<int>(kFadeSeconds * rate), 1);
  f.gain = {1, 1, 0, 0, length};
  f.on = true;
  f.fading = false;
}

void fade_jump(WahFade& f, bool on) {
  f.gain.jumpTo(on ? 1.0f : 0.0f);
  f.on = on;
  f.fading = false;
}

// A switch through a message: on restarts from silence (after the caller's reset), off fades out.
void fade_switch(WahFade& f, bool on) {
  // The caller's reset has just jumped the gain to 1, so it is pulled back to 0 here before the
  // ramp starts. A switch-off acts only if the fade was on, so a repeated one does not start the
  // ramp again.
  if (on) {
    f.gain.current = 0;
    f.gain.retarget(1);
    f.on = f.fading = true;
  } else if (f.on) {
    f.gain.retarget(0);
    f.on = false;
    f.fading = true;
  }
}

// Blends in place: out arrives holding the filtered signal and in must still hold the dry one, so
// the two may not be the same buffer. At gain 0.25 the result is a quarter filtered and three
// quarters dry.
void fade_block(WahFade& f, const float* in, float* out, int frames) {
  if (!f.fading) return;
  for (int n = 0; n < frames; ++n) {
    out[n] = f.gain.current * out[n] + (1 - f.gain.current) * in[n];
    f.gain.advance();
  }
  // Checked once a block: if the ramp ends midway, the remaining frames are blended at the target
  // gain.
  if (f.gain.current == f.gain.target) f.fading = false;
}

// Returns true when the id was one of the filter's own, and the callers then stop. Cutoff and
// resonance only get new targets, approached one step per filter update. A new type asks for an
// update on the next frame, which also clears the filter's history. Depth needs no case, as it is
// read at the start of each block.
bool filter_control_changed(t_wah_filter& w, const WahControls& c, int id) {
  if (id == c.cutoff.getId()) w.cutoff.retarget(held_value(c.cutoff));
  else if (id == c.resonance.getId()) w.resonance.retarget(held_value(c.resonance));
  else if (id == c.filter_selector.getId()) wah_filter_update_soon(w);
  else return false;
  return true;
}

// The on/off switch: reset (through `reset`) on every switch-on, a jump when loaded.
template <class Record>
void on_off_changed(Record& r, int reason) {
  const bool want = r.controls.on_off.getMidiInt() != 0;
  // Must come before the fade calls: the reset itself jumps the fade to full, and fade_switch then
  // starts it over from 0.
  if (want) r.reset(&r);
  if (reason == kParameterLoaded) fade_jump(r.fade, want);
  else fade_switch(r.fade, want);
}

void init_controls(WahControls& c, float cut_lo, float cut_hi, float cut_default, float depth_hi,
                   float depth_default, int last_type, int filter_id) {
  using namespace parameter_unit;
  c.on_off.init(kOnOffParameterId, 0, 1, 1, "on_off", OnOff);
  c.cutoff.init(kWahCutoffId, cut_lo, cut_hi, cut_default, "cutoff", Hertz);
  // wah_filter_update caps this at 100 and uses it for types 1 to 4 only; types 0, 5 and 6 work
  // out their own Q.
  c.resonance.init(kWahResonanceId, 0.1f, 120, 5, "resonance", MidiPercent);
  c.depth.init(kWahDepthId, 0, depth_hi, depth_default, "depth", Number);

  c.filter_selector.init(filter_id, 0, static_cast<float>(last_type), 0, "filter_selector", Number);
}

// ---- auto-wah ----

struct t_auto_wah : ModuleRecord {
  t_wah_filter filter;
  float sampling_rate;
  bool rms;
  // Share of the new input each follower stage takes per frame.
  float w;
  float w1;  // w - 1
  float stages[kStages];
  WahFade fade;
  WahControls controls;
  ExpParameter env_follow_freq;
};

t_auto_wah& auto_of(ModuleRecord* record) { return *static_cast<t_auto_wah*>(record); }

// Angular frequency per frame: 10 Hz at 48 kHz gives about 0.00131. Needs the sampling rate and
// the parameter set beforehand.
void follower_rate(t_auto_wah& a) {
  a.w = held_value(a.env_follow_freq) * kTwoPiF / a.sampling_rate;
  a.w1 = a.w - 1;
}

float envelope(t_auto_wah& a, float x) {
  // std::fmin returns the other argument when one is NaN, so a NaN sample counts as kLoudest
  // instead of staying in the stages for good; squared, the limit is 1e12, still well within a
  // float.
  const float level = std::fmin(std::fabs(x), kLoudest);
  float e = kStageFloor + (1 - a.w) * a.stages[0] + a.w * (a.rms ? level * level : level);
  a.stages[0] = e;
  // Each stage smooths the fresh output of the one before it. The weights 1 - w and w add up to 1,
  // so a steady level passes through all ten unchanged apart from the tiny floor.
  for (int k = 1; k < kStages; ++k) {
    e = kStageFloor + (1 - a.w) * a.stages[k] + a.w * e;
    a.stages[k] = e;
  }
  // A steady level of 0.1 is averaged as 0.01, its root is 0.1 again, and the read-back makes it
  // about 1.41.
  return a.rms ? kRmsReadBack * std::sqrt(e) : e;
}

void process_auto_wah(ModuleRecord* record, int frames) {
  const DenormalGuard guard;  // between the edges of a held input the filter rings down through it
  t_auto_wah& a = auto_of(record);
  const float* in = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  // Neither the follower nor the filter runs here, so their state goes stale; the reset at
  // switch-on clears it.
  if (!a.fade.on && !a.fade.fading) {
    std::copy(in, in + frames, out);
    return;
  }
  // The RMS variant halves the cutoff and holds types 0, 5 and 6 within the wah range. The
  // envelope is not negative, so the sweep only goes up from the cutoff: without RMS, type 0 at
  // 976 Hz with depth 3 and an envelope of 0.5 moves to 976 x 2^1.5, about 2760 Hz.
  const WahSweep sweep{held_value(a.controls.depth), a.controls.filter_selector.getMidiInt(), a.rms,
                       a.rms, a.rms ? 0.5f : 1.0f};
  for (int n = 0; n < frames; ++n) {
    // Runs on each frame although only the frames with a filter update use the result, because the
    // smoothing needs the whole input.
    const float e = envelope(a, in[n]);
    if (wah_filter_due(a.filter)) wah_filter_update(a.filter, e, sweep, a.sampling_rate);
    out[n] = wah_filter_frame(a.filter, in[n]);
  }
  fade_block(a.fade, in, out, frames);
}

// Also the first half of a switch-on. The filter's countdown goes to 0, so its first frame
// computes new coefficients, and any fade in progress is cut short.
void reset_auto_wah(ModuleRecord* record) {
  t_auto_wah& a = auto_of(record);
  wah_filter_reset(a.filter, a.controls.filter_selector.getMidiInt());
  follower_rate(a);
  std::fill(a.stages, a.stages + kStages, 0.0f);
  fade_jump(a.fade, a.controls.on_off.getMidiInt() != 0);
}

void auto_wah_changed(ModuleRecord* record, int id, int reason) {
  t_auto_wah& a = auto_of(record);
  if (filter_control_changed(a.filter, a.controls, id)) return;
  if (id == kAutoWahFollowId) follower_rate(a);
  if (id == kOnOffParameterId) on_off_changed(a, reason);
}

ModuleRecord* build_auto_wah(const char* creation_text, float cut_lo, float cut_hi,
                             float cut_default, bool rms) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_auto_wah* a = create_module_record<t_auto_wah>(1, 1);
  if (!a) return nullptr;
  a->tick = tick_nothing;
  a->process = process_auto_wah;
  a->parameter_changed = auto_wah_changed;
  a->reset = reset_auto_wah;
  module_set_names(a, "auto_wah", head.name);
  a->sampling_rate = head.rate;
  a->rms = rms;
  fade_init(a->fade, head.rate);
  WahControls& c = a->controls;
  init_controls(c, cut_lo, cut_hi, cut_default, 10, 3, 6, kAutoWahFilterId);
  a->env_follow_freq.init(kAutoWahFollowId, 4, 40, 10, "env_follow_freq", parameter_unit::Period);
  // The same cutoff and resonance as the parameter defaults, so the filter does not glide when it
  // first runs.
  wah_filter_init(a->filter, cut_default, 5, 0);
  // Only now are both the sampling rate and the follower's frequency set.
  follower_rate(*a);
  for (Parameter* p : std::initializer_list<Parameter*>{&c.on_off, &c.cutoff, &c.resonance, &c.depth,
                                                        &a->env_follow_freq, &c.filter_selector})
    module_add_parameter(a, p, 0);
  return a;
}

// ---- wah ----

struct t_wah : ModuleRecord {
  t_wah_filter filter;
  float sampling_rate;
  WahFade fade;
  TempoSyncRate lfo;
  WahControls controls;
  IntParameter sync_index;
  ExpParameter speed;
};

t_wah& wah_of(ModuleRecord* record) { return *static_cast<t_wah*>(record); }

void process_wah(ModuleRecord* record, int frames) {
  const DenormalGuard guard;  // between the edges of a held input the filter rings down through it
  t_wah& w = wah_of(record);
  const float* sync = module_input_buffer(record, 1);
  const float* restart = module_input_buffer(record, 2);
  const float* in = module_input_buffer(record, 3);
  float* out = module_output_buffer(record, 1);
  if (!w.fade.on && !w.fade.fading) {
    std::copy(in, in + frames, out);
    return;
  }
  // Type 5 is held within 430 to 2200 Hz, type 0 is not.
  const WahSweep sweep{held_value(w.controls.depth), w.controls.filter_selector.getMidiInt(), false, true,
                       1.0f};
  for (int n = 0; n < frames; ++n) {
    // Ticked only while the wah is heard or fading: in bypass the LFO stands still and later
    // resumes from the same phase.
    w.lfo.tick(restart[n], sync[n]);
    // Subtracting the floor brings the phase into 0 to 1 for the sine; 1.25 becomes 0.25.
    const float v = sine_poly(w.lfo.phase - std::floor(w.lfo.phase));
    if (wah_filter_due(w.filter)) wah_filter_update(w.filter, v, sweep, w.sampling_rate);
    out[n] = wah_filter_frame(w.filter, in[n]);
  }
  fade_block(w.fade, in, out, frames);
}

// Leaves the LFO alone, so a switch-on restarts the filter but not the sweep's cycle.
void reset_wah(ModuleRecord* record) {
  t_wah& w = wah_of(record);
  wah_filter_reset(w.filter, w.controls.filter_selector.getMidiInt());
  fade_jump(w.fade, w.controls.on_off.getMidiInt() != 0);
}

void wah_changed(ModuleRecord* record, int id, int reason) {
  t_wah& w = wah_of(record);
  if (filter_control_changed(w.filter, w.controls, id)) return;
  if (id == kWahSpeedId) division_clock_speed(w.lfo, held_value(w.speed));
  // The speed goes along with the index, as in the tremolo's sync_rule.
  if (id == kWahSyncIndexId) division_clock_index(w.lfo, w.sync_index.getMidiInt(), held_value(w.speed));
  if (id == kOnOffParameterId) on_off_changed(w, reason);
}

ModuleRecord* create_wah(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_wah* w = create_module_record<t_wah>(3, 1);
  if (!w) return nullptr;
  w->tick = tick_nothing;
  w->process = process_wah;
  w->parameter_changed = wah_changed;
  w->reset = reset_wah;
  module_set_names(w, "wah", head.name);
  w->sampling_rate = head.rate;
  w->lfo.init(head.rate);
  fade_init(w->fade, head.rate);
  WahControls& c = w->controls;
  // The depth's default is also its maximum. In type 0 a modulation of -1 to 1 then sweeps 976 Hz
  // between about 434 and 2196 Hz, just inside the cutoff's own range.
  init_controls(c, 430, 2200, 976, 1.17f, 1.17f, 5, kWahFilterId);
  w->sync_index.init(kWahSyncIndexId, 0, kTempoDivisions - 1, 0, "sync_index", parameter_unit::Midi);
  w->speed.init(kWahSpeedId, 5, 500, 120, "speed", parameter_unit::BpmAsHertz);
  wah_filter_init(w->filter, 976, 5, 0);
  for (Parameter* p : std::initializer_list<Parameter*>{&c.on_off, &c.cutoff, &c.resonance, &c.depth,
                                                        &w->sync_index, &w->speed, &c.filter_selector})
    module_add_parameter(w, p, 0);
  return w;
}

}  // namespace
}  // namespace wahs

ModuleRecord* create_auto_wah(const char* creation_text) {
  return wahs::build_auto_wah(creation_text, 215, 2200, 976, false);
}

// The default cutoff is halved by the sweep's factor, so the filter rests near 486 Hz.
ModuleRecord* create_auto_wah_minus_20_db(const char* creation_text) {
  return wahs::build_auto_wah(creation_text, 430, 2200, 972.6253f, true);
}

// The namespace must be spelled out: a plain create_wah here would call this function itself
// without end.
ModuleRecord* create_wah(const char* creation_text) { return wahs::create_wah(creation_text); }
