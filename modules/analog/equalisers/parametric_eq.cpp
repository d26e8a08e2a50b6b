// The parametric equalisers. Controls glide over 400 updates, one every 10th frame; a section is
// recomputed only when one of its smoothed inputs moved. The older design computes its targets
// when a parameter changes and glides the coefficients themselves over 30 frames.
#include "modules/analog/equalisers/parametric_eq.h"

#include <algorithm>
#include <cmath>

#include "dsp/biquad.h"
#include "dsp/constants.h"
#include "dsp/denormal_guard.h"
#include "dsp/ramped_filter.h"
#include "modular/empty_callbacks.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/equaliser_support.h"
#include "parameters/parameter_t.h"

namespace {

using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Switch = Parameter_T<LinearDriver, ParameterIntValue>;

// Smoothed controls, in creation order.
enum Control { kLowGain, kLowFreq, kHighGain, kHighFreq, kMid1Gain, kMid1Freq, kMid1Q,
               // kOn must stay directly behind the filter controls, because init_parameters also
               // uses it as their count.
               kMid2Gain, kMid2Freq, kMid2Q, kOn, kControls };
// Sections in the order the signal runs through them.
enum ParametricEqSection {
  // The same index serves kSectionInputs, sections and older. For the older design a shelf has to
  // be first, as run_ramped_chain has no second past input for it.
  kParametricEqLowShelf,
  kMid1,
  kMid2,
  kParametricEqHighShelf,
  kParametricEqSections
};

// gain, freq and q are indices into the controls array, not values, so one table tells both
// designs which controls feed a section.
struct SectionInputs {
  int shape, gain, freq, q;  // q < 0: the shelf's fixed slope
};

constexpr SectionInputs kSectionInputs[kParametricEqSections] = {
    {kEqLowShelf, kLowGain, kLowFreq, -1},
    {kEqPeak, kMid1Gain, kMid1Freq, kMid1Q},
    {kEqPeak, kMid2Gain, kMid2Freq, kMid2Q},
    {kEqHighShelf, kHighGain, kHighFreq, -1}};

// Two designs live side by side. The current one follows the smoothed controls: take_controls
// fetches them at the start of a block and update redesigns the sections. The older one bypasses
// the smoothing and gets its targets straight from parametric_eq_changed. dn1_compat chooses
// between them for a whole block, and has_compat tells whether that choice exists at all.
struct t_parametric_eq : ModuleRecord {
  float sampling_rate;
  Linear low_gain;
  Exponential low_freq;
  Linear high_gain;
  Exponential high_freq;
  Linear mid1_gain;
  Exponential mid1_freq;
  Exponential mid1_q;
  Linear mid2_gain;
  Exponential mid2_freq;
  Exponential mid2_q;
  Switch rms_on;
  Switch soft_knee_on;
  Switch on_off;
  Switch dn1_compat;
  bool has_compat;
  // Each entry points to a parameter inside this record, so the record cannot be copied or moved
  // as plain data.
  SmoothedControl controls[kControls];
  FoldedBiquad<float> sections[kParametricEqSections];
  bool changed, jump, force;
  int counter;
  // The older design: shelves of first order (b2 and a2 rest at 0).
  RampedFilterCoefficients older[kParametricEqSections];
  float x1;
  float older_y[kParametricEqSections][2];
};

t_parametric_eq& parametric_eq_of(ModuleRecord* record) {
  return *static_cast<t_parametric_eq*>(record);
}

float control_value(const t_parametric_eq& e, int c) { return e.controls[c].value(); }

void update_section(t_parametric_eq& e, int s) {
  const SectionInputs& in = kSectionInputs[s];
  // A negative q is a marker and must not be used as an index; the shelves take the fixed 0.7
  // instead.
  const float q = in.q < 0 ? kShelfQ : control_value(e, in.q);
  e.sections[s].set(equaliser_section(in.shape, control_value(e, in.gain),
                                      control_value(e, in.freq), q, e.sampling_rate));
}

void take_controls(t_parametric_eq& e) {
  if (!e.changed) return;
  for (SmoothedControl& c : e.controls) c.take(e.jump);
  // A jump must not wait for the running count, so the update is brought to this block's first
  // frame.
  if (e.jump) e.counter = 0;
  e.changed = e.jump = false;
}

void clear_sections(t_parametric_eq& e) {
  for (FoldedBiquad<float>& s : e.sections) s.clear();
}

void update(t_parametric_eq& e) {
  bool moved[kControls];
  // All controls step before any section is looked at. Each one thus moves exactly once per
  // update, and a section sees gain, frequency and Q from the same moment.
  for (int c = 0; c < kControls; ++c) moved[c] = e.controls[c].step(e.force);
  e.force = false;
  for (int s = 0; s < kParametricEqSections; ++s) {
    const SectionInputs& in = kSectionInputs[s];
    if (moved[in.gain] || moved[in.freq] || (in.q >= 0 && moved[in.q])) update_section(e, s);
  }
  // When the switch has faded down to 0 the sections are no longer run. Clearing them now means
  // that switching on again starts from silence and not from an old tail.
  if (moved[kOn] && control_value(e, kOn) == 0) clear_sections(e);
}

float run_current(t_parametric_eq& e, float x) {
  float y = x;
  for (FoldedBiquad<float>& s : e.sections) y = s.run(y);
  return y;
}

float run_older(t_parametric_eq& e, float x) {
  return run_ramped_chain(e.older, e.older_y, kParametricEqSections, e.x1, x + kDenormalOffset);
}

void process_parametric_eq(ModuleRecord* record, int frames) {
  const DenormalGuard guard;
  t_parametric_eq& e = parametric_eq_of(record);
  const float* x = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  take_controls(e);
  // Read once per block, so the design cannot change between two frames of one block.
  const bool older = e.has_compat && e.dn1_compat.getValue() >= 0.5f;
  for (int i = 0; i < frames; ++i) {
    // Stands ahead of the switch test so that the controls keep gliding even while the input is
    // merely copied; otherwise the switch itself could never leave 0.
    if (equaliser_update_due(e.counter)) update(e);
    // The switch is a smoothed control and serves as a mixing weight: at j = 0.25 the output is a
    // quarter filtered and three quarters input. The older design takes no part in this mix and is
    // heard in full whenever j is not 0.
    const float j = control_value(e, kOn);
    if (j == 0) out[i] = x[i];
    else if (older) out[i] = run_older(e, x[i]);
    else out[i] = j * run_current(e, x[i]) + (1 - j) * x[i];
  }
}

// The older design's first-order shelves and peak from the parameters' present values.
void set_older_targets(t_parametric_eq& e, int s) {
  const SectionInputs& in = kSectionInputs[s];
  // Uses the parameter's own value, not the smoothed one, because here the coefficients do the
  // gliding; smoothing both would slow the change twice.
  const float w = design_angle_in_double(e.controls[in.freq].parameter->getValue(), e.sampling_rate);
  // These parameters are in dB while the gliding designs want a linear gain: 15 dB gives 10^0.75,
  // about 5.62.
  const float g = std::pow(10.0f, 0.05f * std::clamp(e.controls[in.gain].parameter->getValue(),
                                                       -60.0f, 60.0f));
  // in.q may be read for the peaks only, as the shelves carry -1 there.
  if (in.shape == kEqPeak) e.older[s].setTargets(gain_peak(w, g, e.controls[in.q].parameter->getValue()), 1);
  else if (in.shape == kEqLowShelf) e.older[s].setTargets(held_first_order_low_shelf(w, g));
  else e.older[s].setTargets(held_first_order_high_shelf(w, g));
}

int section_of(int id) {
  switch (id) {
    case kEqLowGainId:
    case kEqLowFreqId: return kParametricEqLowShelf;
    case kEqMid1GainId: case kEqMid1FreqId: case kEqMid1QId: return kMid1;
    case kEqMid2GainId: case kEqMid2FreqId: case kEqMid2QId: return kMid2;
    case kEqHighGainId:
    case kEqHighFreqId: return kParametricEqHighShelf;
    // Parameters that shape no section, such as the switches, end up here and cause no redesign.
    default: return -1;
  }
}

void parametric_eq_changed(ModuleRecord* record, int id, int reason) {
  t_parametric_eq& e = parametric_eq_of(record);
  e.changed = true;
  // A single loaded parameter makes all the controls jump at the next block.
  if (reason == kParameterLoaded) e.jump = true;
  const int s = section_of(id);
  // Done even while the current design is playing, so that the older one has up-to-date targets
  // when it is chosen.
  if (e.has_compat && s >= 0) set_older_targets(e, s);
}

void reset_parametric_eq(ModuleRecord* record) {
  t_parametric_eq& e = parametric_eq_of(record);
  e.changed = e.jump = true;
  clear_sections(e);
  // Without the compat switch the older chain never runs, so it has no history to clear.
  if (!e.has_compat) return;
  e.x1 = 0;
  for (auto& y : e.older_y) y[0] = y[1] = 0;
}

void init_parameters(t_parametric_eq& e) {
  using parameter_unit::Number;
  e.low_gain.init(kEqLowGainId, -15, 15, 0, "low_gain", Number);
  e.low_freq.init(kEqLowFreqId, 40, 400, 80, "low_freq", Number);
  e.high_gain.init(kEqHighGainId, -15, 15, 0, "high_gain", Number);
  e.high_freq.init(kEqHighFreqId, 4000, 18000, 12000, "high_freq", Number);
  e.mid1_gain.init(kEqMid1GainId, -15, 15, 0, "mid1_gain", Number);
  e.mid1_freq.init(kEqMid1FreqId, 100, 10000, 1000, "mid1_freq", Number);
  e.mid1_q.init(kEqMid1QId, 0.175f, 2.8f, 0.7f, "mid1_Q", Number);
  e.mid2_gain.init(kEqMid2GainId, -15, 15, 0, "mid2_gain", Number);
  e.mid2_freq.init(kEqMid2FreqId, 100, 10000, 1000, "mid2_freq", Number);
  e.mid2_q.init(kEqMid2QId, 0.175f, 2.8f, 0.7f, "mid2_Q", Number);
  e.rms_on.init(kEqRmsOnId, 0, 1, 0, "rms_on", Number);
  e.soft_knee_on.init(kEqSoftKneeOnId, 0, 1, 0, "soft_knee_on", Number);
  e.on_off.init(kOnOffParameterId, 0, 1, 1, "on_off", Number);
  e.dn1_compat.init(kEqCompatId, 0, 1, 0, "dn1_compat", Number);
  // The order must match the Control enum exactly, since everything else finds a control by its
  // index.
  Parameter* const smoothed[kControls] = {&e.low_gain,  &e.low_freq,  &e.high_gain, &e.high_freq,
                                          &e.mid1_gain, &e.mid1_freq, &e.mid1_q,    &e.mid2_gain,
                                          &e.mid2_freq, &e.mid2_q,    &e.on_off};
  for (int c = 0; c < kControls; ++c) e.controls[c].parameter = smoothed[c];
  // Adds the ten filter controls and stops before on_off, which the next line adds after the two
  // other switches.
  for (int c = 0; c < kOn; ++c) module_add_parameter(&e, smoothed[c], 0);
  for (Parameter* p : {&e.rms_on, &e.soft_knee_on, &e.on_off}) module_add_parameter(&e, p, 0);
  // has_compat has to be set before this function is called, or the parameter would be left out.
  if (e.has_compat) module_add_parameter(&e, &e.dn1_compat, 0);
}

ModuleRecord* create_parametric_eq(const char* creation_text, const char* key, bool compat) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  // The variant with the compat switch has one input and the other has two; the processing reads
  // input 1 in both.
  t_parametric_eq* e = create_module_record<t_parametric_eq>(compat ? 1 : 2, 1);
  if (!e) return nullptr;
  e->sampling_rate = head.rate;
  e->has_compat = compat;
  e->process = process_parametric_eq;
  e->tick = tick_nothing;
  e->reset = reset_parametric_eq;
  e->parameter_changed = parametric_eq_changed;
  module_set_names(e, key, head.name);
  init_parameters(*e);
  clear_sections(*e);
  // With all three flags up, the first frame processed takes the parameters without a glide and
  // designs the sections.
  e->changed = e->jump = e->force = true;
  if (compat) {
    for (RampedFilterCoefficients& k : e->older) k.rest();
    // Passes each parameter through the change handler once, so the older sections have targets
    // made from the defaults before the first block. The list must have been filled by
    // init_parameters.
    for (t_parameter_entry* entry = e->parameters->first; entry; entry = entry->next)
      parametric_eq_changed(e, entry->parameter->getId(), kParameterLoaded);
  }
  return e;
}

}  // namespace

ModuleRecord* create_zub_equalizer(const char* creation_text) {
  return create_parametric_eq(creation_text, "zub_equalizer", false);
}

ModuleRecord* create_corvello_equalizer(const char* creation_text) {
  return create_parametric_eq(creation_text, "corvello_equalizer", true);
}
