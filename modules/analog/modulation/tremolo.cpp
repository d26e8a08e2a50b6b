// The tremolo: out = in x M x (1 +- gain x w), w blending a triangle and a square whose edges are
// ramped over 53 ms; the gain (the depth in force) fades over 0.1 s in steps every 5 frames. The
// wave-mix mode keeps its level with M = 2^(-gain/2), one law at every gain step and every block.
#include "modules/analog/modulation/tremolo.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <istream>

#include "dsp/fast_exp2.h"
#include "dsp/ramp.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/tempo.h"
#include "modular/wires.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/effect_support.h"
#include "modules/analog/modulation/division_clock.h"
#include "parameters/drivers.h"
#include "parameters/parameter_t.h"
#include "parameters/units.h"

namespace tremolo {
namespace {

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using ExpParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LinParameter = Parameter_T<LinearDriver, ParameterFloatValue>;

// Counted in gain steps, not frames: at 48 kHz this gives 960 steps, and one step every 5 frames
// spreads them over 4800 frames, or 0.1 s.
constexpr float kFadeSeconds = 0.02f;
constexpr int kGainStepFrames = 5;
constexpr float kSquareEdgeSeconds = 0.053f;
constexpr int kIndicatorFrames = 2500;
constexpr float kCompensation = 0.5f;  // M = 2^(-k gain)

struct t_tremolo : ModuleRecord {
  float sampling_rate;
  float square;
  float square_target;
  float square_step;
  int square_steps;
  // The half of the cycle last seen, 0 for a phase below 0.5; an edge starts only when it changes.
  int square_half;
  int indicator;
  int indicator_countdown;
  bool wave_mix_mode;
  // The depth in force: it lags behind the depth parameter while it glides, and it heads for 0
  // during a switch-off.
  SmoothRamp gain;
  int fade_length;
  int gain_countdown;
  // Keeps the effect running after on_off has gone to 0, until the gain has faded out.
  bool switching_off;
  IntParameter on_off;
  IntParameter sync_index;
  ExpParameter speed;
  LinParameter depth;
  IntParameter mono_stereo;
  IntParameter wave_type;
  LinParameter wave_mix;
  ExpParameter frequency;
  TempoSyncRate lfo;
  // While a state loads: which lines it held, so an older state keeps its own speed.
  bool loading;
  bool loaded_frequency;
  bool loaded_rate;
};

t_tremolo& tremolo_of(ModuleRecord* record) { return *static_cast<t_tremolo*>(record); }

int fade_samples(const t_tremolo& t) {
  return std::max(static_cast<int>(kFadeSeconds * t.sampling_rate), 1);
}

// A loaded depth takes effect at once, with current and target equal so that no ramp runs; a depth
// set by a message glides there from the gain in force.
void depth_rule(t_tremolo& t, int reason) {
  const float depth = held_value(t.depth);
  if (reason == kParameterLoaded) {
    t.fade_length = fade_samples(t);
    t.gain = {depth, depth, 0, 0, t.fade_length};
    t.gain_countdown = 0;
    return;
  }
  t.gain.length = t.fade_length;
  t.gain.retarget(depth);
}

// Switching on puts the gain at 0 and lets depth_rule glide it up, passing kParameterSet because
// kParameterLoaded would jump. Switching off glides to 0 from wherever the gain stands, and
// switching_off holds back the bypass meanwhile.
void on_off_rule(t_tremolo& t) {
  if (t.on_off.getMidiInt() == 1) {
    t.fade_length = fade_samples(t);
    t.gain = {0, 0, 0, 0, t.fade_length};
    t.gain_countdown = 0;
    t.switching_off = false;
    depth_rule(t, kParameterSet);
  } else {
    t.gain.length = t.fade_length;
    t.gain.retarget(0);
    t.switching_off = true;
  }
}

void speed_rule(t_tremolo& t) { division_clock_speed(t.lfo, held_value(t.speed)); }
void sync_rule(t_tremolo& t) { division_clock_index(t.lfo, t.sync_index.getMidiInt(), held_value(t.speed)); }

// A state from before speed existed gives its rate in Hz: speed from it, tempo sync off.
void convert_frequency(t_tremolo& t) {
  // Hz to cycles per minute: the frequency's 0.15 to 19.17 becomes 9 to 1150.2, which matches the
  // range of speed. Speed is written before sync_rule runs, since that rule passes it on as well.
  t.speed.setValue(60 * held_value(t.frequency));
  speed_rule(t);
  t.sync_index.setMidiInt(0);
  sync_rule(t);
}

void tremolo_changed(ModuleRecord* record, int id, int reason) {
  t_tremolo& t = tremolo_of(record);
  if (reason == kParameterLoaded && t.loading) {
    if (id == kTremoloFrequencyId) t.loaded_frequency = true;
    if (id == kTremoloSpeedId || id == kTremoloSyncIndexId) t.loaded_rate = true;
  }
  switch (id) {
    case kOnOffParameterId:
      // A loaded switch runs no fade; process_tremolo reads on_off itself at the next block.
      if (reason == kParameterSet) on_off_rule(t);
      break;
    case kTremoloSpeedId: speed_rule(t); break;
    case kTremoloSyncIndexId: sync_rule(t); break;
    case kTremoloDepthId: depth_rule(t, reason); break;
    // process_tremolo reads only wave_mix, so the type is turned into one end of the blend: 0 is
    // pure triangle, 1 pure square.
    case kTremoloWaveTypeId: t.wave_mix.setValue(static_cast<float>(t.wave_type.getMidiInt())); break;
    default: break;
  }
}

// The engine's loader, then the older-state conversion: only for a state that holds a frequency
// and neither a speed nor a sync division of its own (a state this module saved keeps them).
int load_tremolo(ModuleRecord* record, std::istream& stream) {
  t_tremolo& t = tremolo_of(record);
  // tremolo_changed notes the lines held only while this is set. The decision to convert waits
  // until the whole state has been read, so the order of its lines does not matter.
  t.loading = true;
  t.loaded_frequency = t.loaded_rate = false;
  const int read = module_load_state_default(record, stream);
  t.loading = false;
  if (t.loaded_frequency && !t.loaded_rate && module_get_loaded_version(record) <= 1)
    convert_frequency(t);
  return read;
}

// Without the wave-mix mode the triangle starts at its trough, -1 at phase 0, and peaks at 0.5.
// With it the same shape runs a quarter cycle ahead, rising through 0 at phase 0: phase 0.25 gives
// 0 in the first case and 1 in the second.
float triangle(const t_tremolo& t, float phase) {
  if (!t.wave_mix_mode) return phase < 0.5f ? 4 * phase - 1 : 3 - 4 * phase;
  if (phase < 0.25f) return 4 * phase;
  return phase < 0.75f ? 2 - 4 * phase : 4 * (phase - 1);
}

// Starts an edge from the present level, so one cut short turns round without a jump. At 48 kHz an
// edge takes 2544 frames, while half a cycle at 1150 cycles per minute is about 1252, so at that
// speed the square turns back before it reaches 1 or -1.
void square_toward(t_tremolo& t, float target) {
  t.square_target = target;
  t.square_steps = static_cast<int>(kSquareEdgeSeconds * t.sampling_rate);
  // An edge shorter than one frame jumps, which also keeps the division below from having a zero
  // divisor.
  if (t.square_steps <= 0) t.square = target;
  else t.square_step = (target - t.square) / static_cast<float>(t.square_steps);
}

float square(t_tremolo& t, float phase) {
  if (phase < 0.5f && t.square_half == 1) {
    t.square_half = 0;
    square_toward(t, 1);
  } else if (phase >= 0.5f && t.square_half == 0) {
    t.square_half = 1;
    square_toward(t, -1);
  }
  if (t.square_steps > 0) {
    t.square += t.square_step;
    --t.square_steps;
  }
  return t.square;
}

// Works once in 2502 frames: counting from 2500 down to 0 gives 2501 early returns, and the next
// call finds -1. The phase is folded at 0.5, so the report rises and falls within a cycle: phase
// 0.3 gives 4.8, cut to 4 and sent as 16. An unchanged position is not sent again.
void indicate(t_tremolo& t, float phase) {
  if (t.indicator_countdown-- >= 0) return;
  t.indicator_countdown = kIndicatorFrames;
  const int v = static_cast<int>(16 * (phase < 0.5f ? phase : 1 - phase));
  if (v == t.indicator) return;
  t.indicator = v;
  if (t.observer) t.observer->writeInt(&t, kTremoloIndicatorIndex, 4 * v);
}

// Taken from the gain in force, not from the depth parameter, so the level moves along with a
// fade: about 0.707 at gain 1, 0.841 at 0.5 and 1 at 0.
float compensation(const t_tremolo& t) {
  return t.wave_mix_mode ? fast_exp2(-kCompensation * t.gain.current) : 1.0f;
}

// A null sync or restart marks an input the version does not have; process_tremolo reads it as 0.
struct TremoloPorts {
  const float* sync;
  const float* restart;
  const float* left;
  const float* right;
};

// The version decides what a port carries: audio is at input 1 in version 1 but at input 3 in the
// others. The right side shares the left's audio unless version 3 has something connected at input
// 4. These numbers must agree with the input counts build_tremolo creates.
TremoloPorts tremolo_ports_of(ModuleRecord* record) {
  const int version = module_get_version(record);
  if (version == 1) return {nullptr, nullptr, module_input_buffer(record, 1), module_input_buffer(record, 1)};
  const float* audio = module_input_buffer(record, 3);
  const bool own_right = version == 3 && module_input_connected(record, 4);
  return {module_input_buffer(record, 1), module_input_buffer(record, 2), audio,
          own_right ? module_input_buffer(record, 4) : audio};
}

// One gain step every 5 frames while the ramp runs; false once it has ended.
bool gain_step(t_tremolo& t, float& m) {
  // A countdown of 0 steps on the very next call; after a step, four calls return here with m and
  // the gain unchanged.
  if (--t.gain_countdown > 0) return true;
  t.gain_countdown = kGainStepFrames;
  // Read before the advance, so the last real step still reports true and the end is reported by
  // the step after it, five frames later.
  const bool running = t.gain.remaining > 0;
  t.gain.advance();
  m = compensation(t);
  return running;
}

void process_tremolo(ModuleRecord* record, int frames) {
  t_tremolo& t = tremolo_of(record);
  const TremoloPorts in = tremolo_ports_of(record);
  float* out_l = module_output_buffer(record, 1);
  float* out_r = module_output_buffer(record, 2);
  const bool stereo = t.mono_stereo.getMidiInt() == 1;
  const bool on = t.on_off.getMidiInt() != 0;
  const float mix = held_value(t.wave_mix);
  // Worked out afresh for each block, since a rule may have moved the gain or its target in
  // between.
  bool active = t.gain.current != t.gain.target;
  float m_level = compensation(t);
  for (int n = 0; n < frames; ++n) {
    if (active) active = gain_step(t, m_level);
    // The LFO and the indicator run on while the effect is off, so switching on joins the cycle
    // where it would have been.
    t.lfo.tick(in.restart ? in.restart[n] : 0.0f, in.sync ? in.sync[n] : 0.0f);
    const float phase = t.lfo.phase;
    indicate(t, phase);
    if (!on && !t.switching_off) {
      out_l[n] = in.left[n];
      out_r[n] = in.right[n];
      continue;
    }
    // With the gain faded to 0 this frame comes out as in x 1 x (1 + 0), equal to the pass-through
    // that takes over on the next one.
    if (t.switching_off && !active) t.switching_off = false;
    const float w = (1 - mix) * triangle(t, phase) + mix * square(t, phase);
    const float m = t.gain.current * w;
    // With gain 0.5, w = -1 and m_level 1, the left is halved; the right is halved too in mono,
    // but raised to 1.5 times in stereo.
    out_l[n] = in.left[n] * m_level * (1 + m);
    out_r[n] = in.right[n] * m_level * (stereo ? 1 - m : 1 + m);
  }
}

// Drops an edge in progress and puts the gain at the depth without a fade. The LFO is not touched
// and keeps its phase.
void reset_tremolo(ModuleRecord* record) {
  t_tremolo& t = tremolo_of(record);
  t.square = t.square_target = 0;
  t.square_steps = 0;
  t.fade_length = fade_samples(t);
  t.gain = {held_value(t.depth), held_value(t.depth), 0, 0, t.fade_length};
  t.gain_countdown = 0;
}

void set_tremolo_rate(ModuleRecord* record, int rate) {
  t_tremolo& t = tremolo_of(record);
  // An unsupported rate leaves the record as it was.
  if (!creation_rate_supported(rate)) return;
  t.sampling_rate = static_cast<float>(rate);
  t.lfo.init(t.sampling_rate);
}

void add_parameters(t_tremolo& t, int mode) {
  using namespace parameter_unit;
  t.on_off.init(kOnOffParameterId, 0, 1, 1, "on_off", OnOff);
  t.sync_index.init(kTremoloSyncIndexId, 0, kTempoDivisions - 1, 0, "sync_index", Midi);
  t.speed.init(kTremoloSpeedId, 9, 1150, 120, "speed", BpmAsHertz);
  t.depth.init(kTremoloDepthId, 0, 1, 1, "depth", MidiPercent);
  t.mono_stereo.init(kTremoloMonoStereoId, 0, 1, 0, "mono_stereo", MonoStereo);
  t.wave_type.init(kTremoloWaveTypeId, 0, 1, 0, "wave_type", TriangularRhodes);
  t.wave_mix.init(kTremoloWaveMixId, 0, 1, 0, "wave_mix", Unitless);
  t.frequency.init(kTremoloFrequencyId, 0.15f, 19.17f, 1, "frequency", Midi);
  const bool mix_mode = mode == 3;
  // Only mode 3 lets wave_mix be set, loaded and saved; in the others it follows wave_type. In
  // mode 3 wave_type is the one not saved, so a state saved there holds the blend itself.
  const int wave_mix_flags = mix_mode ? 0 : kParameterNotLoaded | kParameterNotSaved | kParameterNotSettable;
  // No mode marks it as not loaded, because load_tremolo must notice it in older states.
  const int frequency_flags = kParameterHidden | kParameterNotSettable | (mode == 1 ? 0 : kParameterNotSaved);
  const std::initializer_list<std::pair<Parameter*, int>> entries = {
      {&t.on_off, 0}, {&t.sync_index, 0}, {&t.speed, 0}, {&t.depth, 0}, {&t.mono_stereo, 0},
      {&t.wave_type, mix_mode ? kParameterNotSaved : 0}, {&t.wave_mix, wave_mix_flags},
      {&t.frequency, frequency_flags}};
  for (const auto& [parameter, flags] : entries) module_add_parameter(&t, parameter, flags);
}

ModuleRecord* build_tremolo(const char* creation_text, int mode) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_tremolo* t = create_module_record<t_tremolo>(mode == 1 ? 1 : mode == 2 ? 3 : 4, 2);
  if (!t) return nullptr;
  module_set_names(t, "tremolo", head.name);
  t->tick = tick_nothing;
  t->process = process_tremolo;
  t->set_sampling_rate = set_tremolo_rate;
  t->parameter_changed = tremolo_changed;
  t->reset = reset_tremolo;
  t->load_state = load_tremolo;
  module_set_version(t, mode);
  // Must come before fade_samples, which reads it.
  t->sampling_rate = head.rate;
  t->lfo.init(head.rate);
  t->indicator_countdown = kIndicatorFrames;
  t->wave_mix_mode = mode > 2;
  t->fade_length = fade_samples(*t);
  t->gain = {1, 1, 0, 0, t->fade_length};
  add_parameters(*t, mode);
  // Set again now that add_parameters has given the depth its value.
  t->gain = {held_value(t->depth), held_value(t->depth), 0, 0, t->fade_length};
  return t;
}

}  // namespace
}  // namespace tremolo

ModuleRecord* create_tremolo(const char* creation_text) {
  return tremolo::build_tremolo(creation_text, 1);
}
ModuleRecord* create_saffrel_tremolo(const char* creation_text) {
  return tremolo::build_tremolo(creation_text, 2);
}
// Beyond the free blend, this mode starts its triangle at 0 instead of -1 and lowers the level as
// the gain rises.
ModuleRecord* create_tremolo_with_wave_mix(const char* creation_text) {
  return tremolo::build_tremolo(creation_text, 3);
}
