// The adsr and adar records and their voltage-controlled forms: one state machine per frame on
// the gate (0.1), each segment either an exponential approach (value += k (aim - value), snapped
// to the aim at its end) or a line. The curve in use is the pair of callbacks installed.
#include "modules/analog/envelopes/envelopes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>
#include <string>
#include <type_traits>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/multiversion.h"
#include "modular/message_queue.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/envelopes/envelope_segments.h"
#include "platform/numbers.h"

namespace {

// Depths from a state text are held here; the exponent limit bounds what they do.
constexpr float kDepthLimit = 1000.0f;

// A step is value -> aim + value f (aim = k target, f = 1 - k). Steps go in fours from a base,
// the value at the last step whose count is a multiple of four: step j of a four is
// aim_j + base f_j, so a voice waits on one multiply and one add per four frames, not per frame.
struct ExponentialSegment {
  float value;
  float target;  // the aim the value approaches
  float base;
  float aim[4];
  float factor[4];
  int steps;  // taken since the segment began
  int remaining;
};

struct t_adsr : ModuleRecord {
  float sampling_rate;
  float attack;
  float decay;
  float sustain;
  float release;
  int state;
  int reported;
  LinearSegment linear;
  ExponentialSegment exponential;
};

struct t_adar : ModuleRecord {
  float sampling_rate;
  float attack;
  float release;
  int hold;  // 1: hold the peak while the gate stays high (AR); 0: decay at once (AD)
  int state;
  int reported;
  LinearSegment linear;
  ExponentialSegment exponential;
};

// The voltage-controlled forms latch their modulated settings when an attack starts.
struct t_vadsr : t_adsr {
  float attack_mod;
  float decay_mod;
  float sustain_mod;
  float release_mod;
  float latched_attack;
  float latched_decay;
  float latched_sustain;
  float latched_release;
  float peak;
};

struct t_vadar : t_adar {
  float attack_mod;
  float release_mod;
  float latched_attack;
  float latched_release;
};

float input_at(ModuleRecord& e, int input, int frame) {
  return module_input_buffer(&e, input)[frame];
}

// What a note's segments aim at and take: the settings themselves, or what the attack latched.
void latch(t_adsr&, int) {}
void latch(t_adar&, int) {}
void latch(t_vadsr& e, int frame) {
  const float level = modulation_factor(input_at(e, 4, frame), e.sustain_mod);
  e.latched_attack = e.attack / modulation_factor(input_at(e, 2, frame), e.attack_mod);
  e.latched_decay = e.decay / modulation_factor(input_at(e, 3, frame), e.decay_mod);
  e.latched_sustain = level * e.sustain;
  e.latched_release = e.release / modulation_factor(input_at(e, 5, frame), e.release_mod);
  e.peak = level;
}
void latch(t_vadar& e, int frame) {
  e.latched_attack = e.attack / modulation_factor(input_at(e, 2, frame), e.attack_mod);
  e.latched_release = e.release / modulation_factor(input_at(e, 3, frame), e.release_mod);
}

struct NoteSettings {
  float peak, attack, decay, sustain, release;
};
NoteSettings note_settings(const t_adsr& e) {
  return {1.0f, e.attack, e.decay, e.sustain, e.release};
}
NoteSettings note_settings(const t_adar& e) { return {1.0f, e.attack, 0, 0, e.release}; }
NoteSettings note_settings(const t_vadsr& e) {
  return {e.peak, e.latched_attack, e.latched_decay, e.latched_sustain, e.latched_release};
}
NoteSettings note_settings(const t_vadar& e) {
  return {1.0f, e.latched_attack, 0, 0, e.latched_release};
}

// Aims the segment at `to` over the integer part of the frame count; none jumps there at once.
// The frame that starts a segment does not step.
template <class Segment>
int begin_segment(Segment& s, float to, float frames) {
  // Starting from less than silence keeps every tail clear of denormals.
  if (std::fabs(s.value) < kSilence) s.value = 0;
  const int n = static_cast<int>(frames);
  s.target = to;
  s.remaining = n;
  if (n == 0) s.value = to;
  return n;
}

template <class Segment>
void hold(Segment& s, float level) {
  s.value = s.target = level;
  s.remaining = 0;
}

// The adsr's sustain follows a changed level at once; the latched one stays where it is.
template <class Segment>
void hold_sustain(const t_adsr& e, Segment& s) {
  hold(s, e.sustain);
}
template <class Segment>
void hold_sustain(const t_vadsr&, Segment&) {}

// Four gates side by side, and a comparison's lanes (all bits set where it holds) as two halves.
typedef float GateLanes __attribute__((vector_size(16)));
typedef int64_t MaskHalves __attribute__((vector_size(16)));
constexpr int kScanFrames = 8;

// Whether the gate test holds for all of the eight gates from gate on, in two vector compares.
template <class Steady>
bool all_steady(const float* gate, Steady steady) {
  GateLanes first, second;
  std::memcpy(&first, gate, sizeof first);
  std::memcpy(&second, gate + 4, sizeof second);
  const MaskHalves held = reinterpret_cast<MaskHalves>(steady(first) & steady(second));
  return (held[0] & held[1]) == -1;
}

// Steps a running segment's value from frame i on, before end, while steady(gate) holds, the
// value in a register; answers the frame it stopped at. Eight gates are tested at once, so the
// recursion's loop carries no test of its own there.
template <class Segment, class Steady, class Step>
int step_segment(Segment& s, float* out, int i, int end, const float* gate, Steady steady,
                 Step step) {
  float value = s.value;
  const int from = i;
  for (; end - i >= kScanFrames && all_steady(gate + i, steady); i += kScanFrames)
    for (int j = i; j < i + kScanFrames; ++j) out[j] = value = step(value);
  for (; i < end && steady(gate[i]); ++i) out[i] = value = step(value);
  s.value = value;
  s.remaining -= i - from;
  return i;
}

struct EnvelopesLinear {
  using Segment = LinearSegment;
  template <class Record>
  static Segment& of(Record& e) { return e.linear; }

  static void start(Segment& s, float to, float frames) {
    if (const int n = begin_segment(s, to, frames)) s.step = (to - s.value) / static_cast<float>(n);
  }
  static float next(const Segment& s, float value) { return value + s.step; }
  static void step(Segment& s) {
    s.value = next(s, s.value);
    --s.remaining;
  }
  // The steps of next from frame i on, before end, while steady(gate) holds; answers where they
  // stopped.
  template <class Steady>
  static int run(Segment& s, float* out, int i, int end, const float* gate, Steady steady) {
    return step_segment(s, out, i, end, gate, steady,
                        [line = s](float value) { return next(line, value); });
  }
  // A line ends where its last step left it.
  static void finish(Segment&) {}
};

struct EnvelopesExponential {
  using Segment = ExponentialSegment;
  template <class Record>
  static Segment& of(Record& e) { return e.exponential; }

  static void start(Segment& s, float to, float frames) {
    if (!begin_segment(s, to, frames)) return;
    const float k = kTwoPiF / frames;
    const float f = -(k - 1.0f);
    s.aim[0] = to * k;
    s.factor[0] = f;
    for (int j = 1; j < 4; ++j) {
      s.aim[j] = s.aim[j - 1] * f + s.aim[0];
      s.factor[j] = s.factor[j - 1] * f;
    }
    s.base = s.value;
    s.steps = 0;
  }
  static void step(Segment& s) {
    const int j = s.steps & 3;
    s.value = s.aim[j] + s.base * s.factor[j];
    if (j == 3) s.base = s.value;
    ++s.steps;
    --s.remaining;
  }
  // The steps from frame i on, before end, while steady(gate) holds, eight gates tested at once
  // and whole fours computed side by side; answers where they stopped.
  template <class Steady>
  static int run(Segment& s, float* out, int i, int end, const float* gate, Steady steady) {
    for (; i < end && (s.steps & 3) && steady(gate[i]); ++i) {
      step(s);
      out[i] = s.value;
    }
    if (s.steps & 3) return i;
    const int from = i;
    float base = s.base;
    for (; end - i >= kScanFrames && all_steady(gate + i, steady); i += kScanFrames)
      for (int four = i; four < i + kScanFrames; four += 4) {
        for (int j = 0; j < 4; ++j) out[four + j] = s.aim[j] + base * s.factor[j];
        base = out[four + 3];
      }
    if (i > from) {
      s.base = s.value = base;
      s.steps += i - from;
      s.remaining -= i - from;
    }
    for (; i < end && steady(gate[i]); ++i) {
      step(s);
      out[i] = s.value;
    }
    return i;
  }
  // After its n steps the approach has covered all but e^(-2 pi) of the way: the rest is a snap.
  static void finish(Segment& s) { s.value = s.target; }
};

// One step while the segment runs; false once it has ended.
template <class Curve>
bool stepped(typename Curve::Segment& s) {
  if (s.remaining == 0) return false;
  Curve::step(s);
  return true;
}

template <class Curve>
void step_or_end(typename Curve::Segment& s) {
  if (!stepped<Curve>(s)) Curve::finish(s);
}

template <class Curve, class Record>
std::enable_if_t<std::is_base_of_v<t_adsr, Record>> run_frame(Record& e, int& state,
                                                              typename Curve::Segment& s, float g,
                                                              int frame) {
  const auto start = [&](float to, float seconds, int next) {
    Curve::start(s, to, segment_frames(seconds, e.sampling_rate));
    state = next;
  };
  switch (state) {
    case kEnvelopeAttack:
      if (!(g > kGateThreshold)) {
        start(0.0f, note_settings(e).release, kEnvelopeRelease);
      } else if (!stepped<Curve>(s)) {
        Curve::finish(s);
        start(note_settings(e).sustain, note_settings(e).decay, kEnvelopeDecay);
      }
      break;
    case kEnvelopeDecay:
      if (!(g > kGateThreshold)) {
        start(0.0f, note_settings(e).release, kEnvelopeRelease);
      } else if (!stepped<Curve>(s)) {
        hold(s, note_settings(e).sustain);
        state = kEnvelopeHold;
      }
      break;
    case kEnvelopeHold:
      if (g < kGateThreshold) start(0.0f, note_settings(e).release, kEnvelopeRelease);
      else hold_sustain(e, s);
      break;
    case kEnvelopeRelease:
      // The attack rises from where the release stands, without a jump.
      if (g >= kGateThreshold) {
        latch(e, frame);
        start(note_settings(e).peak, note_settings(e).attack, kEnvelopeAttack);
      } else {
        step_or_end<Curve>(s);
      }
      break;
  }
}

// An attack starts only from the idle state: after an AD decay the gate must fall first.
template <class Curve, class Record>
std::enable_if_t<std::is_base_of_v<t_adar, Record>> run_frame(Record& e, int& state,
                                                              typename Curve::Segment& s, float g,
                                                              int frame) {
  const auto start = [&](float to, float seconds, int next) {
    Curve::start(s, to, segment_frames(seconds, e.sampling_rate));
    state = next;
  };
  switch (state) {
    case kEnvelopeIdle:
      if (g >= kGateThreshold) {
        latch(e, frame);
        start(1.0f, note_settings(e).attack, kEnvelopeAttack);
      } else {
        step_or_end<Curve>(s);
      }
      break;
    case kEnvelopeRelease:
      step_or_end<Curve>(s);
      if (g < kGateThreshold) state = kEnvelopeIdle;
      break;
    case kEnvelopeHold:
      if (g < kGateThreshold) start(0.0f, note_settings(e).release, kEnvelopeRelease);
      break;
    case kEnvelopeAttack:
      if (!(g > kGateThreshold)) {
        start(0.0f, note_settings(e).release, kEnvelopeRelease);
      } else if (!stepped<Curve>(s)) {
        Curve::finish(s);
        if (e.hold) state = kEnvelopeHold;
        else start(0.0f, note_settings(e).release, kEnvelopeRelease);
      }
      break;
  }
}

void report_lamps(ModuleRecord* record, int& reported, int state) {
  if (state == reported) return;
  module_report_int(record, envelope_lamp_id(reported), 0);
  module_report_int(record, envelope_lamp_id(state), 1);

  reported = state;
}

// The exponential adar has one lamp, lit while an envelope runs.
void report_one_lamp(ModuleRecord* record, int& reported, int state) {
  if (state == reported) return;
  module_report_int(record, envelope_lamp_id(kEnvelopeAttack), state == kEnvelopeIdle ? 0 : 1);

  reported = state;
}

template <class Curve, class Record>
std::enable_if_t<std::is_base_of_v<t_adsr, Record>> report_state(Record& e) {
  report_lamps(&e, e.reported, e.state);
}

// The vadar keeps its one lamp on both curves.
template <class Curve, class Record>
std::enable_if_t<std::is_base_of_v<t_adar, Record>> report_state(Record& e) {
  if (std::is_same_v<Curve, EnvelopesLinear> && std::is_same_v<Record, t_adar>)
    report_lamps(&e, e.reported, e.state);
  else report_one_lamp(&e, e.reported, e.state);
}

// The gates under which a state stays as it is: it steps a running segment, and once the
// segment has ended (or while it holds) it repeats the same value.
enum class SteadyGate { None, Above, Below, AtLeast };

SteadyGate steady_gate(const t_adsr&, int state) {
  switch (state) {
    case kEnvelopeAttack:
    case kEnvelopeDecay: return SteadyGate::Above;
    case kEnvelopeHold: return SteadyGate::AtLeast;
    case kEnvelopeRelease: return SteadyGate::Below;
  }
  return SteadyGate::None;
}

SteadyGate steady_gate(const t_adar&, int state) {
  switch (state) {
    case kEnvelopeAttack: return SteadyGate::Above;
    case kEnvelopeHold:
    case kEnvelopeRelease: return SteadyGate::AtLeast;
    case kEnvelopeIdle: return SteadyGate::Below;
  }
  return SteadyGate::None;
}

// An ended attack or decay moves on; the other states repeat their value.
bool rests_when_ended(int state) { return state != kEnvelopeAttack && state != kEnvelopeDecay; }

template <class Run>
int with_gate_test(SteadyGate when, int i, Run run) {
  switch (when) {
    // Each test takes one gate or four side by side.
    case SteadyGate::Above: return run([](auto g) { return g > kGateThreshold; });
    case SteadyGate::Below: return run([](auto g) { return g < kGateThreshold; });
    case SteadyGate::AtLeast: return run([](auto g) { return g >= kGateThreshold; });
    case SteadyGate::None: break;
  }
  return i;
}

// The first frame from i on, before end, whose gate leaves the steady range (or end).
template <class Steady>
int steady_end(const float* gate, int i, int end, Steady steady) {
  while (end - i >= kScanFrames && all_steady(gate + i, steady)) i += kScanFrames;
  while (i < end && steady(gate[i])) ++i;
  return i;
}

// An ended segment's value over a held stretch; also built for AVX2, as held stretches are
// whole blocks of a sustained or finished voice.
KESTREL_ALSO_AVX2
void fill_held(float* out, int n, float value) {
  std::fill(out, out + n, value);
}

// The frames of a steady state: an ended segment fills the stretch its gate keeps it in, a
// running one steps through it with the value in a register (the recursion of a running segment
// is what a voice's envelope costs); answers the first frame left to the rules.
template <class Curve>
int run_steady(typename Curve::Segment& s, SteadyGate when, bool rests, const float* gate,
               float* out, int i, int frames) {
  return with_gate_test(when, i, [&](auto steady) {
    // The frame rules already took the ended segment's action once: it only repeats.
    if (s.remaining == 0) {
      if (!rests) return i;
      const int end = steady_end(gate, i, frames, steady);
      fill_held(out + i, end - i, s.value);
      return end;
    }
    return Curve::run(s, out, i, i + std::min(frames - i, s.remaining), gate, steady);
  });
}

// The per-frame rules over the block on local copies of the state, then the lamps.
template <class Curve, class Record>
void process_envelope(ModuleRecord* record, int frames) {
  Record* e = static_cast<Record*>(record);
  const float* gate = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  typename Curve::Segment s = Curve::of(*e);
  int state = e->state;
  for (int i = 0; i < frames;) {
    run_frame<Curve>(*e, state, s, gate[i], i);
    out[i++] = s.value;
    i = run_steady<Curve>(s, steady_gate(*e, state), rests_when_ended(state), gate, out, i,
                          frames);
  }
  Curve::of(*e) = s;
  e->state = state;
  report_state<Curve>(*e);
}

template <void (*process)(ModuleRecord*, int)>
void tick_one_frame(ModuleRecord* record) {
  process(record, 1);
}

// Both slots together: the curve is the pair of callbacks installed.
template <void (*process)(ModuleRecord*, int)>
void install(ModuleRecord* record) {
  record->process = process;
  record->tick = tick_one_frame<process>;
}

bool linear_installed(const ModuleRecord* record) {
  return record->process == process_envelope<EnvelopesLinear, t_adsr> ||
         record->process == process_envelope<EnvelopesLinear, t_adar> ||
         record->process == process_envelope<EnvelopesLinear, t_vadsr> ||
         record->process == process_envelope<EnvelopesLinear, t_vadar>;
}

// Outside input gives any finite number: times are never negative, the sustain stays a level.
float segment_time(float seconds) { return std::max(seconds, 0.0f); }

float sustain_level(float level) {
  level = std::clamp(level, 0.0f, 1.0f);
  return level < kSilence ? 0.0f : level;
}

// (v/32)^2 seconds: 64 gives 4 s, 127 gives 15.75 s.
float time_of_midi(float v) {
  const float step = std::clamp(v, 0.0f, 127.0f) / 32.0f;
  return step * step;
}

int midi_of_time(float seconds) {
  return midi_limited(int_toward_zero(std::sqrt(static_cast<double>(seconds)) * 32 + 0.5));
}

int midi_of_level(float level) { return midi_limited(int_toward_zero(127.0f * level + 0.5f)); }

int midi_of_depth(float scaled) { return midi_limited(int_toward_zero(scaled + 0.5f)); }

// One setting of a record: its message id, its state line and what it holds.
enum class Setting { Time, Level, Mode, Curve, Depth16, Depth32 };

template <class Record>
struct SettingRow {
  int id;
  const char* name;
  Setting kind;
  float Record::*number;  // times and levels
  int Record::*flag;      // the mode
};

template <class Record>
struct EnvelopeType;

template <>
struct EnvelopeType<t_adsr> {
  static constexpr const char* kKey = "adsr";
  static constexpr int kInputs = 1;
  // A blank and the name, padded with blanks to 12 characters.
  static constexpr size_t kNameWidth = 12;
  static constexpr SettingRow<t_adsr> kRows[] = {
      {kEnvelopeAttackId, "attack", Setting::Time, &t_adsr::attack, nullptr},
      {kEnvelopeDecayId, "decay", Setting::Time, &t_adsr::decay, nullptr},
      {kEnvelopeSustainId, "sustain", Setting::Level, &t_adsr::sustain, nullptr},
      {kEnvelopeReleaseId, "release", Setting::Time, &t_adsr::release, nullptr},
      {kEnvelopeCurveId, "linear", Setting::Curve, nullptr, nullptr},
  };
};

template <>
struct EnvelopeType<t_adar> {
  static constexpr const char* kKey = "adar";
  static constexpr int kInputs = 1;
  static constexpr size_t kNameWidth = 12;
  static constexpr SettingRow<t_adar> kRows[] = {
      {kEnvelopeAttackId, "attack", Setting::Time, &t_adar::attack, nullptr},
      {kEnvelopeReleaseId, "release", Setting::Time, &t_adar::release, nullptr},
      {kEnvelopeModeId, "mode", Setting::Mode, nullptr, &t_adar::hold},
      {kEnvelopeCurveId, "linear", Setting::Curve, nullptr, nullptr},
  };
};

// The voltage-controlled forms: their names padded to 14 characters, the depths stored scaled.
template <>
struct EnvelopeType<t_vadsr> {
  static constexpr const char* kKey = "vadsr";
  static constexpr int kInputs = 5;
  static constexpr size_t kNameWidth = 14;
  static constexpr SettingRow<t_vadsr> kRows[] = {
      {kEnvelopeAttackId, "attack", Setting::Time, &t_vadsr::attack, nullptr},
      {kEnvelopeDecayId, "decay", Setting::Time, &t_vadsr::decay, nullptr},
      {kEnvelopeSustainId, "sustain", Setting::Level, &t_vadsr::sustain, nullptr},
      {kEnvelopeReleaseId, "release", Setting::Time, &t_vadsr::release, nullptr},
      {kEnvelopeAttackModId, "attack_mod", Setting::Depth16, &t_vadsr::attack_mod, nullptr},
      {kEnvelopeDecayModId, "decay_mod", Setting::Depth16, &t_vadsr::decay_mod, nullptr},
      {kEnvelopeSustainModId, "sustain_mod", Setting::Depth32, &t_vadsr::sustain_mod, nullptr},
      {kEnvelopeReleaseModId, "release_mod", Setting::Depth16, &t_vadsr::release_mod, nullptr},
      {kEnvelopeCurveId, "linear", Setting::Curve, nullptr, nullptr},
  };
};

template <>
struct EnvelopeType<t_vadar> {
  static constexpr const char* kKey = "vadar";
  static constexpr int kInputs = 3;
  static constexpr size_t kNameWidth = 14;
  static constexpr SettingRow<t_vadar> kRows[] = {
      {kEnvelopeAttackId, "attack", Setting::Time, &t_vadar::attack, nullptr},
      {kEnvelopeReleaseId, "release", Setting::Time, &t_vadar::release, nullptr},
      {kEnvelopeAttackModId, "attack_mod", Setting::Depth16, &t_vadar::attack_mod, nullptr},
      {kEnvelopeReleaseModId, "release_mod", Setting::Depth16, &t_vadar::release_mod, nullptr},
      {kEnvelopeModeId, "mode", Setting::Mode, nullptr, &t_vadar::hold},
      {kEnvelopeCurveId, "linear", Setting::Curve, nullptr, nullptr},
  };
};

template <class Record>
void install_curve(ModuleRecord* record, bool linear) {
  if (linear) install<process_envelope<EnvelopesLinear, Record>>(record);
  else install<process_envelope<EnvelopesExponential, Record>>(record);
}

template <class Record>
const SettingRow<Record>* row_of_id(int id) {
  for (const auto& row : EnvelopeType<Record>::kRows)
    if (row.id == id) return &row;
  return nullptr;
}

template <class Record>
const SettingRow<Record>* row_of_name(const std::string& name) {
  for (const auto& row : EnvelopeType<Record>::kRows)
    if (name == row.name) return &row;
  return nullptr;
}

// The MIDI-scale value get-parameter answers for a row.
template <class Record>
int midi_of_row(Record& e, const SettingRow<Record>& row) {
  switch (row.kind) {
    case Setting::Time: return midi_of_time(e.*row.number);
    case Setting::Level: return midi_of_level(e.*row.number);
    case Setting::Mode: return e.*row.flag == 0 ? 1 : 0;
    case Setting::Curve: return linear_installed(&e) ? 1 : 0;
    case Setting::Depth16: return midi_of_depth(e.*row.number * 16.0f);
    case Setting::Depth32: return midi_of_depth(e.*row.number * 32.0f);
  }
  return 0;
}

// A value that repeats the step a setting answers leaves it as it is, so a get-then-set changes
// nothing; a new value takes effect at the next segment start.
template <class Record>
int set_parameter_envelope(ModuleRecord* record, t_parameter_message* message) {
  Record& e = *static_cast<Record*>(record);
  float v = 0;
  if (!message_number(message, v) || !std::isfinite(v)) return 0;
  const SettingRow<Record>* row = row_of_id<Record>(message->parameter_id);
  if (!row || message_repeats_step(v, midi_of_row(e, *row))) return 0;
  switch (row->kind) {
    case Setting::Time: e.*row->number = time_of_midi(v); break;
    case Setting::Level: e.*row->number = sustain_level(v * 0.007874016f); break;
    case Setting::Mode: e.*row->flag = v == 0 ? 1 : 0; break;
    case Setting::Curve: install_curve<Record>(record, v != 0); break;
    case Setting::Depth16: e.*row->number = midi_limited(v) * 0.0625f; break;
    case Setting::Depth32: e.*row->number = midi_limited(v) * 0.03125f; break;
  }
  return 0;
}

template <class Record>
int get_parameter_envelope(ModuleRecord* record, int id, t_parameter_message* message) {
  Record& e = *static_cast<Record*>(record);
  const SettingRow<Record>* row = row_of_id<Record>(id);
  message_fill_midi_int(record, id, row ? midi_of_row(e, *row) : 0, message);
  return row ? 0 : 1;
}

template <class Record>
std::string state_value(Record& e, const SettingRow<Record>& row) {
  switch (row.kind) {
    case Setting::Time:
    case Setting::Level:
    case Setting::Depth16:
    case Setting::Depth32: return number_text(e.*row.number);
    case Setting::Mode: return std::to_string(e.*row.flag);
    case Setting::Curve: return linear_installed(&e) ? "1" : "0";
  }
  return "";
}

template <class Record>
int save_state_envelope(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  Record& e = *static_cast<Record*>(record);
  for (const auto& row : EnvelopeType<Record>::kRows)
    state_write_line(stream, indentation, row.name, state_value(e, row),
                     EnvelopeType<Record>::kNameWidth);
  return 0;
}

// A value that is not a number reads as 0; one that is not finite is refused.
template <class Record>
void load_setting(Record& e, const SettingRow<Record>& row, const std::string& text) {
  float value = 0;
  if (!number_parse_finite(text.c_str(), value)) return;
  switch (row.kind) {
    case Setting::Time: e.*row.number = segment_time(value); break;
    case Setting::Level: e.*row.number = sustain_level(value); break;
    case Setting::Mode: e.*row.flag = std::trunc(value) != 0 ? 1 : 0; break;
    case Setting::Curve: install_curve<Record>(&e, std::trunc(value) != 0); break;
    case Setting::Depth16:
    case Setting::Depth32: e.*row.number = std::clamp(value, -kDepthLimit, kDepthLimit); break;
  }
}

template <class Record>
int load_state_envelope(ModuleRecord* record, std::istream& stream) {
  Record& e = *static_cast<Record*>(record);
  const int read = state_read_pairs(stream, [&e](const std::string& name, const std::string& value) {
    if (const SettingRow<Record>* row = row_of_name<Record>(name)) load_setting(e, *row, value);
  });
  if (read != 0) return -1;
  // The observer reads the settings back in the order of their ids.
  int ids[std::size(EnvelopeType<Record>::kRows)];
  int count = 0;
  for (const auto& row : EnvelopeType<Record>::kRows) ids[count++] = row.id;
  std::sort(ids, ids + count);
  for (int id : ids) module_report_read_back(record, id);
  return 0;
}

template <class Record>
void reset_envelope(ModuleRecord* record) {
  Record& e = *static_cast<Record*>(record);
  e.linear.value = e.linear.target = 0;
  e.linear.remaining = 0;
  e.exponential.value = e.exponential.target = 0;
  e.exponential.remaining = 0;
  e.state = e.reported = kEnvelopeRelease;
}

template <class Record>
void set_sampling_rate_envelope(ModuleRecord* record, int rate) {
  static_cast<Record*>(record)->sampling_rate = static_cast<float>(rate);
}

template <class Record>
Record* create_envelope(const CreationHead& head) {
  Record* e = create_module_record<Record>(EnvelopeType<Record>::kInputs, 1);
  if (!e) return nullptr;
  e->sampling_rate = head.rate;
  install_curve<Record>(e, false);
  e->set_parameter = set_parameter_envelope<Record>;
  e->get_parameter = get_parameter_envelope<Record>;
  e->save_state = save_state_envelope<Record>;
  e->load_state = load_state_envelope<Record>;
  e->set_sampling_rate = set_sampling_rate_envelope<Record>;
  e->reset = reset_envelope<Record>;
  reset_envelope<Record>(e);
  module_set_names(e, EnvelopeType<Record>::kKey, head.name);
  return e;
}

}  // namespace

namespace {

template <class Record>
ModuleRecord* create_adsr_like(const char* creation_text) {
  CreationHead head;
  float fields[4] = {0.1f, 0.1f, 1.0f, 0.1f};
  if (!parse_creation_fields(creation_text, head, fields, 4)) return nullptr;
  Record* e = create_envelope<Record>(head);
  if (!e) return nullptr;
  e->attack = segment_time(fields[0]);
  e->decay = segment_time(fields[1]);
  e->sustain = sustain_level(fields[2]);
  e->release = segment_time(fields[3]);
  return e;
}

template <class Record>
ModuleRecord* create_adar_like(const char* creation_text) {
  CreationHead head;
  float fields[2] = {0.1f, 0.1f};
  if (!parse_creation_fields(creation_text, head, fields, 2)) return nullptr;
  Record* e = create_envelope<Record>(head);
  if (!e) return nullptr;
  e->attack = segment_time(fields[0]);
  e->release = segment_time(fields[1]);
  return e;
}

}  // namespace

ModuleRecord* create_adsr(const char* creation_text) {
  return create_adsr_like<t_adsr>(creation_text);
}
ModuleRecord* create_adar(const char* creation_text) {
  return create_adar_like<t_adar>(creation_text);
}
ModuleRecord* create_vadsr(const char* creation_text) {
  return create_adsr_like<t_vadsr>(creation_text);
}
ModuleRecord* create_vadar(const char* creation_text) {
  return create_adar_like<t_vadar>(creation_text);
}
