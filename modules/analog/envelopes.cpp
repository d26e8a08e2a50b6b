// The adsr and adar records: one state machine per frame on the gate (0.1), each segment either
// an exponential approach (value += k (aim - value), snapped to the aim at its end) or a line.
// The curve in use is the pair of processing callbacks installed.
#include "modules/analog/envelopes.h"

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
#include "dsp/multiversion.h"
#include "modular/message_queue.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "platform/numbers.h"

namespace {

constexpr float kGate = 0.1f;
// Beyond this k - 1 is too coarse in single precision for the approach to end near its aim.
constexpr float kMaxSegmentFrames = 16777216.0f;
// A blank and the name, padded with blanks to 12 characters.
constexpr size_t kStateNameWidth = 12;

enum EnvelopeId { kAttackId = 1, kDecayId = 2, kSustainId = 3, kReleaseId = 4, kCurveId = 5,
                  kModeId = 20 };

struct LinearSegment {
  float value;
  float target;
  float step;
  int remaining;
};

struct ExponentialSegment {
  float value;
  float target;  // the aim the value approaches
  float c;       // k - 1
  float k;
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

// T seconds at the rate: the unrounded frame count P, held where single precision still works.
float segment_frames(float seconds, float rate) {
  const float p = seconds * rate;
  if (!(p > 0)) return 0;
  return std::min(p, kMaxSegmentFrames);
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

// Where a product reached zero, the subtraction it stands for would have given +0 (and every
// step after it as well); answers the +0.
float positive_zeros(float* out, int n) {
  for (int j = 0; j < n; ++j)
    if (out[j] == 0.0f) out[j] = 0.0f;
  return 0.0f;
}

struct Linear {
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

struct Exponential {
  using Segment = ExponentialSegment;
  template <class Record>
  static Segment& of(Record& e) { return e.exponential; }

  static void start(Segment& s, float to, float frames) {
    if (!begin_segment(s, to, frames)) return;
    s.k = kTwoPiF / frames;
    s.c = s.k - 1.0f;
  }
  static float next(const Segment& s, float value) { return s.target * s.k - value * s.c; }
  static void step(Segment& s) {
    s.value = next(s, s.value);
    --s.remaining;
  }
  // The steps of next from frame i on, to the bit, before end, while steady(gate) holds; answers
  // where they stopped.
  template <class Steady>
  static int run(Segment& s, float* out, int i, int end, const float* gate, Steady steady) {
    const float aim = s.target * s.k;
    if (aim != 0.0f || std::signbit(aim))
      return step_segment(s, out, i, end, gate, steady,
                          [aim, c = s.c](float value) { return aim - value * c; });
    // Towards 0 a step is +0 - v c, which is v (-c) exactly (rounding is symmetric), but for the
    // sign of a zero: half the chain of dependent operations a sample waits for.
    const float factor = -s.c;
    const int stop = step_segment(s, out, i, end, gate, steady,
                                  [factor](float value) { return value * factor; });
    if (s.value == 0.0f) s.value = positive_zeros(out + i, stop - i);
    return stop;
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

template <class Curve>
void run_frame(const t_adsr& e, int& state, typename Curve::Segment& s, float g) {
  const auto start = [&](float to, float seconds, int next) {
    Curve::start(s, to, segment_frames(seconds, e.sampling_rate));
    state = next;
  };
  switch (state) {
    case kEnvelopeAttack:
      if (!(g > kGate)) {
        start(0.0f, e.release, kEnvelopeRelease);
      } else if (!stepped<Curve>(s)) {
        Curve::finish(s);
        start(e.sustain, e.decay, kEnvelopeDecay);
      }
      break;
    case kEnvelopeDecay:
      if (!(g > kGate)) {
        start(0.0f, e.release, kEnvelopeRelease);
      } else if (!stepped<Curve>(s)) {
        hold(s, e.sustain);
        state = kEnvelopeHold;
      }
      break;
    case kEnvelopeHold:
      // A changed sustain level shows at once.
      if (g < kGate) start(0.0f, e.release, kEnvelopeRelease);
      else hold(s, e.sustain);
      break;
    case kEnvelopeRelease:
      // The attack rises from where the release stands, without a jump.
      if (g >= kGate) start(1.0f, e.attack, kEnvelopeAttack);
      else step_or_end<Curve>(s);
      break;
  }
}

// An attack starts only from the idle state: after an AD decay the gate must fall first.
template <class Curve>
void run_frame(const t_adar& e, int& state, typename Curve::Segment& s, float g) {
  const auto start = [&](float to, float seconds, int next) {
    Curve::start(s, to, segment_frames(seconds, e.sampling_rate));
    state = next;
  };
  switch (state) {
    case kEnvelopeIdle:
      if (g >= kGate) start(1.0f, e.attack, kEnvelopeAttack);
      else step_or_end<Curve>(s);
      break;
    case kEnvelopeRelease:
      step_or_end<Curve>(s);
      if (g < kGate) state = kEnvelopeIdle;
      break;
    case kEnvelopeHold:
      if (g < kGate) start(0.0f, e.release, kEnvelopeRelease);
      break;
    case kEnvelopeAttack:
      if (!(g > kGate)) {
        start(0.0f, e.release, kEnvelopeRelease);
      } else if (!stepped<Curve>(s)) {
        Curve::finish(s);
        if (e.hold) state = kEnvelopeHold;
        else start(0.0f, e.release, kEnvelopeRelease);
      }
      break;
  }
}

void report_lamps(ModuleRecord* record, int& reported, int state) {
  if (state == reported) return;
  module_report_int(record, reported + 10, 0);
  module_report_int(record, state + 10, 1);
  reported = state;
}

// The exponential adar has one lamp, lit while an envelope runs.
void report_one_lamp(ModuleRecord* record, int& reported, int state) {
  if (state == reported) return;
  module_report_int(record, 11, state == kEnvelopeIdle ? 0 : 1);
  reported = state;
}

template <class Curve>
void report_state(t_adsr& e) {
  report_lamps(&e, e.reported, e.state);
}

template <class Curve>
void report_state(t_adar& e) {
  if (std::is_same_v<Curve, Linear>) report_lamps(&e, e.reported, e.state);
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
    case SteadyGate::Above: return run([](auto g) { return g > kGate; });
    case SteadyGate::Below: return run([](auto g) { return g < kGate; });
    case SteadyGate::AtLeast: return run([](auto g) { return g >= kGate; });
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
    run_frame<Curve>(*e, state, s, gate[i]);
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
  return record->process == process_envelope<Linear, t_adsr> ||
         record->process == process_envelope<Linear, t_adar>;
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

// One setting of a record: its message id, its state line and what it holds.
enum class Setting { Time, Level, Mode, Curve };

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
  static constexpr SettingRow<t_adsr> kRows[] = {
      {kAttackId, "attack", Setting::Time, &t_adsr::attack, nullptr},
      {kDecayId, "decay", Setting::Time, &t_adsr::decay, nullptr},
      {kSustainId, "sustain", Setting::Level, &t_adsr::sustain, nullptr},
      {kReleaseId, "release", Setting::Time, &t_adsr::release, nullptr},
      {kCurveId, "linear", Setting::Curve, nullptr, nullptr},
  };
  static void installCurve(ModuleRecord* record, bool linear) {
    if (linear) install<process_envelope<Linear, t_adsr>>(record);
    else install<process_envelope<Exponential, t_adsr>>(record);
  }
};

template <>
struct EnvelopeType<t_adar> {
  static constexpr const char* kKey = "adar";
  static constexpr SettingRow<t_adar> kRows[] = {
      {kAttackId, "attack", Setting::Time, &t_adar::attack, nullptr},
      {kReleaseId, "release", Setting::Time, &t_adar::release, nullptr},
      {kModeId, "mode", Setting::Mode, nullptr, &t_adar::hold},
      {kCurveId, "linear", Setting::Curve, nullptr, nullptr},
  };
  static void installCurve(ModuleRecord* record, bool linear) {
    if (linear) install<process_envelope<Linear, t_adar>>(record);
    else install<process_envelope<Exponential, t_adar>>(record);
  }
};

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
    case Setting::Curve: EnvelopeType<Record>::installCurve(record, v != 0); break;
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
    case Setting::Level: return number_text(e.*row.number);
    case Setting::Mode: return std::to_string(e.*row.flag);
    case Setting::Curve: return linear_installed(&e) ? "1" : "0";
  }
  return "";
}

template <class Record>
int save_state_envelope(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  Record& e = *static_cast<Record*>(record);
  for (const auto& row : EnvelopeType<Record>::kRows)
    state_write_line(stream, indentation, row.name, state_value(e, row), kStateNameWidth);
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
    case Setting::Curve: EnvelopeType<Record>::installCurve(&e, std::trunc(value) != 0); break;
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
  Record* e = create_module_record<Record>(1, 1);
  if (!e) return nullptr;
  e->sampling_rate = head.rate;
  EnvelopeType<Record>::installCurve(e, false);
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

ModuleRecord* create_adsr(const char* creation_text) {
  CreationHead head;
  float fields[4] = {0.1f, 0.1f, 1.0f, 0.1f};
  if (!parse_creation_fields(creation_text, head, fields, 4)) return nullptr;
  t_adsr* e = create_envelope<t_adsr>(head);
  if (!e) return nullptr;
  e->attack = segment_time(fields[0]);
  e->decay = segment_time(fields[1]);
  e->sustain = sustain_level(fields[2]);
  e->release = segment_time(fields[3]);
  return e;
}

ModuleRecord* create_adar(const char* creation_text) {
  CreationHead head;
  float fields[2] = {0.1f, 0.1f};
  if (!parse_creation_fields(creation_text, head, fields, 2)) return nullptr;
  t_adar* e = create_envelope<t_adar>(head);
  if (!e) return nullptr;
  e->attack = segment_time(fields[0]);
  e->release = segment_time(fields[1]);
  return e;
}
