// The three-band equaliser. Its sections are designed when a parameter changes and their
// coefficients glide over 30 frames; the amplitude glides over 4000 frames after a message and
// jumps when loaded. Off, it copies its input and its filters stand still.
#include "modules/analog/equalisers/eq_3band.h"

#include <algorithm>

#include "dsp/denormal_guard.h"
#include "dsp/ramp.h"
#include "dsp/ramped_filter.h"
#include "modular/empty_callbacks.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/equaliser_support.h"
#include "parameters/parameter_t.h"

namespace {

using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Switch = Parameter_T<LinearDriver, ParameterIntValue>;
using Square = Parameter_T<SquareDriver, ParameterFloatValue>;

constexpr int kAmplitudeGlide = 4000;
// Amplitudes a physical message sets beyond this would overflow the output.
constexpr float kLargestAmplitude = 1000.0f;
// The order is the signal's path and the index into sets and y. The low shelf has to stay first,
// because run_ramped_chain keeps only one past input for the first section.
enum Eq3bandSection { kEq3bandLowShelf, kEq3bandPeak, kEq3bandHighShelf, kEq3bandSections };

// eq_3band_changed designs a section as soon as one of its parameters changes and leaves the
// result as targets in sets; process_eq_3band runs the chain and moves the coefficients and the
// level on by one step per frame. The switch alone is read directly, once per block.
struct t_eq_3band : ModuleRecord {
  float sampling_rate;
  Switch on_off;
  Exponential low_cutoff;
  Exponential low_gain;
  Exponential peak_cutoff;
  Exponential peak_gain;
  Exponential peak_q;
  Exponential high_cutoff;
  Exponential high_gain;
  Square amplitude;
  RampedFilterCoefficients sets[kEq3bandSections];
  float x1;
  float y[kEq3bandSections][2];
  SmoothRamp level;
};

t_eq_3band& eq_of(ModuleRecord* record) { return *static_cast<t_eq_3band*>(record); }

void process_eq_3band(ModuleRecord* record, int frames) {
  t_eq_3band& e = eq_of(record);
  const float* x = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  // Returning here also freezes any coefficient or amplitude glide, which goes on from the same
  // point once the switch is on again.
  if (e.on_off.getMidiInt() == 0) {
    std::copy(x, x + frames, out);
    return;
  }
  for (int i = 0; i < frames; ++i) {
    // The small offset on the input keeps the recursive states from decaying into denormal
    // numbers. The clamp acts on the value used, not on the ramp, whose own glide is left
    // undisturbed.
    out[i] = std::clamp(e.level.current, -kLargestAmplitude, kLargestAmplitude) *
             run_ramped_chain(e.sets, e.y, kEq3bandSections, e.x1, x[i] + kDenormalOffset);
    // Advancing after use lets the first frame play the level that was set.
    e.level.advance();
  }
}

void eq_3band_changed(ModuleRecord* record, int id, int reason) {
  t_eq_3band& e = eq_of(record);
  const float rate = e.sampling_rate;
  // A section's coefficients depend on all of its controls together, so any one of their ids
  // redesigns the whole section from the present values. The on/off id matches no case and needs
  // no work.
  switch (id) {
    case kEq3LowCutoffId:
    case kEq3LowGainId:
      // The gain goes in as it is, since these parameters already hold linear factors.
      e.sets[kEq3bandLowShelf].setTargets(held_first_order_low_shelf(
          design_angle_in_double(e.low_cutoff.getValue(), rate), e.low_gain.getValue()));
      break;
    case kEq3PeakCutoffId:
    case kEq3PeakGainId:
    case kEq3PeakQId:
      e.sets[kEq3bandPeak].setTargets(gain_peak(design_angle_in_double(e.peak_cutoff.getValue(), rate),
                                                e.peak_gain.getValue(), e.peak_q.getValue()));
      break;
    case kEq3HighCutoffId:
    case kEq3HighGainId:
      e.sets[kEq3bandHighShelf].setTargets(held_first_order_high_shelf(
          design_angle_in_double(e.high_cutoff.getValue(), rate), e.high_gain.getValue()));
      break;
    case kEq3AmplitudeId:
      // A loaded value is written as both start and target, leaving nothing to glide; a message
      // only moves the target. The filter sections make no such distinction.
      if (reason == kParameterLoaded) e.level = {e.amplitude.getValue(), e.amplitude.getValue(), 0, 0, kAmplitudeGlide};
      else e.level.retarget(e.amplitude.getValue());
      break;
  }
}

// Only the signal history is cleared; coefficients, their targets and the level stay as they are.
void reset_eq_3band(ModuleRecord* record) {
  t_eq_3band& e = eq_of(record);
  e.x1 = 0;
  for (auto& y : e.y) y[0] = y[1] = 0;
}

void init_parameters(t_eq_3band& e) {
  using namespace parameter_unit;
  e.on_off.init(kOnOffParameterId, 0, 1, 1, "on_off", OnOff);
  e.low_cutoff.init(kEq3LowCutoffId, 30, 400, 200, "low_cutoff", Hertz);
  // Linear gain: 31.6228 is 10^1.5, or +30 dB, and the default of 1 is 0 dB.
  e.low_gain.init(kEq3LowGainId, 0.0334f, 31.6228f, 1, "low_gain", GainDecibel);
  e.peak_cutoff.init(kEq3PeakCutoffId, 220, 4000, 400, "peak_cutoff", Hertz);
  e.peak_gain.init(kEq3PeakGainId, 0.0334f, 31.6228f, 1, "peak_gain", GainDecibel);
  e.peak_q.init(kEq3PeakQId, 0.4f, 8, 1, "peak_Q", MidiPercent);
  e.high_cutoff.init(kEq3HighCutoffId, 1000, 8000, 2000, "high_cutoff", Hertz);
  e.high_gain.init(kEq3HighGainId, 0.0334f, 31.6228f, 1, "high_gain", GainDecibel);
  e.amplitude.init(kEq3AmplitudeId, 0, 2, 1, "amplitude", GainDecibel);
  Parameter* const table[] = {&e.on_off,    &e.low_cutoff, &e.low_gain,    &e.peak_cutoff,
                              &e.peak_gain, &e.peak_q,     &e.high_cutoff, &e.high_gain,
                              &e.amplitude};
  for (Parameter* p : table) module_add_parameter(&e, p, 0);
}

}  // namespace

ModuleRecord* build_eq_3band(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_eq_3band* e = create_module_record<t_eq_3band>(1, 1);
  if (!e) return nullptr;
  e->sampling_rate = head.rate;
  e->tick = tick_nothing;
  e->process = process_eq_3band;
  e->reset = reset_eq_3band;
  module_set_names(e, "eq_3band", head.name);
  e->level = {0, 0, 0, 0, kAmplitudeGlide};
  init_parameters(*e);
  e->parameter_changed = eq_3band_changed;
  // Designs the sections from the defaults and puts the level at the amplitude's value in place of
  // the 0 set above. It needs the parameter list, so it follows init_parameters. Sections with
  // several parameters are designed more than once, with the same result.
  for (t_parameter_entry* entry = e->parameters->first; entry; entry = entry->next)
    eq_3band_changed(e, entry->parameter->getId(), kParameterLoaded);
  return e;
}

ModuleRecord* create_eq_3band(const char* creation_text) { return build_eq_3band(creation_text); }
