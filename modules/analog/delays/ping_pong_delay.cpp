// The ping-pong delay: the left line takes the left input and the right line's output, the right
// line the right input and the left line's output, so a sound bounces from side to side, each
// pass scaled by the feedback and lowpass filtered. The clock length is the span of 60 clock
// intervals (a quarter beat of a 240-per-beat clock); the division table counts quarter beats.
#include "modules/analog/delays/ping_pong_delay.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <ostream>
#include <string>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/delay_line.h"
#include "dsp/denormal_guard.h"
#include "dsp/pan_curve.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/module_tree.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modular/tempo.h"
#include "modules/analog/analog_support.h"
#include "parameters/drivers.h"
#include "parameters/parameter_t.h"
#include "parameters/units.h"
#include "platform/numbers.h"

namespace ping_pong_delay {
namespace {

using SquareParameter = Parameter_T<SquareDriver, ParameterFloatValue>;

constexpr size_t kNameWidth = 13;
constexpr int kVersion = 2;
constexpr float kLongestSeconds = 40.0f;
// Line rows: 2^20 floats up to 24000 Hz, doubling with the rate, four rows (43.69 s each).
constexpr int kLineBase = 1 << 20;
constexpr float kLineFirstRate = 24000.0f;
constexpr int kLineRows = 4;
// Frames a line keeps beyond its longest delay for the interpolating read.
constexpr int kReadMargin = 3;
constexpr int kDefaultSteps = 14;
constexpr int kEdgesPerMeasurement = 60;
// The pan gains reach a new value in 100 samples, about 2.3 ms at 44100 Hz, instead of stepping.
constexpr int kBalanceRamp = 100;
// The saved delay counts samples at this rate; a value up to 5 is seconds (older texts).
constexpr float kSavedDelayRate = 44100.0f;
// The two forms do not collide: the shortest delay the parameter is set up for, 0.05 s, is saved
// as 2205, far above 5. A text of 22050 loads as 0.5 s, and so does a text of 0.5.
constexpr float kSecondsBound = 5.0f;
// Settings from outside are held here: beyond them the loop would grow or the pan law leave
// its curve.
constexpr float kFeedbackLimit = 1.0f;
constexpr float kHighestCutoff = 100000.0f;
constexpr int kCountLimit = 1 << 30;
// The lowpass cutoff from a MIDI step: 16 Hz times 2^(v/13).
constexpr double kCutoffStep = 0.07692307692307693;
// Turns a natural logarithm into a base 2 one, for reading the cutoff step back.
constexpr double kLog2e = 1.442695036924675;

struct t_ping_pong : ModuleRecord {
  float sampling_rate;
  int steps;
  // The lines in use, pointing either into the record's own rings below or into buffers of the
  // caller, which must then outlive the record.
  float* left;
  float* right;
  DelayRing owned_left;
  DelayRing owned_right;
  // Clearing the lines only resets the mark (the lines may be shared, so is the mark).
  ClearMark* mark;
  // Used when no shared mark is given. `mark` then points into this very record, so the record
  // must stay where it was created.
  ClearMark owned_mark;
  float maximum_delay;
  int length;
  int mask;
  int read;
  int write;
  float cutoff;
  float feedback;
  bool synced;
  float division;
  // Used by the single-frame path alone, which sums edge intervals into `since_measure`; block
  // processing counts `since_measure` up sample by sample.
  int since_edge;
  int since_measure;
  int edges;
  int clock_high;
  int fit;
  SquareParameter dry;
  SquareParameter wet;
  SquareParameter delay;
  DelayGlide glide;
  // Set by a reset: the next measured length is taken at once instead of by a glide.
  bool jump;
  float a;
  float a1;  // a - 1
  float state_left;
  float state_right;
  float angle;
  t_ramp gain_left;
  t_ramp gain_right;
  // The last measured clock span in samples. It is kept up to date in free time too, so turning
  // sync on has a length to start from.
  int measured;
  bool bypass;
};

t_ping_pong& pp_of(ModuleRecord* record) { return *static_cast<t_ping_pong*>(record); }

float free_delay(const t_ping_pong& p) { return p.delay.getValue() * p.sampling_rate; }

// Holds a length to 0 up to the maximum, which `read_index` relies on to keep its sum from going
// negative before the mask.
float held_delay(const t_ping_pong& p, double samples) {
  return static_cast<float>(std::clamp(samples, 0.0, static_cast<double>(p.maximum_delay)));
}

// Must run again whenever the write index or the glide has moved, since the read index is derived
// from both.
void read_index(t_ping_pong& p) {
  p.read = (p.write + p.length - static_cast<int>(p.glide.current)) & p.mask;
}

// The delay jumps to a new target at once: the lines have just been cleared.
void target_rule(t_ping_pong& p) {
  p.mark->clear();
  // The filter states still carry the last sound and would feed it into the freshly cleared lines.
  p.state_left = p.state_right = 0;
  // Synced, a measured span of 22050 samples and a division of 4 give 88200 samples, 2 s at 44100
  // Hz. Free, the delay parameter's seconds are turned into samples. Both are cut to whole
  // samples.
  const double target = p.synced ? std::trunc(static_cast<double>(p.measured) * p.division)
                                 : std::trunc(static_cast<double>(free_delay(p)));
  p.glide.jumpTo(held_delay(p, target));
  read_index(p);
}

// `target_rule` is run for its clearing; since `synced` is still on, the length it sets is the
// synced one, and the next line replaces it with the free delay. The observer is told about the
// delay because that control is now the one in force.
void to_free_time(t_ping_pong& p) {
  target_rule(p);
  p.glide.jumpTo(held_delay(p, free_delay(p)));
  if (p.observer) p.observer->writeFromModule(&p, kPingPongDelayId);
  p.synced = false;
  read_index(p);
}

// A step above 0 turns sync on with its division; 0 or less means free time. Each branch ends in a
// clear of the lines, which is why callers avoid running this for an unchanged step.
void steps_rule(t_ping_pong& p) {
  if (p.steps > 0) {
    p.steps = std::min(p.steps, kTempoDivisions - 1);
    p.synced = true;
    p.division = tempo_division_beats()[p.steps];
    target_rule(p);
  } else if (p.synced) {
    to_free_time(p);
    // Runs a second time because `synced` is off only now, so this pass sets the free length in
    // whole samples.
    target_rule(p);
  } else {
    target_rule(p);
  }
}

void balance_rule(t_ping_pong& p) {
  // The two curve arguments always add up to 0.25. At the centre, an angle of 0.5, both are 0.125
  // and the gains are equal; moving the angle raises one argument by what the other loses.
  const float b = p.angle * 0.25f;
  p.gain_left.retargetNanHolds(pan_curve(b));
  p.gain_right.retargetNanHolds(pan_curve(0.25f - b));
}

// One-pole coefficients for y = a * x - a1 * y. At 4000 Hz and 44100 Hz, a is about 0.57 and a1
// about -0.43. From the sampling rate over 2 pi upward, about 7019 Hz here, a is held at 1 and the
// filter passes its input unchanged.
void lowpass_rule(t_ping_pong& p) {
  const float a = kTwoPiF * p.cutoff / p.sampling_rate;
  p.a = a > 1 ? 1.0f : a;
  p.a1 = a > 1 ? 0.0f : a - 1;
}

void sync_switch(t_ping_pong& p, int v) {
  if (p.synced && v == 0) {
    to_free_time(p);
  } else if (!p.synced && v != 0) {
    if (p.observer) p.observer->writeFromModule(&p, kPingPongStepsId);
    steps_rule(p);
    // `steps_rule` turns sync on only for a step above 0. Setting it here covers a step of 0 as
    // well, where the next measurement uses the division kept from before.
    p.synced = true;
  }
}

void reset_ping_pong(ModuleRecord* record) {
  t_ping_pong& p = pp_of(record);
  target_rule(p);
  // Even a synced delay waits at the free length after a reset; `jump` then lets the first new
  // measurement replace it without a glide.
  p.glide.jumpTo(held_delay(p, free_delay(p)));
  read_index(p);
  p.jump = true;
}

// A measurement's new length: at once after a reset, otherwise by a one-second glide.
void take_measured(t_ping_pong& p, double length) {
  p.fit = length < p.maximum_delay;
  const float target = held_delay(p, length);
  if (p.jump) {
    p.glide.jumpTo(target);
    p.jump = false;
  } else {
    p.glide.start(target, static_cast<int>(p.sampling_rate), kTwoPiF / p.sampling_rate);
  }
}

// True only on the first sample at or above the threshold. It keeps state, so it must see each
// clock sample exactly once.
bool rising_edge(t_ping_pong& p, float x) {
  if (x < kGateThreshold) {
    p.clock_high = 0;
    return false;
  }
  if (p.clock_high) return false;
  p.clock_high = 1;
  return true;
}

void clock_sample(t_ping_pong& p, float x) {
  // Counted before the edge test so that the edge sample closes the span: with a period of 367
  // samples the 60th edge finds 22020. The limit keeps the count from overflowing when no clock
  // arrives.
  if (p.since_measure < kCountLimit) ++p.since_measure;
  if (!rising_edge(p, x) || ++p.edges < kEdgesPerMeasurement) return;
  p.measured = p.since_measure;
  p.since_measure = p.edges = 0;
  // In free time the span is only remembered, and the length in use does not move.
  if (p.synced) take_measured(p, std::trunc(static_cast<double>(p.measured) * p.division));
}

// Each sample of the lines through `at(line, index, newest)`: straight once the lines are whole
// again after a clear, through the mark until then.
template <bool kThroughMark>
void run_lines(t_ping_pong& p, const float* clock, const float* in_left, const float* in_right,
               float* out_left, float* out_right, int frames) {
  const DenormalGuard guard;
  // The mix gains are read once, so a change made between blocks takes effect from the next
  // block's first frame.
  const float dry = p.dry.getValue();
  const float wet = p.wet.getValue();
  float* left = p.left;
  float* right = p.right;
  ClearMark& mark = *p.mark;
  const auto at = [&](const float* line, int index, int newest) {
    return kThroughMark ? mark.read(line, index, newest, p.mask) : line[index & p.mask];
  };
  for (int i = 0; i < frames; ++i) {
    clock_sample(p, clock[i]);
    p.state_left += kDenormalOffset;
    p.state_right += kDenormalOffset;
    const bool gliding = p.glide.advance();
    p.write = (p.write + 1) & p.mask;
    read_index(p);
    // The slot at the new write index is not filled yet, so for the feedback reads the newest
    // valid sample is the one before it.
    const int before = (p.write - 1) & p.mask;
    const float back_left = at(left, p.read, before);
    const float back_right = at(right, p.read, before);
    // The sides cross here: the left line takes the right line's output and the right line the
    // left's. Both outputs were fetched before either line is written, so neither side is a sample
    // ahead. What is stored is already filtered, so each pass loses more of the highs.
    p.state_left = p.a * (back_right * p.feedback + in_left[i] * p.gain_left.current) -
                   p.a1 * p.state_left;
    p.state_right = p.a * (back_left * p.feedback + in_right[i] * p.gain_right.current) -
                    p.a1 * p.state_right;
    left[p.write] = p.state_left;
    right[p.write] = p.state_right;
    // One call per frame, after both lines are written, because the two share the mark.
    if (kThroughMark) mark.wrote();
    const auto left_at = [&](int index) { return at(left, index, p.write); };
    const auto right_at = [&](int index) { return at(right, index, p.write); };
    // The outputs are read after the write, so the newest sample is now at the write index. Only a
    // moving length needs interpolation; a settled one reads a single slot, and the feedback path
    // does so in both cases.
    const float l = gliding ? quadratic_read(left_at, p.read, p.glide.current) : left_at(p.read);
    const float r = gliding ? quadratic_read(right_at, p.read, p.glide.current) : right_at(p.read);
    out_left[i] = wet * l + dry * in_left[i];
    out_right[i] = wet * r + dry * in_right[i];
    p.gain_left.advance();
    p.gain_right.advance();
  }
}

void process_ping_pong(ModuleRecord* record, int frames) {
  t_ping_pong& p = pp_of(record);
  const float* clock = module_input_buffer(record, 1);
  const float* in_left = module_input_buffer(record, 2);
  const float* in_right = module_input_buffer(record, 3);
  float* out_left = module_output_buffer(record, 1);
  float* out_right = module_output_buffer(record, 2);
  // While bypassed, neither the clock counters nor the lines advance, so what they hold goes
  // stale; `set_on_off` resets the module on the way back.
  if (p.bypass) {
    std::copy(in_left, in_left + frames, out_left);
    std::copy(in_right, in_right + frames, out_right);
    return;
  }
  // Decided once per block: a block that starts with lines still partly cleared goes through the
  // mark to its end, and later ones read the lines directly.
  if (p.mark->whole())
    run_lines<false>(p, clock, in_left, in_right, out_left, out_right, frames);
  else
    run_lines<true>(p, clock, in_left, in_right, out_left, out_right, frames);
}

// One frame outside block processing: the clock summed from edge intervals and used synced or
// not, the inputs written straight into the lines, the line outputs alone.
void tick_ping_pong(ModuleRecord* record) {
  t_ping_pong& p = pp_of(record);
  const float x = module_input_buffer(record, 1)[0];
  if (rising_edge(p, x)) {
    p.since_measure += p.since_edge;
    p.since_edge = 1;
    if (p.edges > kEdgesPerMeasurement) {
      take_measured(p, std::trunc(static_cast<double>(p.since_measure) * p.division));
      p.since_measure = p.edges = 0;
    } else {
      ++p.edges;
    }
  } else if (p.since_edge < kCountLimit) {
    ++p.since_edge;
  }
  const bool gliding = p.glide.advance();
  p.write = (p.write + 1) & p.mask;
  p.left[p.write] = module_input_buffer(record, 2)[0];
  p.right[p.write] = module_input_buffer(record, 3)[0];
  // Marked as written before the reads below, which name the write index as the newest sample.
  p.mark->wrote();
  float* out_left = module_output_buffer(record, 1);
  float* out_right = module_output_buffer(record, 2);
  const auto left_at = [&](int index) { return p.mark->read(p.left, index, p.write, p.mask); };
  const auto right_at = [&](int index) { return p.mark->read(p.right, index, p.write, p.mask); };
  if (gliding) {
    read_index(p);
    out_left[0] = quadratic_read(left_at, p.read, p.glide.current);
    out_right[0] = quadratic_read(right_at, p.read, p.glide.current);
  } else {
    // Once the glide has ended, stepping the read index along with the write index keeps the
    // distance it left.
    p.read = (p.read + 1) & p.mask;
    out_left[0] = left_at(p.read);
    out_right[0] = right_at(p.read);
  }
  p.gain_left.advance();
  p.gain_right.advance();
  if (p.observer) p.observer->writeInt(record, kPingPongFitIndex, p.fit);
}

// Gives each setting as its MIDI step, undoing the formulas of `set_ping_pong`. A cutoff of 4000
// Hz answers 103, and an angle of 0.5 gives 63.5 + 0.5, so 64.
int answer(const t_ping_pong& p, int id) {
  switch (id) {
    case kPingPongStepsId: return p.steps;
    case kPingPongPanId: return int_toward_zero((1 - p.angle) * 127 + 0.5f);
    case kPingPongCutoffId: return int_toward_zero((std::log(p.cutoff) * kLog2e - 4) * 13);
    case kPingPongDelayId: return p.delay.getMidiInt();
    case kPingPongFeedbackId: return int_toward_zero(128 * p.feedback + 0.4f);
    case kPingPongMixId: {
      const float sum = p.wet.getValue() + p.dry.getValue();
      // The mix is the wet share of both gains: wet 0.5 and dry 1.0 give 42. With both at 0 the
      // answer is 0, which avoids dividing by zero.
      return sum > 0 ? int_toward_zero(127 * p.wet.getValue() / sum) : 0;
    }
    case kPingPongSyncId: return p.synced;
    case kPingPongDryId: return p.dry.getMidiInt();
    case kPingPongWetId: return p.wet.getMidiInt();
    default: return 1 - p.bypass;
  }
}

bool known_id(int id) {
  // Id 2 lies inside the range but is neither set nor answered by this module.
  return (id >= kPingPongStepsId && id <= kPingPongWetId && id != 2) || id == kOnOffParameterId;
}

void set_angle(t_ping_pong& p, float v) {
  // The scale runs backwards: 127 gives an angle of 0 and 0 gives 1, matching the `1 - angle` in
  // the answer.
  p.angle = std::clamp((127 - v) * taper::kInv127, 0.0f, 1.0f);
  balance_rule(p);
}

void set_cutoff(t_ping_pong& p, float hz) {
  p.cutoff = std::clamp(hz, 0.0f, kHighestCutoff);
  lowpass_rule(p);
}

// Sets both gains as complements, replacing whatever the dry and wet controls held: 127 is wet
// alone, 0 dry alone.
void set_mix(t_ping_pong& p, float v) {
  const float w = std::clamp(v, 0.0f, 127.0f) * taper::kInv127;
  p.wet.setValue(w);
  p.dry.setValue(1 - w);
}

void set_on_off(t_ping_pong& p, int v) {
  // Only the change from bypassed to on resets; a repeated "on" leaves the running lines alone.
  if (p.bypass && v != 0) reset_ping_pong(&p);
  p.bypass = v == 0;
}

int set_ping_pong(ModuleRecord* record, t_parameter_message* message) {
  t_ping_pong& p = pp_of(record);
  float f = 0;
  if (!message_number(message, f)) return 0;
  const int id = message->parameter_id;
  if (!known_id(id)) return 0;
  // An integer message is used as it is; other kinds are cut toward zero to a whole step. The mix
  // alone keeps its fraction, which is why it is compared and set with `f`.
  const int v = message->kind == kMessageMidiInt ? message->value.as_int : int_toward_zero(f);
  const float fv = static_cast<float>(v);
  // An answer sent back leaves a control between the steps where it is.
  const bool repeats = message_repeats_step(id == kPingPongMixId ? f : fv, answer(p, id));
  switch (id) {
    case kPingPongStepsId:
      // An unchanged step must not reach `steps_rule`, because that would clear the lines.
      if (v != p.steps) p.steps = v, steps_rule(p);
      break;
    case kPingPongPanId: if (!repeats) set_angle(p, fv); break;
    case kPingPongCutoffId:
      // Raises 2 to the power v / 13 + 4: step 104 gives 2 to the 12th, 4096 Hz.
      if (!repeats) set_cutoff(p, static_cast<float>(std::exp((std::clamp(fv, 0.0f, 127.0f) * kCutoffStep + 4) * kLn2FAsDouble)));
      break;
    case kPingPongDelayId:
      p.delay.setMidiInt(v);
      // While synced the new delay is only stored, and the lines play on; it comes into force when
      // sync is turned off.
      if (!p.synced) target_rule(p);
      break;
    case kPingPongFeedbackId:
      if (!repeats)
        p.feedback =
            std::clamp(fv * 0.0078125f, -kFeedbackLimit, kFeedbackLimit);
      break;
    case kPingPongMixId: if (!repeats) set_mix(p, f); break;
    case kPingPongSyncId: sync_switch(p, v); break;
    case kPingPongDryId: p.dry.setMidiInt(v); break;
    case kPingPongWetId: p.wet.setMidiInt(v); break;
    // Only the on/off id is left here, since `known_id` has turned away the rest.
    default: set_on_off(p, v);
  }
  return 0;
}

int get_ping_pong(ModuleRecord* record, int id, t_parameter_message* message) {
  if (!known_id(id)) return 1;
  message_fill_midi_int(record, id, midi_limited(answer(pp_of(record), id)), message);
  return 0;
}

int save_ping_pong(ModuleRecord* record, std::ostream& stream, const char* indent) {
  const t_ping_pong& p = pp_of(record);
  const auto line = [&](const char* name, const std::string& value) {
    state_write_field(stream, indent, name, value, kNameWidth);
  };
  line("steps_param", std::to_string(p.steps));
  // Saved in samples at the fixed 44100 Hz whatever the current rate, so the text means the same
  // time on every system: 0.5 s is 22050.
  line("delay", number_text(p.delay.getValue() * kSavedDelayRate));
  line("feedback", number_text(p.feedback));
  line("cutoff", number_text(p.cutoff));
  line("angle", number_text(p.angle));
  line("dry", p.dry.getStateText());
  line("wet", p.wet.getStateText());
  line("sync", std::to_string(p.synced));
  line("bypass", std::to_string(p.bypass));
  return 0;
}

// Remembers which lines the text contained, so `load_ping_pong` can give the missing switches
// their defaults.
struct LoadSeen {
  bool any = false;
  bool bypass = false;
  bool sync = false;
};

void load_pair(t_ping_pong& p, LoadSeen& seen, const std::string& name, const std::string& text) {
  float x = 0;
  // A value that is not a finite number is dropped and does not count as seen.
  if (!number_parse_finite(text.c_str(), x)) return;
  const int n = int_toward_zero(x);
  bool known = true;
  // A step above 0 also turns sync on. A `sync` line later in the text, where `save_ping_pong`
  // puts it, then has the last word.
  if (name == "steps_param") p.steps = n, steps_rule(p);
  else if (name == "delay") p.delay.setValue(std::max(x > kSecondsBound ? x / kSavedDelayRate : x, 0.0f)), target_rule(p);
  else if (name == "feedback")
    p.feedback = std::clamp(x, -kFeedbackLimit, kFeedbackLimit);
  else if (name == "cutoff") set_cutoff(p, x);
  else if (name == "angle") p.angle = std::clamp(x, 0.0f, 1.0f), balance_rule(p);
  else if (name == "mix") p.wet.setStateText(text), p.dry.setValue(1 - p.wet.getValue());
  else if (name == "dry") p.dry.setStateText(text);
  else if (name == "wet") p.wet.setStateText(text);
  else if (name == "bypass") p.bypass = n > 0, seen.bypass = true;
  else if (name == "sync") p.synced = n > 0, seen.sync = true;
  else known = false;
  seen.any = seen.any || known;
}

int load_ping_pong(ModuleRecord* record, std::istream& stream) {
  t_ping_pong& p = pp_of(record);
  LoadSeen seen;
  const int read = state_read_pairs(stream, [&](const std::string& name, const std::string& text) {
    load_pair(p, seen, name, text);
  });
  // A text with known settings but no `bypass` line loads as on, and one without `sync` as free
  // time, even if its step turned sync on. A text with nothing known changes nothing.
  if (seen.any) {
    if (!seen.bypass) p.bypass = false;
    if (!seen.sync) p.synced = false;
    // Pairs may come in any order, so the length is worked out once more from the settings as they
    // finally stand.
    target_rule(p);
  }
  for (const int id : {1, 3, 4, 5, 6, 7, 9, 10, 8, kOnOffParameterId}) module_report_read_back(record, id);
  return read;
}

void set_ping_pong_rate(ModuleRecord* record, int rate) {
  if (creation_rate_supported(rate)) pp_of(record).sampling_rate = static_cast<float>(rate);
}

// `n & (n - 1)` clears the lowest set bit: 8 & 7 is 0, while 6 & 5 leaves 4.
bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

t_ping_pong* build_sync_ping_pong_delay(const CreationHead& head, float* left, float* right,
                                        int length, ClearMark* mark) {
  // The mask below wraps indices correctly only for a power of two, so other lengths are refused,
  // as are missing lines.
  if (!left || !right || !power_of_two(length)) return nullptr;
  t_ping_pong* p = create_module_record<t_ping_pong>(3, 2);
  if (!p) return nullptr;
  p->tick = tick_ping_pong;
  p->process = process_ping_pong;
  p->set_parameter = set_ping_pong;
  p->get_parameter = get_ping_pong;
  p->save_state = save_ping_pong;
  p->load_state = load_ping_pong;
  p->set_sampling_rate = set_ping_pong_rate;
  p->reset = reset_ping_pong;
  module_set_names(p, "sync_ping_pong_delay", head.name);
  module_set_version(p, kVersion);
  p->left = left;
  p->right = right;
  p->length = length;
  p->mask = length - 1;
  p->mark = mark ? mark : &p->owned_mark;
  // Written into a shared mark as well, so all users of one mark must have lines of the same
  // length.
  p->mark->length = length;
  p->delay.init(kPingPongDelayId, 0.05f, 3.0f, 0.5f, "delay", parameter_unit::Seconds);
  p->dry.init(kPingPongDryId, 0.0f, 2.0f, 1.0f, "dry", parameter_unit::Decibel);
  p->wet.init(kPingPongWetId, 0.0f, 2.0f, 0.5f, "wet", parameter_unit::Decibel);
  module_add_parameter(p, &p->delay, 0);
  module_add_parameter(p, &p->dry, 0);
  module_add_parameter(p, &p->wet, 0);
  p->sampling_rate = head.rate;
  // A line shorter than the 40 s the module reaches keeps its delays within itself.
  p->maximum_delay =
      std::min(kLongestSeconds * head.rate, static_cast<float>(length - kReadMargin));
  p->cutoff = 4000.0f;
  p->feedback = 0.33f;
  p->division = 4.0f;
  p->jump = true;
  p->angle = 0.5f;
  p->gain_left = ramp_at(pan_curve(0.125f), kBalanceRamp);
  p->gain_right = ramp_at(pan_curve(0.125f), kBalanceRamp);
  // Stands in for half a second of clock until the first measurement arrives.
  p->measured = static_cast<int>(head.rate) / 2;
  p->glide.jumpTo(held_delay(*p, free_delay(*p)));
  read_index(*p);
  lowpass_rule(*p);
  p->steps = kDefaultSteps;
  // Comes last because it clears through the mark and places the read index from the measured
  // span, maximum and mask. The default step also replaces the division set above and turns sync
  // on.
  steps_rule(*p);
  return p;
}

ModuleRecord* create_sync_ping_pong_delay(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  const int length = ring_length_for_rate(head.rate, kLineBase, kLineFirstRate, kLineRows);
  DelayRing left;
  DelayRing right;
  // The rings stay in local variables until the record exists, so each early return releases them.
  if (!left.allocate(length) || !right.allocate(length)) return nullptr;
  t_ping_pong* p =
      build_sync_ping_pong_delay(head, left.data.get(), right.data.get(), length, nullptr);
  if (!p) return nullptr;
  // Moving a ring hands over its memory without relocating it, so the raw line pointers already in
  // the record remain valid.
  p->owned_left = std::move(left);
  p->owned_right = std::move(right);
  return p;
}

ModuleRecord* create_sync_ping_pong_delay_on_buffers(const char* creation_text, float* left,
                                                     float* right, int length, ClearMark* mark) {
  CreationHead head;
  // The mark is required here because the lines belong to the caller, who must keep both lines and
  // mark alive as long as the record.
  if (!mark || !parse_creation_head(creation_text, head)) return nullptr;
  return build_sync_ping_pong_delay(head, left, right, length, mark);
}

int sync_ping_pong_delay_line_length(float rate) {
  // Room for the full 40 s plus the read margin, rounded up to a power of two as the builder
  // demands: 44100 Hz needs 1764003 frames and gets 2097152.
  const double frames = std::ceil(static_cast<double>(kLongestSeconds) * rate) + kReadMargin;
  return static_cast<int>(std::bit_ceil(static_cast<unsigned>(frames)));
}

}  // namespace
}  // namespace ping_pong_delay

ModuleRecord* create_sync_ping_pong_delay(const char* creation_text) {
  return ping_pong_delay::create_sync_ping_pong_delay(creation_text);
}

ModuleRecord* create_sync_ping_pong_delay_on_buffers(const char* creation_text, float* left,
                                                     float* right, int length, ClearMark* mark) {
  return ping_pong_delay::create_sync_ping_pong_delay_on_buffers(creation_text, left, right,
                                                                 length, mark);
}

int sync_ping_pong_delay_line_length(float rate) {
  return ping_pong_delay::sync_ping_pong_delay_line_length(rate);
}
