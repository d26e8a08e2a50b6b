// The vn_amp record: every control period (0.0022675737 of the rate, 100 frames at 44100 Hz) the
// amplitude exp(g pitch) env e (1 + a lfo) L and the quarter-turn pan law give the two gains,
// which glide to them over the next period; level and pan glide over 40 updates.
#include "modules/analog/control/vn_amp.h"

#include <algorithm>
#include <cmath>

#include "dsp/control_signal.h"
#include "modular/empty_callbacks.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modules/analog/analog_support.h"
#include "parameters/parameter_t.h"

namespace {

constexpr int kSettingGlideUpdates = 40;
constexpr float kPeriodPerHertz = 0.0022675737f;
constexpr float kShortPeriodPerHertz = 0.001f;
// exp of more than this would leave the float range.
constexpr double kPitchExponentLimit = 80.0;
// A pan offset is held here: the position is wrapped to a turn anyway.
constexpr float kPanOffsetLimit = 1000.0f;

using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using Switch = Parameter_T<LinearDriver, ParameterIntValue>;

struct t_vn_amp : ModuleRecord {
  float sampling_rate;
  Parameter_T<ExponentialDriver, ParameterFloatValue> level;
  Linear amp_mod_kbd;
  Switch amp_mod_kbd_inv;
  Linear amp_mod_env;
  Switch amp_mod_env_inv;  // saved and settable; the envelope depth is never inverted
  Linear amp_mod_lfo;
  Switch amp_mod_lfo_inv;
  Linear pan_pot;
  Linear pan_mod_kbd;
  Switch pan_mod_kbd_inv;
  Linear pan_mod_env;
  Switch pan_mod_env_inv;
  Linear pan_mod_lfo;
  Switch pan_mod_lfo_inv;
  Switch on_off;
  int countdown;
  t_ramp level_ramp;
  t_ramp pan_ramp;
  t_ramp left;
  t_ramp right;
  int zeroed;
  int period;
  float last_level;
  float last_pan;
};

t_vn_amp* amp_of(ModuleRecord* record) { return static_cast<t_vn_amp*>(record); }

float signed_amount(const Linear& amount, const Switch& invert) {
  return invert.getMidiInt() > 0 ? -amount.getValue() : amount.getValue();
}

// The amounts a block reads.
struct Amounts {
  float pitch, env, lfo, pan_pitch, pan_env, pan_lfo;
};

Amounts amounts_of(const t_vn_amp& a) {
  // The pitch amount lowers the amplitude unless inverted.
  return {-signed_amount(a.amp_mod_kbd, a.amp_mod_kbd_inv), a.amp_mod_env.getValue(),
          signed_amount(a.amp_mod_lfo, a.amp_mod_lfo_inv),
          signed_amount(a.pan_mod_kbd, a.pan_mod_kbd_inv),
          signed_amount(a.pan_mod_env, a.pan_mod_env_inv),
          signed_amount(a.pan_mod_lfo, a.pan_mod_lfo_inv)};
}

// The bottom of the level's MIDI scale means silence, not its minimum.
float level_aim(const t_vn_amp& a) {
  return a.level.getMidiInt() <= 0 ? 0.0f : a.level.getValue();
}

// Amplitudes and offsets from wild inputs: not a number is 0, the rest held within the floats.
constexpr double kAmplitudeLimit = 1e30;
float finite_or_zero(double x) {
  if (std::isnan(x)) return 0.0f;
  return static_cast<float>(std::clamp(x, -kAmplitudeLimit, kAmplitudeLimit));
}

void control_update(t_vn_amp& a, const Amounts& m, ModuleRecord* record, int i) {
  const auto in = [record, i](int k) { return module_input_buffer(record, k)[i]; };
  a.level_ramp.advance();
  a.pan_ramp.advance();
  const float level = a.level_ramp.current;
  const float pan = a.pan_ramp.current;
  const double pitch = std::clamp(static_cast<double>(m.pitch * in(2)), -kPitchExponentLimit,
                                  kPitchExponentLimit);
  // A pitch that is not a number is the centre.
  const float amplitude = finite_or_zero(std::exp(std::isnan(pitch) ? 0.0 : pitch) * in(3) *
                                         m.env * (1.0f + m.lfo * in(4)) * level);
  const float offset =
      std::clamp(finite_or_zero(m.pan_lfo * in(7) + m.pan_env * in(6) +
                                std::clamp(m.pan_pitch * in(5), -1.0f, 1.0f)),
                 -kPanOffsetLimit, kPanOffsetLimit);
  float position =
      pan < 0.5f ? (offset + 1.0f) * 0.25f * pan : ((1.0f - pan) * offset + pan) * 0.25f;
  position = phase_wrap(position);
  a.right.retargetNanHolds(sine_poly(position) * amplitude);
  a.left.retargetNanHolds(sine_poly(phase_wrap(0.25f - position)) * amplitude);
}

void process_vn_amp(ModuleRecord* record, int frames) {
  t_vn_amp& a = *amp_of(record);
  float* left = module_output_buffer(record, 1);
  float* right = module_output_buffer(record, 2);
  if (a.on_off.getMidiInt() == 0) {
    if (frames > a.zeroed) {
      std::fill(left, left + frames, 0.0f);
      std::fill(right, right + frames, 0.0f);
      a.zeroed = frames;
    }
    return;
  }
  a.zeroed = 0;
  if (a.level.getValue() != a.last_level) {
    a.level_ramp.retargetNanHolds(level_aim(a));
    a.last_level = a.level.getValue();
  }
  if (a.pan_pot.getValue() != a.last_pan) {
    a.pan_ramp.retargetNanHolds(a.pan_pot.getValue());
    a.last_pan = a.pan_pot.getValue();
  }
  const Amounts m = amounts_of(a);
  const float* in = module_input_buffer(record, 1);
  for (int i = 0; i < frames; ++i) {
    if (control_due(a.countdown, a.period)) control_update(a, m, record, i);
    left[i] = in[i] * m.env * a.left.current;
    right[i] = a.right.current * m.env * in[i];
    a.left.advance();
    a.right.advance();
  }
}

void reset_vn_amp(ModuleRecord* record) {
  t_vn_amp& a = *amp_of(record);
  a.last_level = a.level.getValue();
  a.last_pan = a.pan_pot.getValue();
  a.countdown = 0;
  a.zeroed = 0;
  a.level_ramp = ramp_at(level_aim(a), kSettingGlideUpdates);
  a.pan_ramp = ramp_at(a.last_pan, kSettingGlideUpdates);
  a.left = ramp_at(0.0f, a.period);
  a.right = ramp_at(0.0f, a.period);
}

void add_parameters(t_vn_amp& a) {
  using parameter_unit::Midi;
  a.on_off.init(kOnOffParameterId, 0, 1, 1, "on_off", Midi);
  // A level of 0 lies below the driver's minimum; its minimum at MIDI 0 is silent alike.
  a.level.init(kVnAmpLevelId, 0.01f, 2, 0.01f, "level", Midi);
  a.amp_mod_kbd.init(kVnAmpModKbdId, 0, 1, 0, "amp_mod_kbd", Midi);
  a.amp_mod_kbd_inv.init(kVnAmpModKbdInvId, 0, 1, 0, "amp_mod_kbd_inv", Midi);
  a.amp_mod_env.init(kVnAmpModEnvId, 0, 1, 1, "amp_mod_env", Midi);
  a.amp_mod_env_inv.init(kVnAmpModEnvInvId, 0, 1, 0, "amp_mod_env_inv", Midi);
  a.amp_mod_lfo.init(kVnAmpModLfoId, 0, 1, 0, "amp_mod_lfo", Midi);
  a.amp_mod_lfo_inv.init(kVnAmpModLfoInvId, 0, 1, 0, "amp_mod_lfo_inv", Midi);
  a.pan_pot.init(kVnAmpPanId, 0, 1, 0.5f, "pan_pot", Midi);
  a.pan_mod_kbd.init(kVnAmpPanModKbdId, 0, 1, 0, "pan_mod_kbd", Midi);
  a.pan_mod_kbd_inv.init(kVnAmpPanModKbdInvId, 0, 1, 0, "pan_mod_kbd_inv", Midi);
  a.pan_mod_env.init(kVnAmpPanModEnvId, 0, 1, 0, "pan_mod_env", Midi);
  a.pan_mod_env_inv.init(kVnAmpPanModEnvInvId, 0, 1, 0, "pan_mod_env_inv", Midi);
  a.pan_mod_lfo.init(kVnAmpPanModLfoId, 0, 1, 0, "pan_mod_lfo", Midi);
  a.pan_mod_lfo_inv.init(kVnAmpPanModLfoInvId, 0, 1, 0, "pan_mod_lfo_inv", Midi);

  Parameter* const table[] = {&a.on_off,      &a.level,          &a.amp_mod_kbd,
                              &a.amp_mod_kbd_inv, &a.amp_mod_env, &a.amp_mod_env_inv,
                              &a.amp_mod_lfo, &a.amp_mod_lfo_inv, &a.pan_pot,
                              &a.pan_mod_kbd, &a.pan_mod_kbd_inv, &a.pan_mod_env,
                              &a.pan_mod_env_inv, &a.pan_mod_lfo, &a.pan_mod_lfo_inv};
  for (Parameter* parameter : table) module_add_parameter(&a, parameter, 0);
}

ModuleRecord* create_amp(const char* creation_text, float period_per_hertz) {
  CreationHead head;
  if (!parse_creation_fields(creation_text, head, nullptr, 0)) return nullptr;
  t_vn_amp* a = create_module_record<t_vn_amp>(7, 2);
  if (!a) return nullptr;
  a->sampling_rate = head.rate;
  a->period = std::max(1, static_cast<int>(period_per_hertz * head.rate));
  add_parameters(*a);
  a->tick = tick_nothing;
  a->process = process_vn_amp;
  a->reset = reset_vn_amp;
  reset_vn_amp(a);
  module_set_names(a, "vn_amp", head.name);
  return a;
}

}  // namespace

ModuleRecord* create_vn_amp(const char* creation_text) {
  return create_amp(creation_text, kPeriodPerHertz);
}

ModuleRecord* create_vn_amp_qm2(const char* creation_text) {
  return create_amp(creation_text, kShortPeriodPerHertz);
}
