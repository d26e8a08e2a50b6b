// The vibrato record: a state machine per frame (idle, delay, fade-in, full, fade-out) on a
// level ramp without a final snap; depth and rate are read as each block starts, the wheel from
// the MIDI state of the last special request 0.
#include "modules/analog/oscillators/vn_vibrato.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "dsp/control_signal.h"
#include "modular/empty_callbacks.h"
#include "modular/midi_state.h"
#include "modular/module_factory.h"
#include "modular/record_noise.h"
#include "modular/record_ports.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/oscillators/oscillator_support.h"
#include "parameters/drivers.h"
#include "parameters/parameter_t.h"
#include "platform/numbers.h"

namespace {

// Channel records count from 0, so 0..15 are the sixteen MIDI channels and 16 follows them as the
// omni record.
constexpr int kOmniRecord = 16;
// Ramps longer than a day at any rate are held to it.
constexpr double kLongestRampFrames = 1e9;

enum VibratoState { kVnVibratoIdle = 0, kDelay = 1, kFadeIn = 2, kFull = 3, kFadeOut = 4 };

using VnVibratoExponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using ExponentialOrOff = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;
using VnVibratoLinear = Parameter_T<LinearDriver, ParameterFloatValue>;

// `level` moves by `step` for `count` more frames towards `target`, and `state` decides what
// happens once the count is used up. `phase` is in cycles and runs on from note to note; only a
// reset returns it to 0.
struct t_vn_vibrato : ModuleRecord {
  float sampling_rate;
  Parameter_T<LinearDriver, ParameterIntValue> on_off;
  VnVibratoLinear error;
  ExponentialOrOff delay;
  ExponentialOrOff fade;
  VnVibratoLinear rate;
  VnVibratoExponential modwheel_depth;
  ExponentialOrOff amount;
  int state;
  float level;
  float target;
  float step;
  int count;
  float phase;
  float rate_factor;
  t_midi_state* midi;
  bool follow_default;
  int channel;
  // Its own: a source shared on the thread would let one instance change another.
  RecordNoise rate_error;
};

t_vn_vibrato* vibrato_of(ModuleRecord* record) { return static_cast<t_vn_vibrato*>(record); }

// One block's reading of the settings.
struct VnVibratoBlock {
  float depth;
  float increment;
  bool delay_on, fade_on;
};

// Cycles per frame: 5 Hz at 48000 with a factor of 1 gives about 0.000104. A result that is not
// finite becomes 0, which holds the phase still rather than spoiling it for good.
float increment_of(const t_vn_vibrato& v) {
  const float j = v.rate.getValue() * v.rate_factor / v.sampling_rate;
  return std::isfinite(j) ? j : 0.0f;
}

// Without a MIDI state or a channel record the wheel counts as down.
float wheel_of(const t_vn_vibrato& v) {
  const t_midi_channel* channel = v.midi ? midi_state_get_channel(v.midi, v.channel) : nullptr;
  return channel ? static_cast<float>(channel->modulation) : 0.0f;
}

// A setting at MIDI 0 is off, not at the small lower end of its range. The depth leans against the
// rate: a factor of 1.1 plays 10% faster and, through 2 - 1.1 = 0.9, 10% shallower.
VnVibratoBlock block_of(const t_vn_vibrato& v) {
  const float wheel = v.modwheel_depth.getMidiInt() != 0
                          ? wheel_of(v) * taper::kInv127 * v.modwheel_depth.getValue()
                          : 0.0f;
  const float amount = v.amount.getMidiInt() != 0 ? v.amount.getValue() : 0.0f;
  return {(amount + wheel) * (2.0f - v.rate_factor), increment_of(v), v.delay.getMidiInt() != 0,
          v.fade.getMidiInt() != 0};
}

// Towards t over T seconds; no frames means at once. There is no final snap.
void ramp_to(t_vn_vibrato& v, float t, float seconds) {
  v.target = t;
  // From level 0 to 1 over 0.05 s at 48000 this is 2400 frames of 1/2400 each. The product is
  // taken in double and limited before it becomes an int.
  const double frames = static_cast<double>(seconds) * v.sampling_rate;
  v.count = int_toward_zero(std::min(frames, kLongestRampFrames));
  if (v.count > 0) v.step = (t - v.level) / static_cast<float>(v.count);
  else v.level = t;
}

// Callers test `count` first; stepping at 0 would carry the level past its target.
void ramp_step(t_vn_vibrato& v) {
  v.level += v.step;
  --v.count;
}

// The rate drawn anew for a note: within error of the setting either way.
void new_note_factor(t_vn_vibrato& v, VnVibratoBlock& b) {
  const float r = static_cast<float>(v.rate_error.draw(&v));
  v.rate_factor = 1.0f + v.error.getValue() * (1.0f - r * kRandomToTwo);
  // The block's copy is renewed so the new rate holds from this note's first frame; the block's
  // depth keeps the old factor until the next block.
  b.increment = increment_of(v);
}

void full_at_once(t_vn_vibrato& v, VnVibratoBlock& b) {
  v.count = 0;
  v.level = v.target = 1.0f;
  new_note_factor(v, b);
  v.state = kFull;
}

// A fade of no frames puts the level at 1 here, and the next frame's kFadeIn then finds no count
// left and moves on to kFull.
void fade_in(t_vn_vibrato& v, VnVibratoBlock& b) {
  new_note_factor(v, b);
  ramp_to(v, 1.0f, v.fade.getValue());
  v.state = kFadeIn;
}

float vibrato_sample(t_vn_vibrato& v, const VnVibratoBlock& b) {
  v.phase += b.increment;
  // The subtraction handles the ordinary step past one cycle before `phase_wrap` brings the phase
  // into range for the sine.
  if (v.phase > 1.0f) v.phase -= 1.0f;
  v.phase = phase_wrap(v.phase);
  return b.depth * v.level * sine_poly(v.phase);
}

// One frame: answers the vibrato added to the pitch.
float run_frame(t_vn_vibrato& v, VnVibratoBlock& b, float g) {
  float out = 0.0f;
  switch (v.state) {
    case kVnVibratoIdle:
      // The tests for a gate going up and down are both strict, so a gate exactly at the threshold
      // changes no state. Written as a negation, this one also keeps a NaN gate idle.
      if (!(g > kGateThreshold)) break;
      if (b.delay_on) {
        // With the level already at the target of 0 the step is 0, so the ramp only counts frames.
        v.level = 0;
        ramp_to(v, 0.0f, v.delay.getValue());  // a pure timer
        v.state = kDelay;
      } else if (b.fade_on) {
        v.level = 0;
        fade_in(v, b);
      } else {
        full_at_once(v, b);
      }
      break;
    case kDelay:
      // A gate released during the delay goes straight back to idle, since nothing has sounded
      // that would need fading.
      if (g < kGateThreshold) v.state = kVnVibratoIdle;
      else if (v.count > 0) ramp_step(v);
      else if (b.fade_on) fade_in(v, b);
      else full_at_once(v, b);
      break;
    case kFadeIn:
    case kFull:
      // The sample is taken before the gate is looked at, so the frame that ends the note still
      // sounds at the level reached.
      out = vibrato_sample(v, b);
      if (g < kGateThreshold) {
        // The fade-out starts from the present level: released halfway through a fade-in, it falls
        // from 0.5 and not from 1.
        ramp_to(v, 0.0f, v.fade.getValue());
        v.state = kFadeOut;
      } else if (v.state == kFadeIn) {
        if (v.count > 0) ramp_step(v);
        else v.state = kFull;
      }
      break;
    case kFadeOut:
      out = vibrato_sample(v, b);
      // A new gate during the fade-out goes through kDelay, which itself chooses between fade-in
      // and full level when its count ends.
      if (g > kGateThreshold) {
        v.level = 0;
        ramp_to(v, 0.0f, v.delay.getValue());
        v.state = kDelay;
      } else if (v.count > 0) {
        ramp_step(v);
      } else {
        v.state = kVnVibratoIdle;
      }
      break;
  }
  return out;
}

void process_vn_vibrato(ModuleRecord* record, int frames) {
  t_vn_vibrato& v = *vibrato_of(record);
  const float* gate = module_input_buffer(record, 1);
  const float* pitch = module_input_buffer(record, 2);
  float* out = module_output_buffer(record, 1);
  VnVibratoBlock b = block_of(v);
  // Switched off, the pitch passes unchanged and the state machine stands still: gates are not
  // seen, and state, level and phase wait as they are.
  if (v.on_off.getMidiInt() == 0) {
    std::copy(pitch, pitch + frames, out);
    return;
  }
  for (int i = 0; i < frames; ++i) out[i] = pitch[i] + run_frame(v, b, gate[i]);
}

// Keeps the pointer without owning it. `wheel_of` reads through it in later blocks, so it has to
// stay valid for as long as the record is processed.
int special_request_vn_vibrato(ModuleRecord* record, int code, ...) {
  if (code != kCapabilityMidiIn) return 0;
  t_vn_vibrato& v = *vibrato_of(record);
  va_list arguments;
  va_start(arguments, code);
  v.midi = va_arg(arguments, t_midi_state*);
  va_end(arguments);
  // Only a record created with channel 0 takes the synth's channel, and it does so again at each
  // such request.
  if (v.follow_default && v.midi)
    v.channel = midi_state_is_omni(v.midi) ? kOmniRecord : midi_state_selected_channel(v.midi);
  return 1;
}

// The answer is the channel plus one, so channel 0 still gives a nonzero yes.
int supports_request_vn_vibrato(ModuleRecord* record, int code) {
  return code == kCapabilityMidiIn ? vibrato_of(record)->channel + 1 : 0;
}

void reset_vn_vibrato(ModuleRecord* record) {
  t_vn_vibrato& v = *vibrato_of(record);
  v.count = 0;
  v.state = kVnVibratoIdle;
  v.phase = 0;
  // The level kept here is not heard: idle adds nothing, and each way out of idle sets the level
  // first.
  v.level = v.target;
  v.rate_error.restart();
}

void add_parameters(t_vn_vibrato& v) {
  using namespace parameter_unit;
  constexpr float kDeepest = 0.16666667f;  // two semitones of a pitch in octaves
  v.on_off.init(kOnOffParameterId, 0, 1, 1, "on_off", OnOff);
  v.error.init(kVnVibratoErrorId, 0, 0.2f, 0, "error", Midi);
  // The exponential ranges start above 0, so MIDI 0 is what `block_of` and `run_frame` read as
  // off.
  v.delay.init(kVnVibratoDelayId, 0.05f, 5, 0.05f, "delay", SecondsOrOff);
  v.fade.init(kVnVibratoFadeId, 0.05f, 5, 0.05f, "fade", SecondsOrOff);
  v.rate.init(kVnVibratoRateId, 0.25f, 10, 0.25f, "rate", Hertz);
  v.modwheel_depth.init(kVnVibratoModwheelDepthId, 0.0002f, kDeepest, 0.0002f, "modwheel_depth",
                        Midi);
  v.amount.init(kVnVibratoAmountId, 0.0002f, kDeepest, 0.0002f, "amount", Midi);

  Parameter* const table[] = {&v.on_off, &v.error, &v.delay, &v.fade,
                              &v.rate, &v.modwheel_depth, &v.amount};
  for (Parameter* parameter : table) module_add_parameter(&v, parameter, 0);
}

}  // namespace

ModuleRecord* create_vn_voltage_vibrato(const char* creation_text) {
  CreationHead head;
  float channel = 0;
  if (!parse_creation_fields(creation_text, head, &channel, 1)) return nullptr;
  t_vn_vibrato* v = create_module_record<t_vn_vibrato>(2, 1);
  if (!v) return nullptr;
  v->sampling_rate = head.rate;
  // 0 follows the synth, 1 becomes record 0, 16 becomes record 15, and 17 or more is held to 17,
  // the omni record 16.
  const int c = std::clamp(int_toward_zero(channel), 0, kOmniRecord + 1);
  v->follow_default = c == 0;
  v->channel = c == 0 ? 0 : c - 1;
  // Until the first note draws its own, a factor of 1 leaves rate and depth as set.
  v->rate_factor = 1.0f;
  add_parameters(*v);
  v->tick = tick_nothing;
  v->process = process_vn_vibrato;
  v->special_request = special_request_vn_vibrato;
  v->supports_request = supports_request_vn_vibrato;
  v->reset = reset_vn_vibrato;
  module_set_names(v, "vn_voltage_vibrato", head.name);
  return v;
}
