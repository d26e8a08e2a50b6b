// The clock-stepped chorus: at each clock pulse the LFO re-estimates its increment so that its
// phase reaches 1 when the cycle's remaining pulses have passed at the last pulse interval; the
// taps read the lines with four-point Lagrange weights at the base delay plus the LFO's sweep,
// the right channel mirrored where the channels move in opposite directions.
#include "modules/analog/modulation/sync_chorus.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "dsp/control_signal.h"
#include "dsp/denormal_guard.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modular/tempo.h"
#include "modules/analog/analog_support.h"
#include "parameters/drivers.h"
#include "parameters/parameter_t.h"
#include "parameters/units.h"
#include "platform/numbers.h"

namespace sync_chorus {
namespace {

using ExpParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LinParameter = Parameter_T<LinearDriver, ParameterFloatValue>;

// The length must stay a power of two: kMask wraps a position with a single AND, which also folds
// negative indices back onto the line.
constexpr int kLine = 8192;
constexpr int kMask = kLine - 1;
// The base delay is held where the four-point read still lies on the line.
constexpr int kLongestBase = kLine - 8;
constexpr size_t kNameWidth = 21;
constexpr float kSecondTap = 0.42f;
// Free-running cycle: 144 pulses, 6 x the 24 quarter beats of division 7.
constexpr int kFreeCyclePulses = 144;
constexpr int kPulsesPerQuarterBeat = 60;
// The interval counter stops here, so a clock that stays silent cannot overflow it.
constexpr int kCountLimit = INT_MAX / 2;
// The share of the base delay the sweep may reach: mode 1's second tap sits at 0.42 of it.
constexpr float kDepthShare = 0.95f;
// Below kSecondTap, so the second voice keeps room on both sides. With a base of 1920 frames its
// tap trails the write by about 1114, and a sweep of at most 766 for LFO values within +-1 leaves
// roughly 348 to 1880.
constexpr float kTwoVoiceDepthShare = 0.399f;

// The three positions share one index: read1 is the anchor, with write and read2 lying ahead of it
// by distances taken from the delay. Each process function moves all three by one per frame, which
// keeps those distances. The fields clock to increment belong to the pulse-driven LFO, last_left
// and last_right to the feedback.
struct t_sync_chorus : ModuleRecord {
  float sampling_rate;
  int clock_source;
  int coarse;
  int fine;
  int steps;
  float tempo;
  float half_period;
  float counter;
  float clock;
  int edge;
  int pulses_per_cycle;
  int pulse_count;
  int interval;
  float phase;
  float increment;
  float left[kLine];
  float right[kLine];
  int write;
  int read1;
  int read2;
  float last_left;
  float last_right;
  int mode;
  ExpParameter alt_tempo;
  ExpParameter delay;
  LinParameter mix;
  LinParameter spread;
  ExpParameter depth;
  ExpParameter feedback;
};

t_sync_chorus& sync_chorus_of(ModuleRecord* record) { return *static_cast<t_sync_chorus*>(record); }

// ---- clock, LFO and reads ----

void recompute_tempo(t_sync_chorus& s) {
  // The sum goes unheld into tempo and alt_tempo, while only the held value sets the half period.
  // A tempo of 120 at 48000 Hz gives 30 x 48000 / (240 x 120) = 50 frames, thus a pulse every 100
  // frames, and the free cycle of 144 pulses lasts 14400 frames or 0.3 s.
  s.tempo = static_cast<float>(s.coarse) + static_cast<float>(s.fine) * 0.1f;
  const float held = clock_tempo_within_range(s.tempo);
  s.half_period = 30 * s.sampling_rate / (240 * held);
  s.alt_tempo.setValue(s.tempo);
}

// Derives the clock source and the cycle length from steps, so it has to run after each change of
// steps. Zero or less selects the internal clock; a positive value is cut to the last division and
// selects the clock input.
void steps_rule(t_sync_chorus& s) {
  if (s.steps <= 0) {
    s.clock_source = 0;
    s.pulses_per_cycle = kFreeCyclePulses;
    return;
  }
  s.steps = std::min(s.steps, kTempoDivisions - 1);
  s.clock_source = 1;
  s.pulses_per_cycle = static_cast<int>(kPulsesPerQuarterBeat * tempo_division_beats()[s.steps]);
}

// The internal clock is a 0/1 square wave toggled every half period. Subtracting the half period
// instead of zeroing the counter carries the fraction over, so fractional periods do not drift.
void clock_update(t_sync_chorus& s, float input) {
  if (s.clock_source == 0) {
    s.counter += 1;
    if (s.counter > s.half_period) {
      s.counter -= s.half_period;
      s.clock = s.clock > 0.5f ? 0.0f : 1.0f;
    }
  } else if (s.clock_source == 1) {
    s.clock = input;
  }
}

// Runs once per rising edge, before lfo_sample restarts interval, which still holds the frames
// since the previous edge. The first pulse past the end of a cycle starts the next: phase returns
// to 0 and the count to 1.
void pulse(t_sync_chorus& s) {
  int before = 0;
  if (s.pulse_count < s.pulses_per_cycle) {
    before = s.pulse_count++;
  } else {
    s.pulse_count = 1;
    s.phase = 0;
  }
  // Spreads the remaining phase over the remaining frames. With 144 pulses 100 frames apart, phase
  // 0 at the first pulse gives 1/14400; phase 0.5 with 72 pulses passed gives 0.5 / (72 x 100),
  // the same rate. An interval of 0 means no gap was measured yet, and the LFO holds still instead
  // of dividing by zero.
  s.increment = s.interval == 0 ? 0.0f
                                : (1 - s.phase) / (static_cast<float>(s.pulses_per_cycle - before) *
                                                   static_cast<float>(s.interval));
  // The last step of a cycle can carry the phase slightly past 1, making the remainder negative.
  // The phase then waits at 1 for the pulse that wraps the cycle, rather than running backwards.
  if (s.increment < 0) {
    s.phase = 1;
    s.increment = 0;
  }
}

// One sample of the clock; answers the LFO phase the sample's sweep is taken at.
float lfo_sample(t_sync_chorus& s, float input) {
  clock_update(s, input);
  // The edge flag latches a high clock, so a pulse counts once however long it stays high; the
  // flag is released when the clock falls below the threshold.
  const bool edge = s.clock >= kGateThreshold && s.edge == 0;
  if (edge) {
    pulse(s);
  } else {
    if (s.clock < kGateThreshold && s.edge == 1) s.edge = 0;
    if (s.interval < kCountLimit) ++s.interval;
  }
  const float used = s.phase;
  // Set only after pulse() has read the old interval. Starting from 1 counts the edge frame
  // itself, so edges 100 frames apart measure exactly 100.
  if (edge) {
    s.interval = 1;
    s.edge = 1;
  }
  // Without further pulses the phase runs on to 1 and stops there, so a stopped clock freezes the
  // sweep.
  if (s.phase < 1) s.phase += s.increment;
  return used;
}

// Folds the argument into one cycle: the second voice passes 0.25 - phase, which goes negative
// (-0.25 becomes 0.75), and a phase parked at 1 reads as 0.
float lfo_shape(float x) { return sine_poly(x - std::floor(x)); }

struct Lagrange4 {
  int whole;
  float w0, w1, w2, w3;
};

// Splits m into a whole part and a fraction f, and weighs four neighbours at p = f + 1, between
// the middle two. At f = 0 the weights are 0, 1, 0, 0; at f = 0.5 they are -0.0625, 0.5625,
// 0.5625, -0.0625. Flooring keeps f non-negative for a negative sweep too.
Lagrange4 lagrange(float m) {
  const float g = std::floor(m);
  const float f = m - g;
  const float p = f + 1;
  return {static_cast<int>(g), -f * (p - 2) * (p - 3) * 0.16666667f, p * (p - 2) * (p - 3) / 2,
          -f * p * (p - 3) / 2, f * p * (p - 2) * 0.16666667f};
}

// Reads around position r - 1 - m, so a positive sweep lengthens the delay.
float forward_read(const float* x, int r, const Lagrange4& l) {
  const int b = r - l.whole;
  return l.w0 * x[b & kMask] + l.w1 * x[(b - 1) & kMask] +
         l.w2 * x[(b - 2) & kMask] + l.w3 * x[(b - 3) & kMask];
}

// Reads around position r - 2 + m with the weights in reverse order, so a positive sweep shortens
// the delay while forward_read lengthens it.
float mirrored_read(const float* x, int r, const Lagrange4& l) {
  const int b = r + l.whole;
  return l.w3 * x[b & kMask] + l.w2 * x[(b - 1) & kMask] +
         l.w1 * x[(b - 2) & kMask] + l.w0 * x[(b - 3) & kMask];
}

int base_delay(const t_sync_chorus& s, float share) {
  return std::clamp(static_cast<int>(s.delay.getValue() * s.sampling_rate * share), 0, kLongestBase);
}

// Keeps read1 and moves the others around it. A delay of 0.04 s at 48000 Hz puts write 1920 frames
// ahead and read2 806 ahead.
void place_reads(t_sync_chorus& s) {
  s.write = (s.read1 + base_delay(s, 1.0f)) & kMask;
  s.read2 = (s.read1 + base_delay(s, kSecondTap)) & kMask;
}

// Held to a share of the base delay, and to what the line holds beyond it: a longer reach
// would wrap onto frames just written, the echo jumping to almost no delay at the sweep's top.
float sweep_depth(const t_sync_chorus& s, float share) {
  const float delay = s.delay.getValue();
  const float depth = s.depth.getValue() > share * delay ? share * delay : s.depth.getValue();
  // At 44100 Hz a delay of 0.15 s takes about 6615 frames, leaving 1569, so a depth of 0.05 s
  // (2205 frames) is cut to 1569. A base already at kLongestBase leaves no sweep at all.
  return std::min(depth * s.sampling_rate, static_cast<float>(kLongestBase - base_delay(s, 1.0f)));
}

void advance(int& position) { position = (position + 1) & kMask; }

// ---- the three modes ----

struct Block {
  const float* clock;
  const float* in_l;
  const float* in_r;
  float* out_l;
  float* out_r;
};

Block block_of(ModuleRecord* record) {
  return {module_input_buffer(record, 1), module_input_buffer(record, 2),
          module_input_buffer(record, 3), module_output_buffer(record, 1),
          module_output_buffer(record, 2)};
}

// Feeds back the taps of the previous frame, since this frame's are read only after the write. The
// caller advances read1 once it has read them.
void write_with_feedback(t_sync_chorus& s, float fb, float l, float r) {
  s.left[s.write] = s.last_left * fb + kDenormalOffset + l;
  s.right[s.write] = s.last_right * fb + kDenormalOffset + r;
  advance(s.write);
  // These modes never read at read2, but it must keep its distance from read1 for a later switch
  // to the two-voice mode.
  advance(s.read2);
}

// Modes 0 and 2: one tap per line with the tap fed back. The stereo chorus mirrors the right
// read (the channels sweep in opposite directions) and cross-mixes by the spread; the flanger
// sweeps both alike.
template <bool Stereo>
void process_feedback_mode(ModuleRecord* record, int frames) {
  t_sync_chorus& s = sync_chorus_of(record);
  const Block b = block_of(record);
  const float spread = Stereo ? s.spread.getValue() : 0.0f;
  // Parameters are sampled once per block, so a change takes effect at the next block without a
  // ramp.
  const float mix = s.mix.getValue(), fb = s.feedback.getValue();
  const float dm = sweep_depth(s, kDepthShare);
  for (int n = 0; n < frames; ++n) {
    const Lagrange4 l = lagrange(lfo_shape(lfo_sample(s, b.clock[n])) * dm);
    write_with_feedback(s, fb, b.in_l[n], b.in_r[n]);
    const float tap_l = forward_read(s.left, s.read1, l);
    const float tap_r = Stereo ? mirrored_read(s.right, s.read1, l) : forward_read(s.right, s.read1, l);
    advance(s.read1);
    if (Stereo) {
      // A spread of 0.5 gives both outputs the same wet signal; 1 swaps the channels completely.
      b.out_l[n] = mix * (spread * tap_r + (1 - spread) * tap_l) + (1 - mix) * b.in_l[n];
      b.out_r[n] = mix * (spread * tap_l + (1 - spread) * tap_r) + (1 - mix) * b.in_r[n];
    } else {
      b.out_l[n] = mix * tap_l + (1 - mix) * b.in_l[n];
      b.out_r[n] = mix * tap_r + (1 - mix) * b.in_r[n];
    }
    s.last_left = tap_l;
    s.last_right = tap_r;
  }
}

// Two voices per line without feedback: the second reads at read2 and sweeps backwards from a
// quarter cycle on. The two taps are summed without being halved.
void process_two_voice(ModuleRecord* record, int frames) {
  t_sync_chorus& s = sync_chorus_of(record);
  const Block b = block_of(record);
  const float spread = s.spread.getValue(), mix = s.mix.getValue();
  const float dm = sweep_depth(s, kTwoVoiceDepthShare);
  for (int n = 0; n < frames; ++n) {
    const float phase = lfo_sample(s, b.clock[n]);
    const Lagrange4 l1 = lagrange(lfo_shape(phase) * dm);
    const Lagrange4 l2 = lagrange(lfo_shape(0.25f - phase) * dm);
    s.left[s.write] = b.in_l[n];
    s.right[s.write] = b.in_r[n];
    advance(s.write);
    const float sum_l = forward_read(s.left, s.read1, l1) + forward_read(s.left, s.read2, l2);
    const float sum_r = mirrored_read(s.right, s.read1, l1) + mirrored_read(s.right, s.read2, l2);
    advance(s.read1);
    advance(s.read2);
    b.out_l[n] = mix * ((1 - spread) * sum_l + spread * sum_r) + (1 - mix) * b.in_l[n];
    b.out_r[n] = mix * (spread * sum_l + (1 - spread) * sum_r) + (1 - mix) * b.in_r[n];
    // Not used in this mode, but a switch to a feedback mode feeds these sums back in its first
    // frame.
    s.last_left = sum_l;
    s.last_right = sum_r;
  }
}

// Stores the number as given and swaps the process function; a number that is neither the stereo
// nor the flanger mode runs the two-voice one. Lines and positions carry over.
void set_mode(t_sync_chorus& s, int mode) {
  s.mode = mode;
  s.process = mode == kSyncChorusStereo    ? process_feedback_mode<true>
              : mode == kSyncChorusFlanger ? process_feedback_mode<false>
                                           : process_two_voice;
}

// ---- messages and state ----

ExpParameter* exponential(t_sync_chorus& s, int id) {
  switch (id) {
    case kSyncChorusTempoId: return &s.alt_tempo;
    case kSyncChorusDelayId: return &s.delay;
    case kSyncChorusDepthId: return &s.depth;
    case kSyncChorusFeedbackId: return &s.feedback;
    default: return nullptr;
  }
}

LinParameter* linear(t_sync_chorus& s, int id) {
  return id == kSyncChorusMixId ? &s.mix : id == kSyncChorusSpreadId ? &s.spread : nullptr;
}

// Answers null for the integer fields, which is how the setter and getter tell the two kinds
// apart.
Parameter* parameter_of(t_sync_chorus& s, int id) {
  if (ExpParameter* p = exponential(s, id)) return p;
  return linear(s, id);
}

void set_int_field(t_sync_chorus& s, int id, int v) {
  switch (id) {
    // The steps pick the clock (the state text keeps only them for it): a clock source of its
    // own would reload as the steps say, and one other than 0 or 1 would stop the clock.
    case kSyncChorusClockId: break;
    // The message counts from 0 and the field from 1, so 119 stores 120; int_answer takes the 1
    // off again. INT_MAX is kept as it is because adding 1 would overflow.
    case kSyncChorusCoarseId: s.coarse = v < INT_MAX ? v + 1 : v, recompute_tempo(s); break;
    case kSyncChorusFineId: s.fine = v, recompute_tempo(s); break;
    case kSyncChorusStepsId: s.steps = v, steps_rule(s); break;
    case kSyncChorusModeId: set_mode(s, v); break;
    default: break;
  }
}

// Cuts the tempo to tenths: 120.57 becomes coarse 120 and fine 5, and recompute_tempo then writes
// 120.5 back into alt_tempo, so both views agree.
void tempo_from_alt(t_sync_chorus& s) {
  const float a = s.alt_tempo.getValue();
  s.coarse = static_cast<int>(a);
  s.fine = static_cast<int>((a - std::floor(a)) * 10);
  recompute_tempo(s);
}

// Integer fields are applied directly. Parameters go through their MIDI scale, and only tempo and
// delay need further work, because the process functions read the other values afresh in each
// block.
int set_sync_chorus(ModuleRecord* record, t_parameter_message* message) {
  t_sync_chorus& s = sync_chorus_of(record);
  float v = 0;
  if (!message_number(message, v)) return 0;
  const int id = message->parameter_id;
  Parameter* p = parameter_of(s, id);
  if (!p) {
    set_int_field(s, id, message->kind == kMessageMidiInt ? message->value.as_int : int_toward_zero(v));
    return 0;
  }
  const float before = p->getMidi();
  if (message->kind == kMessageMidiInt) p->setMidiInt(message->value.as_int);
  else p->setMidi(v);
  // A value sent back that moves nothing leaves the tempo and the positions as they are.
  if (p->getMidi() == before) return 0;
  if (id == kSyncChorusTempoId) tempo_from_alt(s);
  if (id == kSyncChorusDelayId) place_reads(s);
  return 0;
}

int int_answer(const t_sync_chorus& s, int id, bool& known) {
  known = true;
  switch (id) {
    case kSyncChorusClockId: return s.clock_source;
    case kSyncChorusCoarseId: return s.coarse - 1;
    case kSyncChorusFineId: return s.fine;
    case kSyncChorusStepsId: return s.steps;
    case kSyncChorusModeId: return s.mode;
    default: known = false; return 0;
  }
}

// An unknown id still fills the message, with 0, and is signalled by the return value 1.
int get_sync_chorus(ModuleRecord* record, int id, t_parameter_message* message) {
  t_sync_chorus& s = sync_chorus_of(record);
  bool known = false;
  int value = int_answer(s, id, known);
  if (Parameter* p = parameter_of(s, id)) {
    value = p->getMidiInt();
    known = true;
  }
  message_fill_midi_int(record, id, known ? value : 0, message);
  return known ? 0 : 1;
}

struct IntLine {
  const char* name;
  int t_sync_chorus::*field;
};
// One table serves both saving and loading, so the names cannot differ between them. The fields
// are saved raw: coarse appears as 120, not as the 119 of its message.
constexpr IntLine kIntLines[] = {{"clock_source_param", &t_sync_chorus::clock_source},
                                 {"tempo_coarse_param", &t_sync_chorus::coarse},
                                 {"tempo_fine_param", &t_sync_chorus::fine},
                                 {"steps_param", &t_sync_chorus::steps}};
struct FloatLine {
  const char* name;
  int id;
};
// Each id here must be one parameter_of knows, since saving and loading use its answer without a
// null check. The mode stays out of both tables because loading it has to go through set_mode.
constexpr FloatLine kFloatLines[] = {{"delay", kSyncChorusDelayId},
                                     {"mix", kSyncChorusMixId},
                                     {"spread", kSyncChorusSpreadId},
                                     {"depth", kSyncChorusDepthId},
                                     {"feedback", kSyncChorusFeedbackId}};

int save_sync_chorus(ModuleRecord* record, std::ostream& stream, const char* indent) {
  t_sync_chorus& s = sync_chorus_of(record);
  for (const IntLine& line : kIntLines)
    state_write_field(stream, indent, line.name, std::to_string(s.*line.field),
                      kNameWidth);
  for (const FloatLine& line : kFloatLines)
    state_write_field(stream, indent, line.name, number_text(parameter_of(s, line.id)->getValue()),
                      kNameWidth);
  state_write_field(stream, indent, "mode", std::to_string(s.mode), kNameWidth);
  return 0;
}

// Loaded values are held to their parameter's range: a delay beyond it would leave the line.
void load_float(t_sync_chorus& s, int id, float x) {
  Parameter* p = parameter_of(s, id);
  p->setHeldValue(x);
  if (id == kSyncChorusDelayId) {
    s.read1 = 0;
    place_reads(s);
  }
}

void load_pair(t_sync_chorus& s, const std::string& name, float x) {
  // Fields are only stored here; the rules that depend on them run once all pairs are read, so the
  // order of the lines does not matter. A name found nowhere is ignored.
  for (const IntLine& line : kIntLines)
    if (name == line.name) s.*line.field = int_toward_zero(x);
  for (const FloatLine& line : kFloatLines)
    if (name == line.name) load_float(s, line.id, x);
  if (name == "mode") set_mode(s, int_toward_zero(x));
}

int load_sync_chorus(ModuleRecord* record, std::istream& stream) {
  t_sync_chorus& s = sync_chorus_of(record);
  const int read = state_read_pairs(stream, [&s](const std::string& name, const std::string& text) {
    float x = 0;
    if (number_parse_finite(text.c_str(), x)) load_pair(s, name, x);
  });
  // Rebuilds what the text does not hold, the half period and the cycle length, and lets the steps
  // override a loaded clock source. The read-backs follow, so they report the settled values.
  recompute_tempo(s);
  steps_rule(s);
  for (const int id : {1, 10, 2, 3, 4, 16, 17, 18, 20, 21, 19}) module_report_read_back(record, id);
  return read;
}

// Silences the lines and the feedback and realigns the positions; the parameters, the clock and
// the LFO phase keep running from where they were.
void reset_sync_chorus(ModuleRecord* record) {
  t_sync_chorus& s = sync_chorus_of(record);
  s.read1 = 0;
  place_reads(s);
  s.last_left = s.last_right = 0;
  std::memset(s.left, 0, sizeof s.left);
  std::memset(s.right, 0, sizeof s.right);
}

void set_sync_chorus_rate(ModuleRecord* record, int rate) {
  t_sync_chorus& s = sync_chorus_of(record);
  if (!creation_rate_supported(rate)) return;
  s.sampling_rate = static_cast<float>(rate);
  // The half period is counted in frames, so it has to follow the rate.
  recompute_tempo(s);
}

ModuleRecord* create_vn_sync_chorus(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_sync_chorus* s = create_module_record<t_sync_chorus>(3, 2);
  if (!s) return nullptr;
  s->tick = tick_nothing;
  s->set_parameter = set_sync_chorus;
  s->get_parameter = get_sync_chorus;
  s->save_state = save_sync_chorus;
  s->load_state = load_sync_chorus;
  s->set_sampling_rate = set_sync_chorus_rate;
  s->reset = reset_sync_chorus;
  module_set_names(s, "vn_sync_chorus", head.name);
  s->sampling_rate = head.rate;
  using namespace parameter_unit;
  // The parameters must be set up before the calls below: recompute_tempo writes alt_tempo,
  // replacing its default of 60 with 120, and place_reads takes its distances from delay.
  s->alt_tempo.init(kSyncChorusTempoId, 2.0f, 240.0f, 60.0f, "alt_tempo", BpmAsHertz);
  s->delay.init(kSyncChorusDelayId, 0.001f, 0.15f, 0.04f, "delay", Midi);
  s->mix.init(kSyncChorusMixId, 0.0f, 1.0f, 0.0f, "mix", MidiPercent);
  s->spread.init(kSyncChorusSpreadId, 0.5f, 1.0f, 0.5f, "spread", Midi);
  s->depth.init(kSyncChorusDepthId, 0.0001f, 0.05f, 0.0005f, "depth", Midi);
  s->feedback.init(kSyncChorusFeedbackId, 0.01f, 0.999f, 0.01f, "feedback", Midi);
  s->coarse = 120;
  s->steps = 7;
  recompute_tempo(*s);
  steps_rule(*s);
  place_reads(*s);
  set_mode(*s, kSyncChorusStereo);
  // Only these two are registered with the module; the others are reached through the record's own
  // set, get, save and load functions.
  module_add_parameter(s, &s->alt_tempo, 0);
  module_add_parameter(s, &s->mix, 0);
  return s;
}

}  // namespace
}  // namespace sync_chorus

ModuleRecord* create_vn_sync_chorus(const char* creation_text) {
  return sync_chorus::create_vn_sync_chorus(creation_text);
}
