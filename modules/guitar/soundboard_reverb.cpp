// The soundboard reverb record: four parallel delay lines, each with a diffusing all-pass at its
// head, a DC-removing high-pass and a damping low-pass in its loop, summed to a stereo pair with a
// width control and mixed with the dry input. Preset and size class choose the lengths.
#include "modules/guitar/soundboard_reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "dsp/constants.h"
#include "dsp/denormal_guard.h"
#include "dsp/ramp.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/module_record.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "parameters/parameter_t.h"
#include "platform/numbers.h"

namespace soundboard_reverb {
namespace {

// Feeds one input into four independent recirculating lines and mixes their filtered ends with the
// dry signal into a stereo pair. The lines share one read position, and how far each write index
// runs ahead of it sets that line's delay, so a new size ratio, preset or rate counts once setup
// has cleared the lines and placed the indices again. Parameter messages recompute the
// coefficients that depend on the value they change. The mix, the width and the on/off switch
// glide through ramps that the process loop advances. Creation and state loading put their values
// in place first and run setup after them.
constexpr int kLines = 4;
constexpr int kLineSize = 32768;
constexpr int kLineMask = kLineSize - 1;
constexpr int kMixRamp = 500;
// 400 steps of 10 samples each spread a width change over 4000 samples, about 91 ms at 44100 Hz.
constexpr int kWidthRamp = 400;
constexpr int kWidthEvery = 10;  // the width ramp steps once per this many samples
constexpr float kWetScale = 0.35f;


struct SizeClass {
  float from, to, ratio;
};
constexpr SizeClass kClasses[] = {
    {0, 0.25f, 0.3f}, {0.25f, 0.5f, 0.7f}, {0.5f, 0.75f, 1.0f}, {0.75f, 1.0f, 1.3f},
    {1.0f, 1.25f, 2.0f}};
// The span of "size" the classes cover, and of the ratios a state text may give.
constexpr float kLargestSize = 1.25f;
constexpr float kSmallestRatio = 0.3f, kLargestRatio = 2.0f;

// Line lengths in samples at 44100 Hz by preset; the all-passes are the same for every preset.
constexpr int kLineTable[4][kLines] = {
    {239, 288, 334, 412}, {105, 126, 238, 441}, {55, 81, 107, 152}, {287, 345, 386, 507}};
constexpr int kDiffuserTable[kLines] = {44, 48, 61, 71};

// Past this the head all-pass (w = x + L w[n - M]) would grow without bound.
constexpr float kLargestDiffusion = 0.99f;

using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using ExponentialFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;

struct t_soundboard : ModuleRecord {
  float rate = 0;
  int stereo_countdown = 0;
  float line[kLines][kLineSize] = {};
  int length[kLines] = {};
  int diffuser_length[kLines] = {};
  // Runs length[k] samples ahead of read_index; diffuser_index lies diffuser_length[k] behind it,
  // inside the same buffer.
  int write_index[kLines] = {};
  int diffuser_index[kLines] = {};
  int read_index = 0;
  float loop_gain[kLines] = {};
  float damping_b0[kLines] = {};
  float damping_a1[kLines] = {};
  float highpass_state[kLines] = {};
  float highpass_input[kLines] = {};
  float highpass_coefficient = 0;
  float damping_state[kLines] = {};
  SmoothRamp dry{}, wet{};
  float width = 0;
  ExponentialFloat decay, cutoff, low_freq_cutoff;
  LinearFloat diffusion, size, mix;
  Parameter_T<LinearDriver, ParameterIntValue> soundboard_preset;
  Parameter_T<SquareDriver, ParameterFloatValue> stereo;
  SmoothRamp stereo_ramp{};
  // The ramp value from which width was last computed, so the sine is taken again only after the
  // ramp has moved.
  float width_source = 0;
  // stereo_changed makes the next block look at the stereo parameter; stereo_snap makes it jump
  // there instead of gliding.
  bool stereo_changed = false, stereo_snap = false;
  float size_ratio = 1;
  SmoothRamp output_gain{};
  bool bypass = false;
};

t_soundboard* reverb_of(ModuleRecord* r) { return static_cast<t_soundboard*>(r); }

// From trunc(x) down, the first number no d in floor(sqrt n) .. 2 divides; below 4 as it is.
int prime_at_or_below(float x) {
  // Different primes share no factor, which keeps the echoes of the lines from falling together.
  // 288 gives 283: 287 is 7 x 41, and 286, 285 and 284 divide as well.
  int n = int_toward_zero(x);
  if (n < 4) return n;
  for (;; --n) {
    bool prime = true;
    for (int d = static_cast<int>(std::floor(std::sqrt(static_cast<double>(n)))); d >= 2; --d)
      if (n % d == 0) {
        prime = false;
        break;
      }
    if (prime) return n;
  }
}

int delay_length(int entry, float ratio, float rate) {
  return prime_at_or_below(((2.2675737e-5f * ratio) * rate) * static_cast<float>(entry));
}

void update_loop_gains(t_soundboard* g) {
  for (int k = 0; k < kLines; ++k) {
    // Loses 60 dB in decay seconds whatever the line's length, because a longer line gets a
    // smaller gain per pass. 239 samples at 0.2 s and 44100 Hz give an exponent of -0.0813 and a
    // gain of 0.829.
    const float exponent =
        -3.0f * static_cast<float>(g->length[k]) / (g->decay.getValue() * g->rate);
    g->loop_gain[k] = static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
  }
}

// Gain loop_gain at 0 Hz and, at 44100 Hz, loop_gain^(1/c) at half the rate. The pole moves with
// 44100 / rate; below 22050 Hz that would take it past 0 and lift the top above the loop gain,
// so it stops at 0.
void update_damping(t_soundboard* g) {
  // The loop gain is part of these coefficients, so this has to run after update_loop_gains. With
  // c = 0.25 and a loop gain of 0.829, G is 0.829^3 = 0.570 and the pole at 44100 Hz is 0.430 /
  // 1.570 = 0.274.
  const double c = g->cutoff.getValue();
  for (int k = 0; k < kLines; ++k) {
    const float lg = g->loop_gain[k];
    const float G = static_cast<float>(std::pow(static_cast<double>(lg), (1 - c) / c));
    const float p = (1 - G) / (1 + G);
    const float t = std::max(0.0f, (p - 1) * (44100.0f / g->rate) + 1);
    g->damping_b0[k] = (1 - t) * lg;
    g->damping_a1[k] = -t;
  }
}

// One-pole high-pass coefficient, close to 1 for a low cut: 50 Hz at 44100 Hz gives 1 / 1.00703 =
// 0.993.
void update_highpass(t_soundboard* g) {
  g->highpass_coefficient = 1.0f / (g->low_freq_cutoff.getValue() * 6.2f / g->rate + 1);
}

// Rebuilds everything that hangs on ratio, preset, rate, decay and the two cutoffs, and silences
// the tail. Old samples can't stay, since the indices move and would read them at the wrong delay.
void setup(t_soundboard* g) {
  std::memset(g->line, 0, sizeof g->line);
  const int preset = std::clamp(int_toward_zero(g->soundboard_preset.getValue()), 0, 3);
  g->read_index = 0;
  for (int k = 0; k < kLines; ++k) {
    g->length[k] = delay_length(kLineTable[preset][k], g->size_ratio, g->rate);
    g->diffuser_length[k] = delay_length(kDiffuserTable[k], g->size_ratio, g->rate);
    g->write_index[k] = g->length[k] & kLineMask;
    // At preset 2 and ratio 0.3 the first line and its diffuser both come to 13 samples at 44100
    // Hz, so this is 0, the read index itself. The process loop copes because it runs the
    // diffusers before it reads the lines.
    g->diffuser_index[k] = (g->length[k] - g->diffuser_length[k]) & kLineMask;
  }
  // Loop gains need the lengths just set, and the damping needs the loop gains.
  update_loop_gains(g);
  update_highpass(g);
  update_damping(g);
  for (int k = 0; k < kLines; ++k)
    g->highpass_state[k] = g->highpass_input[k] = g->damping_state[k] = 0;
}

void set_mix_targets(t_soundboard* g) {
  // mix is an angle from 0 to pi/2, so cosine and sine keep the summed power even before the wet
  // scale. At pi/4 dry is 0.707 and wet 0.35 x 0.707 = 0.247.
  const double m = g->mix.getValue();
  g->dry.retarget(static_cast<float>(std::cos(m)));
  g->wet.retarget(kWetScale * static_cast<float>(std::sin(m)));
}

// Runs at the start of a block after any parameter message, not just a stereo one. Without a snap
// the ramp heads for the present stereo value from wherever it is.
void take_stereo(t_soundboard* g) {
  const float s = g->stereo.getValue();
  if (g->stereo_snap) {
    g->stereo_ramp = {s, s, 0, 0, kWidthRamp};
    g->stereo_countdown = 0;
  } else {
    g->stereo_ramp.retarget(s);
  }
  g->stereo_changed = g->stereo_snap = false;
}

void step_width(t_soundboard* g) {
  if (g->stereo_countdown > 0) {
    --g->stereo_countdown;
    return;
  }
  g->stereo_ramp.advance();
  g->stereo_countdown = kWidthEvery - 1;
  const float s = g->stereo_ramp.current;
  if (s != g->width_source) {
    // Maps the ramp's 0 to 1 onto a quarter sine, so the width starts at 0 and flattens out
    // towards 1.
    g->width = static_cast<float>(std::sin(1.570795 * s));
    g->width_source = s;
  }
}

void reverb_process(ModuleRecord* record, int frames) {
  t_soundboard* g = reverb_of(record);
  const float* in = module_input_buffer(record, 1);
  float* left = module_output_buffer(record, 1);
  float* right = module_output_buffer(record, 2);
  if (!in || !left || !right) return;
  // After switching off, the network keeps running until the fade has reached 0. From then on the
  // input is copied to both outputs and the lines stand still.
  if (g->bypass && g->output_gain.current == 0) {
    std::copy(in, in + frames, left);
    std::copy(in, in + frames, right);
    return;
  }
  if (g->stereo_changed) take_stereo(g);
  // The parameter is negative, so the bound is a lower one: -0.95 at ratio 2 would give -1.34 and
  // is held at -0.99, while -0.4 at ratio 0.7 gives -0.335.
  const float L = std::max(g->diffusion.getValue() * std::sqrt(g->size_ratio), -kLargestDiffusion);
  for (int n = 0; n < frames; ++n) {
    step_width(g);
    const float x = in[n];
    for (int k = 0; k < kLines; ++k) {
      float* line = g->line[k];
      // J is what this line took in diffuser_length samples ago. Overwriting it in place with J -
      // L w turns the first stretch of the line into the all-pass, with no buffer of its own.
      const float J = line[g->diffuser_index[k]];
      const float w = kDenormalOffset + g->damping_state[k] + x + L * J;
      line[g->write_index[k]] = w;
      line[g->diffuser_index[k]] = J - L * w;
    }
    for (int k = 0; k < kLines; ++k) {
      const float r = g->line[k][g->read_index];
      float& h = g->highpass_state[k];
      // The high-pass passes changes of r and lets a constant die away, so an offset can't build
      // up in the loop. Its result goes through the damping, whose state feeds the line's input on
      // the next sample.
      h = g->highpass_coefficient * (h + r - g->highpass_input[k]);
      g->highpass_input[k] = r;
      g->damping_state[k] = g->damping_b0[k] * h - g->damping_a1[k] * g->damping_state[k];
    }
    const float* y = g->damping_state;
    const float sum = y[0] + y[1] + y[2] + y[3];
    const float side = g->width * (y[0] + y[2] - y[1] - y[3]);
    const float gain = g->output_gain.current, dry = g->dry.current * x, wet = g->wet.current;
    left[n] = ((sum + side) * wet + dry) * gain;
    right[n] = ((sum - side) * wet + dry) * gain;
    g->output_gain.advance();
    g->dry.advance();
    g->wet.advance();
    for (int k = 0; k < kLines; ++k) {
      g->write_index[k] = (g->write_index[k] + 1) & kLineMask;
      g->diffuser_index[k] = (g->diffuser_index[k] + 1) & kLineMask;
    }
    g->read_index = (g->read_index + 1) & kLineMask;
  }
}

int size_class(float size) {
  for (int c = 0; c < 5; ++c)
    if (size >= kClasses[c].from && size <= kClasses[c].to) return c;
  return -1;
}

bool in_class(float size, int c) { return size >= kClasses[c].from && size <= kClasses[c].to; }

// Values 0 to 4 land in the middle of classes 0 to 4; a class is entered only from outside it.
void set_size(t_soundboard* g, float v) {
  const float before = g->size.getValue();
  // 1 gives 48 / 127 = 0.378 in class 1, and 4 gives 144 / 127 = 1.134 in class 4. That lies past
  // the 127 MIDI steps, so it is set as a value below.
  const int midi = int_toward_zero(std::clamp(v * 32 + 16, 0.0f, kLargestSize * 127));
  if (midi <= 127) g->size.setMidiInt(midi);
  else g->size.setValue(static_cast<float>(midi) / 127);
  const int c = size_class(g->size.getValue());
  if (c < 0 || in_class(before, c)) return;
  g->size_ratio = kClasses[c].ratio;
  setup(g);
}

// Coming back from bypass clears the lines first, or the tail frozen there would sound again.
// Switching on while already on leaves the tail alone.
void set_on_off(t_soundboard* g, float v) {
  if (!g->bypass) {
    g->bypass = v == 0;
  } else if (v != 0) {
    setup(g);
    g->bypass = false;
  }
  g->output_gain.retarget(g->bypass ? 0.0f : 1.0f);
}

// Kind 7 sets the physical value, held to the parameter's range; the MIDI kinds the position.
void set_scaled(Parameter& p, bool physical, float v, bool turned = false) {
  if (physical) p.setHeldValue(v);
  else p.setMidiInt(turned ? 127 - int_toward_zero(v) : int_toward_zero(v));
}

int reverb_set_parameter(ModuleRecord* record, t_parameter_message* message) {
  t_soundboard* g = reverb_of(record);
  // Set before the message is checked, so a rejected one also makes the next block take the stereo
  // value.
  g->stereo_changed = true;
  const int id = message->parameter_id;
  const bool physical = message->kind == kMessagePhysical;
  float v = 0;
  if (physical) v = message->value.as_float;
  else if (!message_number(message, v)) return 0;
  if (!std::isfinite(v)) return 0;
  switch (id) {
    case kSoundboardReverbSizeId: set_size(g, v); break;
    case kSoundboardReverbDecayId:
      set_scaled(g->decay, physical, v);
      // The decay sets the loop gains, and the damping coefficients contain them, so both are
      // renewed, in this order.
      update_loop_gains(g);
      update_damping(g);
      break;
    case kSoundboardReverbLowCutId:
      set_scaled(g->low_freq_cutoff, physical, v);
      update_highpass(g);
      break;
    case kSoundboardReverbCutoffId:
      // MIDI positions run backwards for the cutoff, 127 giving the lowest value; a physical value
      // is taken as it is. The getter turns the position back the same way.
      set_scaled(g->cutoff, physical, v, true);
      update_damping(g);
      break;
    case kSoundboardReverbDiffusionId: set_scaled(g->diffusion, physical, v); break;
    case kSoundboardReverbMixId:
      set_scaled(g->mix, physical, v);
      set_mix_targets(g);
      break;
    case kSoundboardReverbOnOffId: set_on_off(g, v); break;
    case kSoundboardReverbPresetId:
      g->soundboard_preset.setMidiInt(int_toward_zero(v));
      setup(g);
      break;
    case kSoundboardReverbStereoId: g->stereo.setMidiInt(int_toward_zero(v)); break;
    default: break;
  }
  return 0;
}

// Answers never rerun the setup: a host reading its parameters must not cut the tail.
int reverb_get_parameter(ModuleRecord* record, int id, t_parameter_message* message) {
  t_soundboard* g = reverb_of(record);
  int value = 0;
  switch (id) {
    case kSoundboardReverbSizeId: {
      const float s = g->size.getValue();
      value = s < 0.25f ? 0 : s < 0.5f ? 1 : s < 0.75f ? 2 : s < 1.0f ? 3 : 4;
      break;
    }
    case kSoundboardReverbDecayId: value = g->decay.getMidiInt(); break;
    case kSoundboardReverbLowCutId: value = g->low_freq_cutoff.getMidiInt(); break;
    case kSoundboardReverbCutoffId: value = 127 - g->cutoff.getMidiInt(); break;
    case kSoundboardReverbDiffusionId: value = g->diffusion.getMidiInt(); break;
    case kSoundboardReverbMixId: value = g->mix.getMidiInt(); break;
    case kSoundboardReverbOnOffId: value = g->bypass ? 0 : 1; break;
    case kSoundboardReverbPresetId: value = g->soundboard_preset.getMidiInt(); break;
    case kSoundboardReverbStereoId: value = g->stereo.getMidiInt(); break;
    default: return 1;
  }
  message_fill_midi_int(record, id, midi_limited(value), message);
  return 0;
}

int reverb_save_state(ModuleRecord* record, std::ostream& stream, const char* indent) {
  t_soundboard* g = reverb_of(record);
  state_write_lines(stream, indent,
                    {{"decay", g->decay.getValue(), 18},
                     {"cutoff", g->cutoff.getValue(), 18},
                     {"diffusion", g->diffusion.getValue(), 18},
                     {"size", g->size.getValue(), 18},
                     {"size_ratio", g->size_ratio, 18},
                     {"low_freq_cutoff", g->low_freq_cutoff.getValue(), 18},
                     {"mix", g->mix.getValue(), 18},
                     {"type", g->soundboard_preset.getValue(), 18},
                     {"stereo", g->stereo.getValue(), 19},
                     {"bypass", g->bypass ? 1.0 : 0.0, 18}});
  return 0;
}

struct LoadSeen {
  int known = 0;
  bool bypass = false;
};

// For creation and loading, where the mix should be there at once instead of gliding in from the
// old setting.
void jump_mix(t_soundboard* g) {
  const double m = g->mix.getValue();
  g->dry.jumpTo(static_cast<float>(std::cos(m)));
  g->wet.jumpTo(kWetScale * static_cast<float>(std::sin(m)));
}

void load_bypass(t_soundboard* g, const std::string& text) {
  double n = 0;
  if (!number_parse_finite(text.c_str(), n)) return;
  // The number is cut to a whole one first, so 0.5 counts as 0 and plays, as do negative numbers.
  // Text that doesn't parse changes nothing.
  const int whole = int_toward_zero(n);
  g->bypass = whole > 0;
  g->output_gain.retarget(whole < 1 ? 1.0f : 0.0f);
}

// Loaded values are held to their ranges; the ratio to those of the size classes.
bool load_pair(t_soundboard* g, const std::string& name, const std::string& text) {
  // Answers whether the name is known, even when its value is refused, so a bad value still counts
  // as a line seen.
  Parameter* plain[] = {&g->decay, &g->cutoff, &g->low_freq_cutoff, &g->diffusion, &g->stereo};
  const char* plainNames[] = {"decay", "cutoff", "low_freq_cutoff", "diffusion", "stereo"};
  for (int i = 0; i < 5; ++i)
    if (name == plainNames[i]) {
      plain[i]->setStateText(text);
      return true;
    }
  float v = 0;
  if (name == "size") {
    if (read_state_value(text, 0, kLargestSize, v)) g->size.setValue(v);
  } else if (name == "size_ratio") {
    if (read_state_value(text, kSmallestRatio, kLargestRatio, v)) g->size_ratio = v;
  } else if (name == "mix") {
    g->mix.setStateText(text);
    jump_mix(g);
  } else if (name == "bypass") {
    load_bypass(g, text);
  } else if (name == "type") {
    if (read_state_value(text, 0, 3, v)) g->soundboard_preset.setValue(std::trunc(v));
  } else {
    return false;
  }
  return true;
}

int reverb_load_state(ModuleRecord* record, std::istream& stream) {
  t_soundboard* g = reverb_of(record);
  LoadSeen seen;
  const int result = state_read_pairs(stream, [&](const std::string& name, const std::string& t) {
    if (!load_pair(g, name, t)) return;
    ++seen.known;
    seen.bypass = seen.bypass || name == "bypass";
  });
  if (seen.known > 0) {
    // A state saved without the switch is one that was playing: it must be heard.
    if (!seen.bypass) {
      g->bypass = false;
      g->output_gain.retarget(1);
    }
    // Once, after all pairs are in, since lengths and gains depend on several of them. A text
    // without a known name skips it and the tail rings on.
    setup(g);
  }
  for (int id : {kSoundboardReverbDecayId, kSoundboardReverbCutoffId, kSoundboardReverbDiffusionId, kSoundboardReverbSizeId, kSoundboardReverbLowCutId, kSoundboardReverbMixId,
                 kSoundboardReverbOnOffId, kSoundboardReverbPresetId, kSoundboardReverbStereoId})
    module_report_read_back(g, id);
  g->stereo_changed = g->stereo_snap = true;
  return result;
}

// Stores the rate alone; lengths and coefficients follow at the next setup, such as the one in
// reset.
void reverb_set_sampling_rate(ModuleRecord* record, int rate) {
  if (creation_rate_supported(rate)) reverb_of(record)->rate = static_cast<float>(rate);
}

void reverb_reset(ModuleRecord* record) {
  t_soundboard* g = reverb_of(record);
  // Ends a running on/off fade at its target, so the restart doesn't open in the middle of it.
  g->output_gain.jump();
  setup(g);
  g->stereo_countdown = 0;
}

void init_parameters(t_soundboard* g) {
  using parameter_unit::Midi;
  g->decay.init(kSoundboardReverbDecayId, 0.04f, 0.6f, 0.2f, "decay", Midi);
  g->cutoff.init(kSoundboardReverbCutoffId, 0.05f, 0.7f, 0.25f, "cutoff", Midi);
  g->low_freq_cutoff.init(kSoundboardReverbLowCutId, 20, 700, 50, "low_freq_cutoff", Midi);
  // The range runs from weak to strong, -0.01 to -0.95, so a higher MIDI step diffuses more.
  g->diffusion.init(kSoundboardReverbDiffusionId, -0.01f, -0.95f, -0.4f, "diffusion", Midi);
  g->size.init(kSoundboardReverbSizeId, 0, 1, 0.33f, "size", Midi);
  g->mix.init(kSoundboardReverbMixId, 0, kHalfPiF, kHalfPiF / 2, "mix", Midi);
  g->soundboard_preset.init(kSoundboardReverbPresetId, 0, 3, 0, "soundboard_preset", Midi);
  g->stereo.init(kSoundboardReverbStereoId, 0, 1, 0, "stereo", Midi);
  for (Parameter* p : std::initializer_list<Parameter*>{
           &g->decay, &g->cutoff, &g->low_freq_cutoff, &g->diffusion, &g->size, &g->mix,
           &g->soundboard_preset, &g->stereo})
    module_add_parameter(g, p, 0);
}

ModuleRecord* create_soundboard(const char* text) {
  CreationHead head;
  if (!parse_creation_head(text, head)) return nullptr;
  t_soundboard* g = create_module_record<t_soundboard>(1, 2);
  if (!g) return nullptr;
  g->rate = head.rate;
  g->tick = tick_nothing;
  g->process = reverb_process;
  g->set_parameter = reverb_set_parameter;
  g->get_parameter = reverb_get_parameter;
  g->save_state = reverb_save_state;
  g->load_state = reverb_load_state;
  g->set_sampling_rate = reverb_set_sampling_rate;
  g->reset = reverb_reset;
  module_set_names(g, "soundboard", head.name);
  g->output_gain = {1, 1, 0, 0, static_cast<int>(0.01f * head.rate)};
  g->size_ratio = 1;
  // Has to come before jump_mix and setup, which read the parameters.
  init_parameters(g);
  g->dry = {0, 0, 0, 0, kMixRamp};
  g->wet = {0, 0, 0, 0, kMixRamp};
  jump_mix(g);
  setup(g);
  g->stereo_changed = g->stereo_snap = true;
  // Into size class 1 from outside it: ratio 0.7 and a full setup.
  set_size(g, 0);
  // The default size 0.33 already lies in class 1, so this call without the one above would return
  // early and leave the ratio at 1.
  set_size(g, 1);
  return g;
}

}  // namespace
}  // namespace soundboard_reverb

// Creation text: rate, block size (unused), instance name.
ModuleRecord* create_soundboard(const char* text) {
  return soundboard_reverb::create_soundboard(text);
}
