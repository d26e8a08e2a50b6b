// Both stiff mallet keys: one record type whose variant decides the pulse gain and the noise mix.
// Filter design and noise mix are computed per strike; per sample two biquads and a noise draw.
#include "modules/modal/stiff_mallet.h"

#include <cmath>
#include <cstddef>
#include <iosfwd>
#include <string>

#include "dsp/biquad.h"
#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/denormal_guard.h"
#include "dsp/fast_exp2.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_noise.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "parameters/parameter_table.h"
#include "parameters/units.h"
#include "platform/numbers.h"

namespace {

// Turns a trigger into a force pulse: a strike feeds one sample of the strike's height into a
// lowpass, whose response is the pulse, and highpassed noise is mixed in by multiplying that
// pulse. Messages only change parameters or raise flags; `strike` reads them together with the
// modulation inputs and holds the result until the next strike. The on/off state selects one of
// two block processes, and the off one clears the filters and the output once. Creation and
// loading both end in `reset`, which installs the process that matches that state.
constexpr int kMalletParameters = kMalletNoiseAmountModId;

// In id order: the row of id n is n - 1.
constexpr ParameterSpec kMalletSpecs[kMalletParameters] = {
    {kMalletStrengthId, "strenght", ParameterKind::Exponential, 0.001f, 1.0f, 0.1f},
    {kMalletStrengthModId, "strenght_mod", ParameterKind::Linear, -3.0f, 3.0f, 0.0f},
    {kMalletStiffnessId, "stiffness", ParameterKind::Exponential, 2.0f, 5000.0f, 500.0f},
    {kMalletForceTypeId, "force_type", ParameterKind::Integer, 0.0f, 2.0f, 0.0f},
    {kMalletStiffnessEmphasisId, "stiffness_emphasis", ParameterKind::Exponential, 0.5f, 10.0f,
     1.0f},
    {kMalletStiffnessModId, "stiffness_mod", ParameterKind::Linear, -1.5f, 1.5f, 0.0f},
    {kMalletNoiseAmountId, "noise_amount", ParameterKind::Linear, -4.0f, 4.0f, 0.0f},
    {kMalletNoiseFrequencyId, "noise_frequency", ParameterKind::Exponential, 250.0f, 25000.0f,
     1000.0f},
    {kMalletNoiseTypeId, "noise_type", ParameterKind::Integer, 0.0f, 2.0f, 0.0f},
    {kMalletNoiseEmphasisId, "noise_emphasis", ParameterKind::Exponential, 0.5f, 10.0f, 1.0f},
    {kMalletNoiseAmountModId, "noise_amount_mod", ParameterKind::Linear, -3.0f, 3.0f, 0.0f},
};

// Written by `save_state` and looked for by `load_pair`; the on/off state is kept outside the
// parameter table.
constexpr const char* kOnOffStateName = "module_on_off";
constexpr float kInvPi = 0.31831014f;
// Just below pi, so a corner stays under half the sampling rate: at 44100 Hz the limit is about
// 21000 Hz.
constexpr float kMaxAngle = 2.9919932f;

// Passed as a template argument, so the choice between the two is made at compile time.
enum class StiffMalletVariant { Zub, Mv };
constexpr StiffMalletVariant kZub = StiffMalletVariant::Zub;
constexpr StiffMalletVariant kMv = StiffMalletVariant::Mv;

struct t_stiff_mallet : ModuleRecord {
  float sampling_rate;
  Biquad<float> pulse;
  Biquad<float> noise;
  // `noise_dirty` asks the next strike for a new highpass. `armed` is set once a trigger has
  // struck and blocks another strike until the trigger falls. `clear_pending` tells the off
  // process that it still has to clear.
  bool noise_dirty, armed, strike_request, on, clear_pending;
  // Share of the noise in the pulse, 0 to 1, fixed at the strike.
  float noise_mix;
  // The single input sample that a strike gives the pulse filter.
  float height;
  // Its own: a source shared on the thread would let one instance change another.
  RecordNoise roughness;
  ParameterTable parameters;
};

// The code both keys share; what differs is the variant each key's callbacks are made for.
namespace stiff {

t_stiff_mallet* mallet_of(ModuleRecord* record) { return static_cast<t_stiff_mallet*>(record); }

// Ids start at 1 and table rows at 0; id must be one of the table's.
float value_of(const t_stiff_mallet* m, int id) { return m->parameters.value(id - 1); }

// Radians per sample: 500 Hz at 44100 Hz gives about 0.071. `fmin` returns the limit when the
// frequency is not a number.
float angle_of(float frequency, float rate) {
  return std::fmin(frequency * kTwoPiF / rate, kMaxAngle);
}

// Q 0.5 with a gain that rises as the corner falls, so soft mallets are not also quiet. The gain
// is fixed: the corner's angle already scales the pulse's height with the rate, so that its force
// in time is the same at every rate.
constexpr float kZubPulseGain = 110.25f;
constexpr float kMvPulseGain = 0.0025f * kForceReferenceRate;

template <StiffMalletVariant V>
void design_pulse_lowpass(t_stiff_mallet* m, float frequency) {
  const float gain = V == kZub ? kZubPulseGain : kMvPulseGain;
  m->pulse.set(corner_scaled_lowpass(angle_of(frequency, m->sampling_rate), gain));
}

// The second argument is the cookbook's alpha, sin(w) / (2 q). Strikes pass a q of 0.7 and `reset`
// passes 0.5.
void design_noise_highpass(t_stiff_mallet* m, float frequency, float q) {
  const float w = angle_of(frequency, m->sampling_rate);
  const float c = std::cos(w), s = std::sin(w);
  m->noise.set(normalized(cookbook_highpass(c, s / (2 * q))));
}

// Squeezes any amount into 0..1 by an arctangent. At u = 0 the Mv variant gives 0.5 cubed, 0.125,
// and the Zub variant gives 0.25, reaching 0.5 at u = 0.5.
template <StiffMalletVariant V>
float noise_mix_of(float u) {
  if constexpr (V == kMv) {
    const float c = std::atan(u) * kInvPi + 0.5f;
    return c * c * c;
  }
  const float c = std::atan(2 * u - 1) * kInvPi + 0.5f;
  // The arctangent never quite reaches its ends, so values near them snap to a pure pulse or to
  // full noise: u = -4 gives 0.035 and becomes 0, u = 4 gives 0.955 and becomes 1.
  if (c < 0.05f) return 0.0f;
  return c > 0.95f ? 1.0f : c;
}

// Reads the modulation inputs at sample i only, so later movement of the inputs does not bend a
// pulse that is already sounding.
template <StiffMalletVariant V>
void strike(t_stiff_mallet* m, int i) {
  float stiffness = value_of(m, kMalletStiffnessId) *
                    fast_exp2(module_input_buffer(m, 3)[i] * value_of(m, kMalletStiffnessModId));
  // Written as a negation so that a stiffness that is not a number also ends at 20000. A plain
  // greater-than test would let it through to the filter design.
  if (!(stiffness <= 20000.0f)) stiffness = 20000.0f;
  if (stiffness < 10.0f) stiffness = 10.0f;
  design_pulse_lowpass<V>(m, stiffness);
  // The highpass is designed here rather than when the message arrives, so several messages
  // between two strikes cost one design.
  if (m->noise_dirty) {
    design_noise_highpass(m, value_of(m, kMalletNoiseFrequencyId), 0.7f);
    m->noise_dirty = false;
  }
  const float u = value_of(m, kMalletNoiseAmountModId) * module_input_buffer(m, 4)[i] +
                  value_of(m, kMalletNoiseAmountId);
  m->noise_mix = noise_mix_of<V>(u);
  // Modulation works in powers of two: strength 0.1 with depth 1 and input 1 gives 0.2.
  m->height = value_of(m, kMalletStrengthId) *
              fast_exp2(module_input_buffer(m, 2)[i] * value_of(m, kMalletStrengthModId));
}

// Inputs are 1 trigger, 2 strength, 3 stiffness and 4 noise amount; only the trigger is read at
// every sample.
template <StiffMalletVariant V>
void process(ModuleRecord* record, int frames) {
  t_stiff_mallet* m = mallet_of(record);
  const float* trigger = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  m->roughness.begin(record);
  for (int i = 0; i < frames; ++i) {
    const float x = trigger[i];
    // The tiny constant keeps the pulse filter's memory clear of denormals between strikes.
    float excitation = kDenormalOffset;
    // Strikes once per rise. A trigger that stays high finds `armed` set, and one exactly at the
    // threshold changes nothing.
    if (x > kGateThreshold && !m->armed) {
      strike<V>(m, i);
      excitation = m->height;
      m->armed = true;
    } else if (x < kGateThreshold) {
      m->armed = false;
    }
    // A requested strike lands on the first sample of the block. It leaves `armed` alone, so it
    // does not use up a trigger's rise; if both fall on the same sample, the excitation is still
    // one height, not two.
    if (m->strike_request) {
      m->strike_request = false;
      strike<V>(m, i);
      excitation = m->height;
    }
    const float pulse = m->pulse.run(excitation);
    // Maps a draw of 0 to -1, 16384 to 0 and 32768 to 1.
    const float white = (m->roughness.next() * 3.0517578e-05f - 0.5f) * 2;
    // Runs between strikes too, so the highpass is already settled when a pulse begins.
    const float rough = m->noise.run(white);
    // A crossfade between the plain pulse and the pulse times noise: mix 0.25 and rough 0.4 give
    // 0.1 + 0.75 = 0.85 of the pulse. Because the pulse multiplies both parts, the noise dies away
    // with it.
    out[i] = (rough * m->noise_mix + (1 - m->noise_mix)) * pulse;
  }
}

// Does its work in the first block after a switch or reset and then returns at once, leaving the
// zeros in the output buffer.
void process_off(ModuleRecord* record, int) {
  t_stiff_mallet* m = mallet_of(record);
  if (!m->clear_pending) return;
  m->pulse.clear();
  m->noise.clear();
  // With this cleared, a trigger that is still high when the module is switched on again counts as
  // a new rise.
  m->armed = false;
  float* out = module_output_buffer(record, 1);
  // Clears the whole buffer and not just this block's frames, since later blocks write nothing and
  // may be longer.
  for (int i = 0; i < kMaxBlockFrames; ++i) out[i] = 0;
  m->clear_pending = false;
}

}  // namespace stiff

// Each key's block processes under its own names.
constexpr auto process_zub_mallet = stiff::process<kZub>;
constexpr auto process_zub_mallet_off = stiff::process_off;
constexpr auto process_mv_mallet = stiff::process<kMv>;
constexpr auto process_mv_mallet_off = stiff::process_off;

namespace stiff {

// Must run after each change of `on`; the process pointer is what makes the state take effect.
template <StiffMalletVariant V>
void install_process(t_stiff_mallet* m) {
  if constexpr (V == kZub)
    m->process = m->on ? process_zub_mallet : process_zub_mallet_off;
  else
    m->process = m->on ? process_mv_mallet : process_mv_mallet_off;
}

// Needs the sampling rate, the parameters and `on` in place, as it designs both filters and picks
// the process from them.
template <StiffMalletVariant V>
void reset(ModuleRecord* record) {
  t_stiff_mallet* m = mallet_of(record);
  m->armed = false;
  // If the module is off, this makes the off process write its zeros again.
  m->clear_pending = true;
  install_process<V>(m);
  design_noise_highpass(m, value_of(m, kMalletNoiseFrequencyId), 0.5f);
  m->noise.clear();
  // The highpass was just designed, so the next strike keeps it unless a frequency or type message
  // comes first.
  m->noise_dirty = false;
  design_pulse_lowpass<V>(m, value_of(m, kMalletStiffnessId));
  m->strike_request = false;
  m->pulse.clear();
  // No strike has set a mix yet; 0 passes the pulse without noise.
  m->noise_mix = 0;
  m->roughness.restart();
}

// Does not touch the filters itself: their memory is cleared by the next block that runs while
// off. Off and on again between two blocks therefore keeps a sounding pulse.
template <StiffMalletVariant V>
void switch_on_off(t_stiff_mallet* m, bool on) {
  m->on = on;
  m->clear_pending = true;
  install_process<V>(m);
}

// Returns 0 in every case, also for an unknown id or a message without a usable number, both of
// which change nothing.
template <StiffMalletVariant V>
int set_parameter(ModuleRecord* record, t_parameter_message* message) {
  t_stiff_mallet* m = mallet_of(record);
  // A physical value (g.setInternalValue) sets a parameter as it stands, held to the range its
  // state text keeps; a MIDI one by its step.
  const bool physical = message->kind == kMessagePhysical;
  float value = physical ? message->value.as_float : 0.0f;
  if (!(physical || message_number(message, value))) return 0;
  // Whole number for the MIDI step, the strike and the switch; a fraction is cut, so 0.5 switches
  // off.
  const int n = int_toward_zero(value);
  const int id = message->parameter_id;
  if (id >= 1 && id <= kMalletParameters) {
    Parameter& p = m->parameters[id - 1];
    if (physical) p.setHeldValue(value);
    else p.setMidiInt(n);
    // The other parameters need no flag, because a strike reads its values afresh.
    if (id == kMalletNoiseFrequencyId || id == kMalletNoiseTypeId) m->noise_dirty = true;
  } else if (id == kMalletStrikeRequestId) {
    // Refused while off: the off process does not consume requests, so one would wait and sound at
    // the next switch-on.
    if (n == 1 && m->on) m->strike_request = true;
  } else if (id == kOnOffParameterId) {
    switch_on_off<V>(m, n != 0);
  }
  return 0;
}

// The strike request has no value to keep and reads as 0. An unknown id returns 1 and leaves the
// message unfilled.
int get_parameter(ModuleRecord* record, int id, t_parameter_message* message) {
  t_stiff_mallet* m = mallet_of(record);
  int value = 0;
  if (id >= 1 && id <= kMalletParameters) {
    value = midi_limited(m->parameters[id - 1].getMidiInt());
  } else if (id == kOnOffParameterId) {
    value = m->on ? 1 : 0;
  } else if (id != kMalletStrikeRequestId) {
    return 1;
  }
  message_fill_midi_int(record, id, value, message);
  return 0;
}

// The name in a field of 28 characters, as stored presets have it.
constexpr std::size_t kStateNameWidth = 28;

// Writes the physical values in id order, not their MIDI steps, followed by the on/off flag.
int save_state(ModuleRecord* record, std::ostream& stream, const char* indent) {
  t_stiff_mallet* m = mallet_of(record);
  for (int i = 0; i < kMalletParameters; ++i)
    state_write_line(stream, indent, kMalletSpecs[i].name, number_text(m->parameters.value(i)),
                     kStateNameWidth);
  state_write_line(stream, indent, kOnOffStateName, m->on ? "1" : "0", kStateNameWidth);
  return 0;
}

void report_loaded(t_stiff_mallet* m) {
  for (int id = 1; id <= kMalletParameters; ++id) module_report_read_back(m, id);
  module_report_read_back(m, kOnOffParameterId);
  module_report_read_back(m, kMalletStrikeRequestId);
}

// Lines may come in any order and unknown names are skipped. An unreadable flag leaves `on` as it
// was. Only the field is set here; `load_state` calls `reset` afterwards to install the matching
// process.
void load_pair(t_stiff_mallet* m, const std::string& name, const std::string& value) {
  if (name == kOnOffStateName) {
    bool on = false;
    if (state_read_flag(value, on)) m->on = on;
    return;
  }
  for (int i = 0; i < kMalletParameters; ++i)
    if (name == kMalletSpecs[i].name) m->parameters[i].setStateText(value);
}

// A text that ends before the closing brace is a failure; what it held stays loaded.
template <StiffMalletVariant V>
int load_state(ModuleRecord* record, std::istream& stream) {
  t_stiff_mallet* m = mallet_of(record);
  const int result = state_read_pairs(stream, [m](const std::string& name,
                                                  const std::string& value) {
    load_pair(m, name, value);
  });
  // Comes before the result is checked, since a text that fails may already have changed
  // parameters or `on`, and filters and process must agree with them.
  reset<V>(record);
  if (result != 0) return -1;
  report_loaded(m);
  return 0;
}

// Stores the rate only; a filter takes it up when it is next designed, the pulse lowpass at each
// strike.
void set_sampling_rate(ModuleRecord* record, int rate) {
  mallet_of(record)->sampling_rate = static_cast<float>(rate);
}

}  // namespace stiff

// Each key's other callbacks under its own names.
constexpr auto set_parameter_zub_mallet = stiff::set_parameter<kZub>;
// Reading, saving and the rate do not depend on the variant, so both keys share these functions.
constexpr auto get_parameter_zub_mallet = stiff::get_parameter;
constexpr auto save_state_zub_mallet = stiff::save_state;
constexpr auto load_state_zub_mallet = stiff::load_state<kZub>;
constexpr auto set_sampling_rate_zub_mallet = stiff::set_sampling_rate;
constexpr auto reset_zub_mallet = stiff::reset<kZub>;

constexpr auto set_parameter_mv_mallet = stiff::set_parameter<kMv>;
constexpr auto get_parameter_mv_mallet = stiff::get_parameter;
constexpr auto save_state_mv_mallet = stiff::save_state;
constexpr auto load_state_mv_mallet = stiff::load_state<kMv>;
constexpr auto set_sampling_rate_mv_mallet = stiff::set_sampling_rate;
constexpr auto reset_mv_mallet = stiff::reset<kMv>;

// What a creator installs besides the block process, which its reset installs.
struct StiffMalletKey {
  // Also the module name that the creator gives the record.
  const char* key;
  int (*set_parameter)(ModuleRecord* record, t_parameter_message* message);
  int (*get_parameter)(ModuleRecord* record, int parameter_id, t_parameter_message* message);
  int (*save_state)(ModuleRecord* record, std::ostream& stream, const char* indentation);
  int (*load_state)(ModuleRecord* record, std::istream& stream);
  void (*set_sampling_rate)(ModuleRecord* record, int rate);
  void (*reset)(ModuleRecord* record);
};

constexpr StiffMalletKey kZubMallet = {.key = "zub_mallet",
                                       .set_parameter = set_parameter_zub_mallet,
                                       .get_parameter = get_parameter_zub_mallet,
                                       .save_state = save_state_zub_mallet,
                                       .load_state = load_state_zub_mallet,
                                       .set_sampling_rate = set_sampling_rate_zub_mallet,
                                       .reset = reset_zub_mallet};
constexpr StiffMalletKey kMvMallet = {.key = "mv_mallet",
                                      .set_parameter = set_parameter_mv_mallet,
                                      .get_parameter = get_parameter_mv_mallet,
                                      .save_state = save_state_mv_mallet,
                                      .load_state = load_state_mv_mallet,
                                      .set_sampling_rate = set_sampling_rate_mv_mallet,
                                      .reset = reset_mv_mallet};

// Returns null when the creation text does not parse or no record can be made. The record has four
// inputs and one output.
ModuleRecord* create_stiff_mallet(const char* text, const StiffMalletKey& key) {
  CreationHead head;
  if (!parse_creation_head(text, head)) return nullptr;
  t_stiff_mallet* m = create_module_record<t_stiff_mallet>(4, 1);
  if (!m) return nullptr;
  m->sampling_rate = head.rate;
  m->tick = tick_nothing;
  m->set_parameter = key.set_parameter;
  m->get_parameter = key.get_parameter;
  m->save_state = key.save_state;
  m->load_state = key.load_state;
  m->set_sampling_rate = key.set_sampling_rate;
  m->reset = key.reset;
  module_set_names(m, key.key, head.name);
  // The table must be built before `reset`, which reads the noise frequency and the stiffness from
  // it.
  m->parameters.build(kMalletSpecs, kMalletParameters);
  m->parameters.registerWith(m);
  // Set before `reset`, so that the sounding process is the one installed.
  m->on = true;
  m->reset(m);
  return m;
}

}  // namespace

ModuleRecord* create_zub_mallet(const char* creation_text) {
  return create_stiff_mallet(creation_text, kZubMallet);
}

ModuleRecord* create_mv_mallet(const char* creation_text) {
  return create_stiff_mallet(creation_text, kMvMallet);
}
