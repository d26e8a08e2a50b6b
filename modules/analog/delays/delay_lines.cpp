// The mono delays. `delay` keeps its echo as the distance between a read and a write index on a
// 2^17 ring; the plain lines read through a quadratic tap while their length glides and step
// both indices together once it settles.
#include "modules/analog/delays/delay_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <ostream>
#include <string>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/delay_line.h"
#include "dsp/denormal_guard.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/module_tree.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modular/sync_ports.h"
#include "modular/tempo.h"
#include "modules/analog/analog_support.h"
#include "platform/numbers.h"

namespace {

// The ring length is a power of two, so `& kEchoMask` wraps an index. It does not grow with the
// sampling rate, so the longest echo in seconds shrinks as the rate rises.
constexpr int kEchoRing = 131072;
constexpr int kEchoMask = kEchoRing - 1;
// The longest echo distance the ring holds.
constexpr int kLongestEcho = kEchoRing - 1;
constexpr size_t kEchoNameWidth = 13;
constexpr size_t kStaticNameWidth = 13;
constexpr size_t kSyncNameWidth = 12;
// A feedback beyond unity grows without end; the loop's gain is held to it.
constexpr float kFeedbackLimit = 1.0f;
// Halvings of a synced length before it is taken as the longest the ring holds.
constexpr int kMaxHalvings = 64;
// Seconds per squared MIDI step: 5.0 s at time 127.
constexpr float kStaticTimeFactor = 0.0003100006f;
constexpr int kLongestTime = 127;
// The plain lines hold 5 s at most.
constexpr float kPlainLineSeconds = 5.0f;
// Ring rows: 2^17 floats up to 24000 Hz, doubling with the rate, four rows.
constexpr int kPlainRingBase = 131072;
// The first row holds 131072 / 24000 = 5.46 s at its highest rate. Length and rate then double
// together, so `kPlainLineSeconds` fits each row with room to spare for the tap.
constexpr float kPlainRingFirstRate = 24000.0f;
constexpr int kPlainRingRows = 4;
constexpr float kStaticHighestRate = 192000.0f;
// The edges counted before a measurement: the sum then spans 62 intervals.
constexpr int kEdgesPerMeasurement = 60;
constexpr int kDefaultSteps = 7;

// ---- delay ----

struct t_delay : ModuleRecord {
  // Scales seconds to samples, so a change of rate must place the read index again, as
  // `set_delay_rate` does.
  float sampling_rate;
  float delay_time;
  float feedback;
  DelayRing ring;
  // Both indices step together before each sample, so the echo length is `(write - read) &
  // kEchoMask` and changes only when one of them is placed anew.
  int read;
  int write;
  int on;
  // Handed in through `delay_request` and only borrowed: the record stores the pointer and tests
  // it for null before use.
  CSyncInputPort* sync_source;
  bool sync_on;
  float sync_value;
  // Makes the next synced block place the read index even if the tempo is the same as before.
  // Whatever changes the sync value, the rate or the sync switch has to set it.
  bool recompute;
  float last_tempo;
};

t_delay& delay_of(ModuleRecord* record) { return *static_cast<t_delay*>(record); }

// Free times are held to what the ring holds, so the echo never wraps past its input.
float held_delay_time(const t_delay& d, float seconds) {
  // One sample less than the longest echo leaves room for the extra sample `free_read_index` adds.
  // At 44100 Hz the limit is 131070 / 44100, about 2.97 s.
  const float longest = static_cast<float>(kLongestEcho - 1) / d.sampling_rate;
  return std::clamp(seconds, 0.0f, longest);
}

void free_read_index(t_delay& d) {
  // The extra sample keeps a time of 0 from putting both indices on one slot, where the read,
  // coming before the write, would return a sample a whole ring old. At 44100 Hz and 0.5 s the
  // distance is 22051, so with `write` at 0 the read index is 109021.
  const double distance = static_cast<double>(d.sampling_rate) * d.delay_time + 1;
  d.read = static_cast<int>(d.write + kEchoRing - distance) & kEchoMask;
}

bool sync_available(const t_delay& d) { return d.sync_source && d.sync_source->hasHostSource(); }

// The synced length: samples per beat times the sync value, halved until it fits the ring;
// a tempo of 0 or below (or none at all) gives the longest echo the ring holds.
void sync_update(t_delay& d) {
  const float tempo = d.sync_source->current.tempo;
  // While the tempo holds, the indices already keep their distance by stepping together, so
  // nothing has to be placed.
  if (!d.recompute && tempo == d.last_tempo) return;
  d.recompute = false;
  d.last_tempo = tempo;
  int distance = kLongestEcho;
  if (tempo > 0 && std::isfinite(tempo)) {
    const double per_beat = d.sync_source->current.samplesPerBeat(d.sampling_rate);
    double length = std::trunc(per_beat * d.sync_value);
    float value = d.sync_value;
    // With 22050 samples per beat and a sync value of 8, the length 176400 exceeds 131071; one
    // halving gives 4 beats and 88200 samples, which fit. The bound on halvings ends the loop even
    // for an infinite length.
    for (int k = 0; length > kLongestEcho && k < kMaxHalvings; ++k) {
      value *= 0.5f;
      length = std::trunc(per_beat * value);
    }
    // A length that still does not fit, or is not a number, fails this test and leaves `distance`
    // at the longest echo.
    if (length <= kLongestEcho) {
      distance = static_cast<int>(length);
      // The halved value becomes the setting itself, so that answers and saved text show the
      // length in use. A later tempo change starts from it.
      if (value != d.sync_value) {
        d.sync_value = value;
        module_report_read_back(&d, kDelaySyncValueId);
      }
    }
  }
  d.read = (d.write + kEchoRing - distance) & kEchoMask;
}

// The ring is read before it is written, and what is stored is the output times the feedback. With
// a feedback of 0.3 an impulse of 1 comes out as 1, then 0.3, then 0.09, one echo distance apart.
// Shared by the block and single-frame callbacks.
void echo_frames(t_delay& d, const float* in, float* out, int frames) {
  float* ring = d.ring.data.get();
  for (int i = 0; i < frames; ++i) {
    d.read = (d.read + 1) & kEchoMask;
    d.write = (d.write + 1) & kEchoMask;
    if (!d.on) {
      out[i] = in[i];
      // Zeros are written while the echo is off, so old sound is gradually replaced and cannot
      // return once a full echo distance has passed.
      ring[d.write] = 0;
    } else {
      const float y = in[i] + ring[d.read];
      out[i] = y;
      ring[d.write] = y * d.feedback;
    }
  }
}

void process_delay(ModuleRecord* record, int frames) {
  t_delay& d = delay_of(record);
  const DenormalGuard guard;
  // The tempo is looked at once per block, before any frame runs. `tick_delay` leaves it out, so a
  // synced length is only updated by block processing.
  if (d.sync_on && d.sync_source) sync_update(d);
  echo_frames(d, module_input_buffer(record, 1), module_output_buffer(record, 1), frames);
}

void tick_delay(ModuleRecord* record) {
  t_delay& d = delay_of(record);
  echo_frames(d, module_input_buffer(record, 1), module_output_buffer(record, 1), 1);
}

// Gives the MIDI step of each setting, the inverse of `set_delay`. Step 64 sets 0.25 s, and 0.5 *
// 128 + 0.5 truncates back to 64. A feedback of 0.3 gives 38.8, so step 38. `set_delay` also uses
// it to recognize a repeated step.
int delay_answer(const t_delay& d, int id) {
  switch (id) {
    case kDelayTimeId:
      if (d.sync_on)
        return static_cast<int>(sync_division_to_midi(sync_division_nearest(d.sync_value)));
      return int_toward_zero(std::sqrt(d.delay_time) * 128 + 0.5f);
    case kDelayFeedbackId: return int_toward_zero(128 * d.feedback + 0.4f);
    case kDelayOnId: return d.on != 0;
    case kDelaySyncId: return d.sync_on;
    default: return sync_division_nearest(d.sync_value);
  }
}

// Sync needs a host source. Without one the switch is written back to the observer as off. The
// time and sync value are read back in either case, because the time's answer depends on which
// mode is on.
void set_delay_sync(t_delay& d, int v) {
  if (v <= 0) {
    d.sync_on = false;
    // `delay_time` keeps the free setting while synced, so turning sync off returns to it.
    free_read_index(d);
  } else if (sync_available(d)) {
    d.sync_on = true;
    d.recompute = true;
  } else {
    d.sync_on = false;
    if (d.observer) d.observer->writeFromModule(&d, kDelaySyncId);
  }
  module_report_read_back(&d, kDelayTimeId);
  module_report_read_back(&d, kDelaySyncValueId);
}

// While synced, the time control picks a division from the table, and the next block applies it.
// Otherwise the step follows a square law: 64 gives 0.25 s and 127 about 0.98 s.
void set_delay_time(t_delay& d, float v) {
  if (d.sync_on) {
    d.sync_value = sync_value_beats[sync_division_from_midi(v)];
    module_report_read_back(&d, kDelaySyncValueId);
    d.recompute = true;
  } else {
    d.delay_time = held_delay_time(d, (v / 128) * (v / 128));
    free_read_index(d);
  }
}

int set_delay(ModuleRecord* record, t_parameter_message* message) {
  t_delay& d = delay_of(record);
  float v = 0;
  if (!message_number(message, v)) return 0;
  const int id = message->parameter_id;
  // The sync value cannot be set directly, so its id is turned away here although `get_delay`
  // answers it; it changes through the time control.
  if (id < kDelayTimeId || id > kDelaySyncId) return 0;
  // An answer sent back leaves the setting where it is.
  if (id != kDelaySyncId && message_repeats_step(v, delay_answer(d, id))) return 0;
  if (id == kDelayTimeId) set_delay_time(d, v);
  if (id == kDelayFeedbackId) d.feedback = std::clamp(v / 128, -kFeedbackLimit, kFeedbackLimit);
  if (id == kDelayOnId) d.on = v != 0;
  if (id == kDelaySyncId) set_delay_sync(d, int_toward_zero(v));
  return 0;
}

int get_delay(ModuleRecord* record, int id, t_parameter_message* message) {
  if (id < kDelayTimeId || id > kDelaySyncValueId) return 1;
  message_fill_midi_int(record, id, midi_limited(delay_answer(delay_of(record), id)), message);
  return 0;
}

// Settings are written as values rather than MIDI steps, so a feedback of 0.3 does not come back
// as step 38, which is 0.296875.
int save_delay(ModuleRecord* record, std::ostream& stream, const char* indent) {
  const t_delay& d = delay_of(record);
  state_write_field(stream, indent, "delay", number_text(d.delay_time), kEchoNameWidth);
  state_write_field(stream, indent, "feedback", number_text(d.feedback), kEchoNameWidth);
  state_write_field(stream, indent, "on", std::to_string(d.on), kEchoNameWidth);
  state_write_field(stream, indent, "sync_on_off", std::to_string(d.sync_on), kEchoNameWidth);
  state_write_field(stream, indent, "sync_value", number_text(d.sync_value), kEchoNameWidth);
  return 0;
}

// Sync values outside the division table would make an echo of nothing or of minutes.
float held_sync_value(float beats) {
  return std::clamp(beats, sync_value_beats[0], sync_value_beats[kSyncValues - 1]);
}

// Text that is not a finite number leaves its setting as it was. Pairs apply in the order they
// come: `delay` places the free read index at once, while the sync names set `recompute`, so the
// next block replaces that index when sync is on.
void load_delay_pair(t_delay& d, const std::string& name, const std::string& text) {
  float x = 0;
  if (!number_parse_finite(text.c_str(), x)) return;
  if (name == "delay") {
    d.delay_time = held_delay_time(d, x);
    free_read_index(d);
  } else if (name == "feedback") {
    d.feedback = std::clamp(x, -kFeedbackLimit, kFeedbackLimit);
  } else if (name == "on") {
    d.on = int_toward_zero(x) != 0;
  } else if (name == "sync_on_off") {
    // Text that asks for sync loads as free time when there is no host source.
    d.sync_on = sync_available(d) && int_toward_zero(x) > 0;
    d.recompute = d.sync_on;
    if (!d.sync_on) free_read_index(d);
  } else if (name == "sync_value") {
    d.sync_value = held_sync_value(x);
    d.recompute = true;
  }
}

int load_delay(ModuleRecord* record, std::istream& stream) {
  t_delay& d = delay_of(record);
  const int read = state_read_pairs(
      stream, [&d](const std::string& name, const std::string& text) { load_delay_pair(d, name, text); });
  // Every setting is read back whatever was in the text, so the panel also follows values that
  // were held to their limits.
  for (int id = kDelayTimeId; id <= kDelaySyncValueId; ++id) module_report_read_back(record, id);
  return read;
}

int delay_supports(ModuleRecord*, int code) { return code == kCapabilityHostSync; }

// The caller must pass the port as a pointer to `CSyncInputPort` converted to `void*`, because it
// is read from the argument list as exactly that. Other codes return 0 without touching the
// arguments.
int delay_request(ModuleRecord* record, int code, ...) {
  if (code != kCapabilityHostSync) return 0;
  va_list args;
  va_start(args, code);
  delay_of(record).sync_source = static_cast<CSyncInputPort*>(va_arg(args, void*));
  va_end(args);
  return 1;
}

void set_delay_rate(ModuleRecord* record, int rate) {
  t_delay& d = delay_of(record);
  if (!creation_rate_supported(rate)) return;
  d.sampling_rate = static_cast<float>(rate);
  d.recompute = true;
  // A higher rate lowers the longest time the ring holds: 2.5 s fits at 44100 Hz but is held to
  // about 1.37 s at 96000 Hz. If sync is on, the free index placed next is replaced in the next
  // block.
  d.delay_time = held_delay_time(d, d.delay_time);
  free_read_index(d);
}

// ---- static_delay and sync_delay ----

struct t_plain_delay : ModuleRecord {
  float sampling_rate;
  int control;  // time (static) or steps (sync)
  DelayRing line;
  float maximum_delay;
  int read;
  int write;
  float division;
  // Samples since the last rising clock edge. `summed` collects these intervals and `edges` counts
  // them until `measure` starts over; the static line uses none of the three.
  int since_edge;
  int summed;
  int edges;
  int clock_high;
  int fit;
  DelayGlide glide;
};

t_plain_delay& plain_of(ModuleRecord* record) { return *static_cast<t_plain_delay*>(record); }

// Targets beyond the line (or the three samples its tap reads) are held to it.
void glide_to(t_plain_delay& p, double target) {
  const double longest = std::min<double>(p.maximum_delay, p.line.length - 3);
  const float held = static_cast<float>(std::clamp(target, 0.0, longest));
  // The glide lasts one second's worth of samples, however far the length has to move.
  const int samples = static_cast<int>(p.sampling_rate);
  p.glide.start(held, samples, kTwoPiF / p.sampling_rate);
}

void static_time_rule(t_plain_delay& p) {
  const double t = p.control;
  // At 44100 Hz, step 64 gives 0.00031 * 44100 * 4096, truncated to 55996 samples or about 1.27 s.
  glide_to(p, std::trunc(kStaticTimeFactor * p.sampling_rate * t * t));
}

// Only stores the factor. The line keeps its present length until the next measurement, since no
// clock span is at hand here.
void sync_steps_rule(t_plain_delay& p) {
  p.division = tempo_division_beats()[p.control];
}

// Turns the summed clock intervals into a length: a clock period of 100 samples sums to 6200, and
// a division of 0.5 makes that 3100. A length at or beyond the maximum is replaced by the maximum
// and clears `fit`.
void measure(t_plain_delay& p) {
  const double e = std::trunc(static_cast<double>(p.summed) * p.division);
  p.fit = e < p.maximum_delay;
  glide_to(p, p.fit ? e : p.maximum_delay);
  p.summed = 0;
  p.edges = 0;
}

// Counts an edge only on the first sample at or above the threshold; the clock must fall below it
// before another counts. `since_edge` restarts at 1 because the edge sample belongs to the new
// interval, so a period of 4 samples adds exactly 4.
void clock_sample(t_plain_delay& p, float x) {
  if (x < kGateThreshold) {
    p.clock_high = 0;
  } else if (!p.clock_high) {
    p.summed += p.since_edge;
    p.since_edge = 1;
    p.clock_high = 1;
    if (p.edges > kEdgesPerMeasurement) measure(p);
    else ++p.edges;
    return;
  }
  // Stays far below overflow however long the clock is silent.
  if (p.since_edge < (1 << 30)) ++p.since_edge;
}

// During a glide the read index is derived from the write index for each sample and the tap
// interpolates. Afterwards the last read index simply steps along, which keeps the distance. The
// input is stored before the read, so a length of 0 returns the current sample.
float line_sample(t_plain_delay& p, float x) {
  float* line = p.line.data.get();
  const int mask = p.line.mask;
  p.write = (p.write + 1) & mask;
  if (p.glide.advance()) {
    p.read = (p.write + p.line.length - static_cast<int>(p.glide.current)) & mask;
    line[p.write] = x;
    return quadratic_ring_read(line, p.read, mask, p.glide.current);
  }
  p.read = (p.read + 1) & mask;
  line[p.write] = x;
  return line[p.read];
}

void process_static_delay(ModuleRecord* record, int frames) {
  t_plain_delay& p = plain_of(record);
  const float* in = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) out[i] = line_sample(p, in[i]);
}

void tick_static_delay(ModuleRecord* record) { process_static_delay(record, 1); }

void process_sync_delay(ModuleRecord* record, int frames) {
  t_plain_delay& p = plain_of(record);
  const float* clock = module_input_buffer(record, 1);
  const float* in = module_input_buffer(record, 2);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) {
    // The clock comes first, so a measurement completed on this frame already steers the line's
    // read.
    clock_sample(p, clock[i]);
    out[i] = line_sample(p, in[i]);
  }
  if (record->observer) record->observer->writeInt(record, kSyncDelayFitIndex, p.fit);
}

void tick_sync_delay(ModuleRecord* record) { process_sync_delay(record, 1); }

// What differs between the two plain lines, so that setting, saving and loading can share their
// code. `rule` is what carries a new control value into the line.
struct PlainKind {
  const char* key;
  const char* state_name;
  size_t width;
  int lowest;
  int highest;
  void (*rule)(t_plain_delay&);
};

const PlainKind kStaticKind{"static_delay", "time_param", kStaticNameWidth, 0, kLongestTime,
                            static_time_rule};
const PlainKind kSyncKind{"sync_delay", "steps_param", kSyncNameWidth, 0, kTempoDivisions - 1,
                          sync_steps_rule};

// The process callback tells the two kinds apart, so it must be assigned before the first call and
// must stay one of the two.
const PlainKind& kind_of(ModuleRecord* record) {
  return record->process == process_sync_delay ? kSyncKind : kStaticKind;
}

void apply_control(t_plain_delay& p, const PlainKind& kind, int value) {
  // The value is clamped before the rule runs because the sync rule uses it as an index into the
  // division table.
  p.control = std::clamp(value, kind.lowest, kind.highest);
  kind.rule(p);
}

int set_plain_delay(ModuleRecord* record, t_parameter_message* message) {
  t_plain_delay& p = plain_of(record);
  float v = 0;
  if (!message_number(message, v) || message->parameter_id != kDelayLineControlId) return 0;
  const int value = int_toward_zero(v);
  // A repeated value is dropped, so it does not restart the glide.
  if (value != p.control) apply_control(p, kind_of(record), value);
  return 0;
}

int get_plain_delay(ModuleRecord* record, int id, t_parameter_message* message) {
  if (id != kDelayLineControlId) return 1;
  message_fill_midi_int(record, id, midi_limited(plain_of(record).control), message);
  return 0;
}

int save_plain_delay(ModuleRecord* record, std::ostream& stream, const char* indent) {
  const PlainKind& kind = kind_of(record);
  state_write_field(stream, indent, kind.state_name, std::to_string(plain_of(record).control),
                    kind.width);
  return 0;
}

void load_control(t_plain_delay& p, const PlainKind& kind, const std::string& text) {
  double value = 0;
  if (number_parse_finite(text.c_str(), value)) apply_control(p, kind, int_toward_zero(value));
}

int load_plain_delay(ModuleRecord* record, std::istream& stream) {
  t_plain_delay& p = plain_of(record);
  const PlainKind& kind = kind_of(record);
  stream >> std::ws;
  // A state name does not start with a digit, so the first character tells bare numbers from name
  // and value pairs.
  const int first = stream.peek();
  int read = 0;
  if (first >= '0' && first <= '9') {
    // The older form: bare numbers, each one taken in turn.
    while (read == 0 && !state_block_end(stream)) {
      const std::string word = state_read_word(stream);
      // An empty word means nothing more could be read; -1 ends the loop and is returned as the
      // failure.
      if (word.empty()) read = -1;
      else load_control(p, kind, word);
    }
  } else {
    read = state_read_pairs(stream, [&](const std::string& name, const std::string& text) {
      if (name == kind.state_name) load_control(p, kind, text);
    });
  }
  module_report_read_back(record, kDelayLineControlId);
  return read;
}

void set_plain_rate(ModuleRecord* record, int rate) {
  if (creation_rate_supported(rate)) plain_of(record).sampling_rate = static_cast<float>(rate);
}

// Builds what both plain lines share and returns null when the text, the rate or an allocation
// fails. The caller applies the first control value afterwards, since the rules need the rate, the
// maximum and the ring set here.
t_plain_delay* create_plain_delay(const char* creation_text, int inputs, bool sync) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  if (!sync && head.rate > kStaticHighestRate) return nullptr;
  t_plain_delay* p = create_module_record<t_plain_delay>(inputs, 1);
  if (!p) return nullptr;
  const int length = ring_length_for_rate(head.rate, kPlainRingBase, kPlainRingFirstRate,
                                          kPlainRingRows);
  if (!p->line.allocate(length)) {
    module_free(p);
    return nullptr;
  }
  p->sampling_rate = head.rate;
  p->maximum_delay = kPlainLineSeconds * head.rate;
  p->set_parameter = set_plain_delay;
  p->get_parameter = get_plain_delay;
  p->save_state = save_plain_delay;
  p->load_state = load_plain_delay;
  p->set_sampling_rate = set_plain_rate;
  p->process = sync ? process_sync_delay : process_static_delay;
  p->tick = sync ? tick_sync_delay : tick_static_delay;
  // `kind_of` gives the right answer only from here on, because it looks at the process callback
  // assigned above.
  const PlainKind& kind = kind_of(p);
  module_set_names(p, kind.key, head.name);
  return p;
}

}  // namespace

ModuleRecord* create_delay(const char* creation_text) {
  CreationHead head;
  float fields[2] = {1.0f, 0.3f};
  if (!parse_creation_fields(creation_text, head, fields, 2)) return nullptr;
  t_delay* d = create_module_record<t_delay>(1, 1);
  if (!d) return nullptr;
  // The record already exists when the ring fails to allocate, so it has to be freed before
  // returning null.
  if (!d->ring.allocate(kEchoRing)) {
    module_free(d);
    return nullptr;
  }
  d->sampling_rate = head.rate;
  d->delay_time = held_delay_time(*d, fields[0]);
  d->feedback = std::clamp(fields[1], -kFeedbackLimit, kFeedbackLimit);
  // The distance is set here through `write`: 0.5 s at 44100 Hz puts it 22051 ahead of a read
  // index of 0, the same distance `free_read_index` keeps.
  d->write = static_cast<int>(head.rate * d->delay_time + 1) & kEchoMask;
  d->sync_value = 1.0f;
  // Makes the first synced block compute its length even if the host runs at exactly the tempo
  // stored below.
  d->recompute = true;
  d->last_tempo = 120.0f;
  d->tick = tick_delay;
  d->process = process_delay;
  d->set_parameter = set_delay;
  d->get_parameter = get_delay;
  d->save_state = save_delay;
  d->load_state = load_delay;
  d->special_request = delay_request;
  d->supports_request = delay_supports;
  d->set_sampling_rate = set_delay_rate;
  module_set_names(d, "delay", head.name);
  return d;
}

ModuleRecord* create_static_delay(const char* creation_text) {
  t_plain_delay* p = create_plain_delay(creation_text, 1, false);
  if (p) apply_control(*p, kStaticKind, 0);
  return p;
}

ModuleRecord* create_sync_delay(const char* creation_text) {
  t_plain_delay* p = create_plain_delay(creation_text, 2, true);
  // The default step only chooses the division; the length follows from the first measurement of
  // the clock.
  if (p) apply_control(*p, kSyncKind, kDefaultSteps);
  return p;
}
