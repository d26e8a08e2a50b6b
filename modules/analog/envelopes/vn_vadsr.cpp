// The vn_vadsr record: its twelve parameters are read as a block starts (the switches as their
// MIDI integers); one state machine per frame drives a linear or an overshooting exponential
// segment that lands on its target after its n steps.
#include "modules/analog/envelopes/vn_vadsr.h"

#include <algorithm>
#include <cmath>

#include "dsp/control_signal.h"
#include "modular/empty_callbacks.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/envelopes/envelope_segments.h"
#include "parameters/parameter_t.h"

namespace vn_vadsr {
namespace {

// A held gate shrinks by this each frame: after a gate of 1 drops to 0, the next frames read 0.95,
// then 0.9025.
constexpr float kLegatoDecay = 0.95f;
constexpr float kFadeSeconds = 0.001f;
// Above this a retrigger first fades to 0.
constexpr float kAudibleValue = 0.0001f;
// The exponential curve: k = 3.4906588 / P, and it aims past the target by 1 / (1 - e^-3.49).
constexpr float kApproachSpan = 3.4906588f;
constexpr float kOvershoot = 1.0313935f;
constexpr float kShortestTime = 0.005f;
constexpr float kLongestTime = 15.0f;

using TimeParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LevelParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using SwitchParameter = Parameter_T<LinearDriver, ParameterIntValue>;

struct VnVadsrExponentialSegment {
  float value;
  float target;
  float overshoot;  // the aim past the target
  float c;          // k - 1
  float k;
  // Steps left. At 0 the state machine no longer steps the segment and may choose the next one.
  int remaining;
};

struct t_vn_vadsr : ModuleRecord {
  float sampling_rate;
  TimeParameter attack;
  TimeParameter decay;
  LevelParameter sustain;
  TimeParameter release;
  LevelParameter amp_mod;
  LevelParameter attack_mod;
  TimeParameter sustain_time;
  SwitchParameter lin_exp;
  SwitchParameter legato;
  SwitchParameter free_run;
  SwitchParameter loop;
  SwitchParameter on_off;
  int state;
  LinearSegment linear;
  VnVadsrExponentialSegment exponential;
  float level;  // the latched level factor
  // In seconds, with modulation already applied. Attacks that start without a new latch, as in the
  // free-running loops 2 and 3, reuse it.
  float latched_attack;
  float gate_memory;
  // How many leading output frames are known to hold 0 from earlier switched-off blocks, so that
  // they need not be filled again.
  int zeroed;
  // True if a segment was started or cleared during the latest block; it delays the permission to
  // stop the voice.
  bool segment_started;
  bool off_silent;
  bool pass_through;
};

t_vn_vadsr* envelope_of(ModuleRecord* record) { return static_cast<t_vn_vadsr*>(record); }

struct VnVadsrLinear {
  using Segment = LinearSegment;
  static Segment& of(t_vn_vadsr& e) { return e.linear; }
  // Starts from the current value, so a new segment causes no jump: from 0 to 1 in 4 frames the
  // step is 0.25. With no whole frame the value jumps to the target, which also avoids a division
  // by zero.
  static void start(Segment& s, float to, float frames) {
    const int n = static_cast<int>(frames);
    s.target = to;
    s.remaining = n;
    if (n == 0) s.value = to;
    else s.step = (to - s.value) / static_cast<float>(n);
  }
  static void step(Segment& s) {
    s.value += s.step;
    --s.remaining;
  }
  // A line ends where its last step left it.
  static void land(Segment&) {}
};

struct VnVadsrExponential {
  using Segment = VnVadsrExponentialSegment;
  static Segment& of(t_vn_vadsr& e) { return e.exponential; }
  static void start(Segment& s, float to, float frames) {
    const int n = static_cast<int>(frames);
    s.target = to;
    s.remaining = n;
    if (n == 0) {
      s.value = to;
      return;
    }
    s.k = kApproachSpan / frames;
    s.c = s.k - 1.0f;
    // The aim scales with the distance, so the same constants serve rising and falling segments:
    // from 1 down to 0 it is about -0.0314.
    s.overshoot = s.value + (to - s.value) * kOvershoot;
  }
  static void step(Segment& s) {
    // The same as value + k * (overshoot - value). From 0 to 1 in 100 frames k is 0.0349, so the
    // first step gives about 0.036 and the hundredth about 1.002.
    s.value = s.overshoot * s.k - s.value * s.c;
    --s.remaining;
  }
  // Removes the small error left by the last step, so the next segment starts exactly from the
  // target.
  static void land(Segment& s) { s.value = s.target; }
};

// What a block reads of the parameters.
struct Settings {
  float rate, decay, sustain, release, sustain_time, attack, amp_mod, attack_mod;
  int legato, free_run, loop;
};

// The values are listed by position and must follow the order of the fields in Settings; two
// swapped floats would still compile.
Settings settings_of(const t_vn_vadsr& e) {
  return {e.sampling_rate,        e.decay.getValue(),      e.sustain.getValue(),
          e.release.getValue(),   e.sustain_time.getValue(), e.attack.getValue(),
          e.amp_mod.getValue(),   e.attack_mod.getValue(), e.legato.getMidiInt(),
          e.free_run.getMidiInt(), e.loop.getMidiInt()};
}

// One block of the state machine on the segment of one curve.
template <class Curve>
class Run {
public:
  using Segment = typename Curve::Segment;

  Run(t_vn_vadsr& e, const Settings& settings) : e_(e), s_(Curve::of(e)), set_(settings) {}

  // Handles one frame: it either steps the segment or changes state. A change normally leaves the
  // value where it was, so the first step of a new segment shows one frame later. A gate equal to
  // the threshold counts as low in idle, attack and decay, but as high in the other states that
  // test it.
  void frame(float g, float m) {
    m_ = m;
    const bool high = g > kGateThreshold;
    const bool running = s_.remaining != 0;
    switch (e_.state) {
      case kVnIdle:
        if (high) {
          latch();
          attack(kVnAttack);
        }
        break;
      case kVnAttack:
        if (!high) gate_fell(kVnFreeAttack);
        else if (running) Curve::step(s_);
        else done_then([&] { decay(kVnDecay); });
        break;
      case kVnDecay:
        if (!high) gate_fell(kVnFreeDecay);
        else if (running) Curve::step(s_);
        else done_then([&] { decay_done(); });
        break;
      // Sustain is itself a slow segment towards 0 over sustain_time. Once it is done the value
      // stays there until the gate falls.
      case kVnSustain:
        if (g < kGateThreshold) loop_three_check();
        else step_or_hold();
        break;
      case kVnRelease:
        if (g >= kGateThreshold) retrigger();
        else if (running) Curve::step(s_);
        else done_then([&] { release_done(); });
        break;
      // The gate is not looked at here, so a gate that falls during the fade is noticed only after
      // the attack has started.
      case kVnFade:
        if (running) Curve::step(s_);
        else done_then([&] { attack(kVnAttack); });
        break;
      case kVnFreeAttack:
        if (g >= kGateThreshold) retrigger();
        else if (running) Curve::step(s_);
        else done_then([&] { decay(kVnFreeDecay); });
        break;
      case kVnFreeDecay:
        if (g >= kGateThreshold) retrigger();
        else if (running) Curve::step(s_);
        else done_then([&] { free_decay_done(); });
        break;
      // Reached after the decay with the gate still high. Loop 2 attacks again when the release is
      // done; otherwise the value rests at 0 until the gate falls.
      case kVnReleaseGateHigh:
        if (g < kGateThreshold) e_.state = kVnRelease;  // the segment goes on
        else if (running) Curve::step(s_);
        else done_then([&] { if (set_.loop == 2) { latch(); attack(kVnAttack); } });
        break;
      // The extra attack that loop 3 plays after the gate falls; it leads straight to the release,
      // with no decay.
      case kVnReattack:
        if (g >= kGateThreshold) retrigger();
        else if (running) Curve::step(s_);
        else done_then([&] { release(kVnRelease); });
        break;
    }
  }

  float value() const { return s_.value; }

private:
  // Rate and time are read here, so a changed parameter affects the next segment and not the one
  // already running.
  void start(float to, float seconds, int next) {
    Curve::start(s_, to, segment_frames(seconds, set_.rate));
    e_.segment_started = true;
    e_.state = next;
  }
  // Fixes peak and attack time until the next latch. The attack time is divided by its factor, so
  // a larger factor gives a shorter attack.
  void latch() {
    e_.level = modulation_factor(m_, set_.amp_mod);
    e_.latched_attack = set_.attack / modulation_factor(m_, set_.attack_mod);
  }
  void attack(int next) { start(e_.level, e_.latched_attack, next); }
  void decay(int next) { start(e_.level * set_.sustain, set_.decay, next); }
  void release(int next) { start(0.0f, set_.release, next); }
  // A done row first lands the exponential curve on its target.
  template <class Then>
  void done_then(Then then) {
    Curve::land(s_);
    then();
  }
  void step_or_hold() {
    if (s_.remaining != 0) Curve::step(s_);
    else Curve::land(s_);
  }
  // With free_run only the state changes: the running segment keeps its remaining steps and
  // finishes with the gate low.
  void gate_fell(int free_state) {
    if (set_.free_run) e_.state = free_state;
    else loop_three_check();
  }
  void loop_three_check() {
    if (set_.loop == 3) attack(kVnReattack);
    else release(kVnRelease);
  }
  // Without legato an audible value first fades to 0, so the attack starts from silence; with
  // legato it climbs from the current value. The latch comes before the fade because the attack
  // that follows uses it.
  void retrigger() {
    latch();
    if (set_.legato == 0 && s_.value > kAudibleValue) start(0.0f, kFadeSeconds, kVnFade);
    else attack(kVnAttack);
  }
  // Chosen by loop while the gate is high: 0 sustains, or releases at once with free_run; 1
  // repeats attack and decay; 2 goes on to a release before repeating; 3 sustains until the gate
  // falls.
  void decay_done() {
    switch (set_.loop) {
      case 0:
        if (set_.free_run) release(kVnReleaseGateHigh);
        else start(0.0f, set_.sustain_time, kVnSustain);
        break;
      case 1:
        latch();
        attack(kVnAttack);
        break;
      case 2: release(kVnReleaseGateHigh); break;
      default: start(0.0f, set_.sustain_time, kVnSustain); break;
    }
  }
  // With free_run, loops 2 and 3 carry on with the gate low, reusing the latched level and attack
  // time. Other settings end the envelope.
  void release_done() {
    if (set_.loop == 2 && set_.free_run) attack(kVnFreeAttack);
    else if (set_.loop == 3 && set_.free_run) attack(kVnReattack);
    else finish();
  }
  void free_decay_done() {
    if (set_.loop == 1 && set_.free_run) {
      latch();
      attack(kVnFreeAttack);
    } else {
      release(kVnRelease);
    }
  }
  void finish();

  t_vn_vadsr& e_;
  Segment& s_;
  const Settings set_;
  float m_ = 0.5f;
};

// Clears both curves, so the value is 0 whichever one the next block uses. State, level and gate
// memory are left alone.
void clear_segments(t_vn_vadsr& e) {
  e.linear.value = e.linear.target = 0;
  e.linear.remaining = 0;
  e.exponential.value = e.exponential.target = e.exponential.overshoot = 0;
  e.exponential.remaining = 0;
  // Counts as activity, so the block in which an envelope finishes does not yet allow the voice to
  // stop.
  e.segment_started = true;
}

template <class Curve>
void Run<Curve>::finish() {
  clear_segments(e_);
  e_.state = kVnIdle;
}

// With legato the gate is held up for 44 frames after it falls, bridging gaps between notes.
float gate_sample(t_vn_vadsr& e, bool legato, float in) {
  // A NaN or infinity would otherwise be stored in gate_memory and reach later frames when legato
  // is on.
  if (!std::isfinite(in)) in = 0;
  if (!legato) return e.gate_memory = in;
  const float g = std::min(in + e.gate_memory, 1.0f);
  const float held = g * kLegatoDecay;
  // Dropping to 0 below the threshold ends the hold cleanly instead of leaving a long tail of tiny
  // values.
  e.gate_memory = held < kGateThreshold ? 0.0f : held;
  return g;
}

template <class Curve>
void run_block(t_vn_vadsr& e, const float* gate, const float* mod, float* out, int frames) {
  const Settings settings = settings_of(e);
  e.segment_started = false;
  // With free running and looping both off, a free segment becomes its gated twin. If the gate is
  // low, the first frame then starts the release; if it is high, the segment continues without a
  // retrigger.
  if (settings.free_run == 0 && settings.loop == 0) {
    if (e.state == kVnFreeAttack) e.state = kVnAttack;
    if (e.state == kVnFreeDecay) e.state = kVnDecay;
  }
  Run<Curve> run(e, settings);
  const bool legato = settings.legato > 0;
  for (int i = 0; i < frames; ++i) {
    run.frame(gate_sample(e, legato, gate[i]), mod[i]);
    out[i] = run.value();
  }
}

// Either copies the gate through or writes silence. After a silent block of 64 frames, further
// blocks of up to 64 skip the fill, while one of 128 fills again. This relies on nothing else
// writing to the output buffer.
void switched_off(t_vn_vadsr& e, const float* gate, float* out, int frames) {
  if (e.pass_through) {
    std::copy(gate, gate + frames, out);
    e.zeroed = 0;
    e.off_silent = std::all_of(out, out + frames, [](float x) { return x == 0.0f; });
  } else {
    if (frames > e.zeroed) {
      std::fill(out, out + frames, 0.0f);
      e.zeroed = frames;
    }
    e.off_silent = true;
  }
  // Also sets segment_started, so while the module is off the answer about stopping the voice
  // depends on off_silent alone.
  clear_segments(e);
}

void process_vn_vadsr(ModuleRecord* record, int frames) {
  t_vn_vadsr& e = *envelope_of(record);
  const float* gate = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  if (e.on_off.getMidiInt() == 0) {
    switched_off(e, gate, out, frames);
    return;
  }
  e.off_silent = false;
  const float* mod = module_input_buffer(record, 2);
  // The curve is picked once per block, so the frame loop has no test for it.
  if (e.lin_exp.getMidiInt() == 0) run_block<VnVadsrLinear>(e, gate, mod, out, frames);
  else run_block<VnVadsrExponential>(e, gate, mod, out, frames);
  // The output now holds envelope values, so the next silent block must fill it again.
  e.zeroed = 0;
}

// The engine may stop the voice once the envelope has finished (or is off and silent).
int supports_request_vn_vadsr(ModuleRecord* record, int code) {
  const t_vn_vadsr& e = *envelope_of(record);
  if (code != kCapabilityCanStopVoice) return 0;
  // Idle alone is not enough: the last block must also have started or cleared no segment, because
  // a block that ends a release can still hold nonzero samples.
  if (e.state == kVnIdle && !e.segment_started) return 1;
  return e.off_silent ? 1 : 0;
}

// A running segment keeps its frame count; the new rate applies to segments started in later
// blocks.
void set_sampling_rate_vn_vadsr(ModuleRecord* record, int rate) {
  envelope_of(record)->sampling_rate = static_cast<float>(rate);
}

void reset_vn_vadsr(ModuleRecord* record) {
  t_vn_vadsr& e = *envelope_of(record);
  clear_segments(e);
  // Release with no steps left, not idle: the first frame goes through release_done, so
  // free-running loops 2 and 3 start without a gate. Otherwise a low gate leads to idle and a high
  // one to an attack.
  e.state = kVnRelease;
  // An attack started from release_done does not latch, so it needs a valid level here.
  e.level = 1.0f;
  e.gate_memory = 0;
}

// Fields 0 to 3 are attack, decay, sustain and release. They are clamped to the parameter ranges
// first, so an attack of 0 becomes 0.005 s.
void add_parameters(t_vn_vadsr& e, const float* fields) {
  using namespace parameter_unit;
  const auto time = [](float t) { return std::clamp(t, kShortestTime, kLongestTime); };
  e.attack.init(kVnVadsrAttackId, kShortestTime, kLongestTime, time(fields[0]), "attack",
                Seconds);
  e.decay.init(kVnVadsrDecayId, kShortestTime, kLongestTime, time(fields[1]), "decay",
               Seconds);
  e.sustain.init(kVnVadsrSustainId, 0, 1, std::clamp(fields[2], 0.0f, 1.0f), "sustain", Number);
  e.release.init(kVnVadsrReleaseId, kShortestTime, kLongestTime, time(fields[3]), "release",
                 Seconds);
  e.sustain_time.init(kVnVadsrSustainTimeId, 0.1f, 1000, 1000, "sustain_time", Seconds);
  e.amp_mod.init(kVnVadsrAmpModId, 0, 8, 0, "amp_mod", Midi);
  e.attack_mod.init(kVnVadsrAttackModId, 0, 8, 0, "attack_mod", Midi);
  e.lin_exp.init(kVnVadsrLinExpId, 0, 1, 1, "lin_exp", Midi);
  e.legato.init(kVnVadsrLegatoId, 0, 1, 0, "legato", Midi);
  e.free_run.init(kVnVadsrFreeRunId, 0, 1, 0, "free_run", Midi);
  e.loop.init(kVnVadsrLoopId, 0, 3, 0, "loop", Midi);
  e.on_off.init(kOnOffParameterId, 0, 1, 1, "on_off", OnOff);
  Parameter* const table[] = {&e.attack,  &e.decay,   &e.sustain,  &e.release,
                              &e.sustain_time, &e.amp_mod, &e.attack_mod, &e.lin_exp,
                              &e.legato,  &e.free_run, &e.loop,    &e.on_off};
  for (Parameter* parameter : table) module_add_parameter(&e, parameter, 0);
}

ModuleRecord* create_vn_vadsr(const char* creation_text) {
  CreationHead head;
  // Defaults for fields left out; the fifth, when above 0, makes the switched-off module pass its
  // gate through.
  float fields[5] = {0.1f, 0.1f, 1.0f, 0.1f, 0.0f};
  if (!parse_creation_fields(creation_text, head, fields, 5)) return nullptr;
  t_vn_vadsr* e = create_module_record<t_vn_vadsr>(2, 1);
  if (!e) return nullptr;
  e->sampling_rate = head.rate;
  e->pass_through = fields[4] > 0;
  add_parameters(*e, fields);
  // Needs the parameters set up first. It gives a free-running loop an attack time before the
  // first latch, and a reset does not change it.
  e->latched_attack = e->attack.getValue();
  e->tick = tick_nothing;
  e->process = process_vn_vadsr;
  e->supports_request = supports_request_vn_vadsr;
  e->set_sampling_rate = set_sampling_rate_vn_vadsr;
  e->reset = reset_vn_vadsr;
  reset_vn_vadsr(e);
  module_set_names(e, "vn_vadsr", head.name);
  return e;
}

}  // namespace
}  // namespace vn_vadsr

ModuleRecord* create_vn_vadsr(const char* creation_text) {
  return vn_vadsr::create_vn_vadsr(creation_text);
}
