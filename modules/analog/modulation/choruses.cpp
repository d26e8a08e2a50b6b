// One engine for the family: a ring (two for the cvo chorus), up to four slewed voices at
// staggered delays swept by the modulation input, every parameter followed along a 400-step ramp
// at one tick per 10 samples; the members differ in their ports, voices and output mixing.
#include "modules/analog/modulation/choruses.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/constants.h"
#include "dsp/denormal_guard.h"
#include "dsp/ramp.h"
#include "dsp/slewed_tap.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/effect_support.h"
#include "parameters/drivers.h"
#include "parameters/parameter_t.h"
#include "parameters/units.h"

namespace choruses {
namespace {

using ExpParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LinParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

constexpr int kVoices = 4;
// At one tick per 10 samples, 400 steps spread a parameter change over 4000 samples, about 83 ms
// at 48000 Hz.
constexpr int kRampSteps = 400;
constexpr int kControlPeriod = 10;
constexpr float kQuarterPi = 0.7853982f;
constexpr float kShortestTarget = 2.0f;
constexpr float kLongestTarget = 8189.0f;
// The voices' delays as multiples of the base delay, and their sweeps in seconds per unit of
// modulation and depth, alternating in sign.
constexpr float kVoiceDelay[kVoices] = {1.0f, 1.3f, 1.7f, 2.2f};
constexpr float kVoiceSweep[kVoices] = {0.007f, -0.008272727f, 0.012090909f, -0.014636364f};
constexpr float kCvoInputGain = 1.4f;
constexpr float kStereoDry = 0.7f;

enum Member { kMono, kStereo, kCvo, kFlanger };

struct MemberKind {
  Member member;
  const char* type_key;
  int inputs;
  int outputs;
  int report_index;
  float start_delay;  // ms: where the voices sit at creation
};

// create_member indexes this table with the Member value, so the rows must keep the order of the
// enum. The stereo and cvo rows share one type key, so code that has to tell them apart compares
// member.
constexpr MemberKind kKinds[] = {
    {kMono, "zub_chorus", 2, 1, kZubMonoReportIndex, 20.2f},
    {kStereo, "zub_stereo_chorus", 2, 2, kZubStereoReportIndex, 20.2f},
    {kCvo, "zub_stereo_chorus", 3, 2, kZubStereoReportIndex, 20.2f},
    {kFlanger, "zub_flanger", 2, 1, kZubMonoReportIndex, 1.2f}};

// The parameters hold the values last set, the ramps follow them tick by tick, and control_tick
// derives from the ramps what the sample loop reads: base, dry, wet, the spread gains and the
// depth. The last_ fields keep the ramp values those were worked out from.
struct t_zub_chorus : ModuleRecord {
  float sampling_rate;
  const MemberKind* kind;
  ExpParameter delay;
  IntParameter two_four;
  LinParameter feedback;
  LinParameter depth;
  LinParameter spread;
  LinParameter mix;
  SmoothRamp delay_ramp;
  SmoothRamp depth_ramp;
  SmoothRamp mix_ramp;
  SmoothRamp spread_ramp;
  SmoothRamp feedback_ramp;
  float last_delay;
  float last_mix;
  float last_spread;
  float current_depth;
  int two_four_now;
  int two_four_used;
  float lines[2][kSlewedTapRing];
  float base;
  int write;
  t_slewed_tap voices[kVoices];
  float dry;
  float wet;
  float spread_sin;
  float spread_cos;
  int voice_count;
  int last_reported;
  // dirty asks the next block to fetch the parameters, first makes the ramps jump instead of
  // glide, and force makes the next control tick recompute its derived values even if no ramp
  // moved.
  bool dirty;
  bool first;
  bool force;
  int countdown;
};

t_zub_chorus& zub_of(ModuleRecord* record) { return *static_cast<t_zub_chorus*>(record); }

bool is_flanger(const t_zub_chorus& z) { return z.kind->member == kFlanger; }
bool is_stereo(const t_zub_chorus& z) { return z.kind->member == kStereo || z.kind->member == kCvo; }

// Pairs each ramp the member uses with its parameter's held value, so that jumping and retargeting
// in take_changes cover the same set. The lambdas passed in must stay free of captures to convert
// to this function pointer.
void for_each_ramp(t_zub_chorus& z, void (*act)(SmoothRamp&, float)) {
  act(z.delay_ramp, held_value(z.delay));
  act(z.depth_ramp, held_value(z.depth));
  act(z.mix_ramp, held_value(z.mix));
  if (is_stereo(z)) act(z.spread_ramp, held_value(z.spread));
  if (is_flanger(z)) act(z.feedback_ramp, held_value(z.feedback));
}

void take_changes(t_zub_chorus& z) {
  z.two_four_now = static_cast<int>(z.two_four.getValue());
  if (z.first) {
    for_each_ramp(z, [](SmoothRamp& r, float v) {
      r.length = kRampSteps;
      r.jumpTo(v);
    });
    // A zero countdown makes tick_due fire on the next sample, so the derived values catch up with
    // the jumped ramps before a voice is read.
    z.countdown = 0;
  } else {
    for_each_ramp(z, [](SmoothRamp& r, float v) { r.retarget(v); });
  }
  z.dirty = z.first = false;
}

void report_delay(t_zub_chorus& z, float delay) {
  // The flanger reports tenths of a millisecond, so 1.25 ms goes out as 12; the choruses report
  // whole milliseconds. Fractions are cut off, so a gliding delay sends a message only when the
  // whole number changes.
  const int value = static_cast<int>(is_flanger(z) ? 10 * delay : delay);
  if (value == z.last_reported) return;
  z.last_reported = value;
  if (z.observer) z.observer->writeInt(&z, z.kind->report_index, value);
}

void restart_voice(t_zub_chorus& z, t_slewed_tap& v) {
  v.x0 = v.x1 = v.x2 = 0;
  v.r = (z.write - v.p) & kSlewedTapMask;
}

// Moves the ramps one step, then recomputes only what hangs on a value that differs from the last
// tick's. The sines and cosines are thus worked out only while mix or spread moves, or under
// force.
void control_tick(t_zub_chorus& z) {
  z.delay_ramp.advance();
  z.depth_ramp.advance();
  z.mix_ramp.advance();
  z.spread_ramp.advance();
  z.feedback_ramp.advance();
  const bool all = z.force;
  z.force = false;
  const float delay = z.delay_ramp.current;
  if (all || delay != z.last_delay) {
    z.last_delay = delay;
    report_delay(z, delay);
    // Milliseconds to samples, less half a sample: 20.2 ms at 48000 Hz gives 969.1.
    z.base = 0.001f * z.sampling_rate * delay - 0.5f;
  }
  if (!is_flanger(z) && (all || z.two_four_now != z.two_four_used)) {
    z.two_four_used = z.two_four_now;
    z.voice_count = z.two_four_now == 1 ? 4 : 2;
    // With two voices running the sample loop skips the third and fourth while write moves on, so
    // they are set up again from the present write position before they are heard.
    if (z.voice_count == 4) restart_voice(z, z.voices[2]), restart_voice(z, z.voices[3]);
  }
  if (all || z.mix_ramp.current != z.last_mix) {
    z.last_mix = z.mix_ramp.current;
    // An equal-power mix: 0 gives dry 1 and wet 0, 0.5 gives about 0.707 for both, and 1 leaves
    // only the wet signal.
    z.dry = std::cos(z.last_mix * kHalfPiF);
    z.wet = std::sin(z.last_mix * kHalfPiF);
  }
  if (is_stereo(z) && (all || z.spread_ramp.current != z.last_spread)) {
    z.last_spread = z.spread_ramp.current;
    // Spread 0 gives an angle of pi/4, where sine and cosine are equal and both sides carry the
    // same wet sum. Spread 1 gives pi/2, where the left side hears only y1 and the right only y2.
    const float a = (z.last_spread + 1) * kQuarterPi;
    z.spread_sin = std::sin(a);
    z.spread_cos = std::cos(a);
  }
  z.current_depth = z.depth_ramp.current;
}

// True on one sample in ten: a tick sets the countdown to 9 and the next nine calls count it down.
// The count lives in the record, so the tick spacing does not depend on the block size.
bool tick_due(t_zub_chorus& z) {
  if (z.countdown >= 1) {
    --z.countdown;
    return false;
  }
  z.countdown = kControlPeriod - 1;
  return true;
}

float held_target(float t) {
  // The comparisons are arranged so that a NaN fails the first one and yields the shortest target.
  return t > kShortestTarget ? (t < kLongestTarget ? t : kLongestTarget) : kShortestTarget;
}

// The flanger's sweep scales its base delay, while a chorus voice moves by a time of its own
// whatever the base. With base 969.1 at 48000 Hz, depth 1 and m 0.5, the second voice aims at
// 1259.8 - 198.5 = 1061.3 samples.
float voice_target(const t_zub_chorus& z, int k, float m) {
  if (is_flanger(z)) return held_target((1 + m * z.current_depth) * z.base);
  return held_target(kVoiceDelay[k] * z.base + kVoiceSweep[k] * z.sampling_rate * m * z.current_depth);
}

// Voices 1 and 3 read the left line, 2 and 4 the right one (the cvo chorus's lines; the other
// members have one).
float voice(t_zub_chorus& z, int k, float m) {
  const float* line = z.lines[z.kind->member == kCvo ? k % 2 : 0];
  const bool within = is_flanger(z) && slewed_tap_holds_within(z.feedback_ramp.current);
  return slewed_tap_read(z.voices[k], line, voice_target(z, k, m), within);
}

void stereo_out(const t_zub_chorus& z, float y1, float y2, float dry_l, float dry_r, float& l, float& r) {
  // y1 and y2 each sum two voices when four are running, so each voice then gets the smaller share
  // of 0.4.
  const float share = (z.voice_count == 4 ? 0.4f : 0.5f) * z.wet;
  l = share * (z.spread_sin * y1 + z.spread_cos * y2) + kStereoDry * z.dry * dry_l;
  r = share * (z.spread_cos * y1 + z.spread_sin * y2) + kStereoDry * z.dry * dry_r;
}

void process_zub(ModuleRecord* record, int frames) {
  const DenormalGuard guard;  // the flanger's fed-back line rings down through the denormal range
  t_zub_chorus& z = zub_of(record);
  if (z.dirty) take_changes(z);
  const bool cvo = z.kind->member == kCvo;
  const float* in_l = module_input_buffer(record, 1);
  const float* in_r = cvo ? module_input_buffer(record, 2) : in_l;
  const float* mod = module_input_buffer(record, cvo ? 3 : 2);
  float* out_l = module_output_buffer(record, 1);
  float* out_r = z.kind->outputs == 2 ? module_output_buffer(record, 2) : nullptr;
  for (int n = 0; n < frames; ++n) {
    if (tick_due(z)) control_tick(z);
    const float gain = cvo ? kCvoInputGain : 1.0f;
    // The input must be in the line before the voices read it. The cvo gain touches only the
    // lines, and the dry path below takes the input as it came.
    z.lines[0][z.write] = gain * in_l[n];
    if (cvo) z.lines[1][z.write] = gain * in_r[n];
    const float m = mod[n];
    if (is_flanger(z)) {
      const float y = voice(z, 0, m);
      out_l[n] = z.wet * y + z.dry * in_l[n];
      // The slot is written a second time once y is known, because the fed-back sample depends on
      // the read just made.
      z.lines[0][z.write] = in_l[n] + z.feedback_ramp.current * y;
    } else {
      // Voices that are not running stay zero, so the output sums can name all four.
      float y[kVoices] = {};
      for (int k = 0; k < z.voice_count; ++k) y[k] = voice(z, k, m);
      if (out_r) stereo_out(z, y[0] + y[2], y[1] + y[3], in_l[n], in_r[n], out_l[n], out_r[n]);
      else out_l[n] = z.dry * in_l[n] + z.wet * 0.5f * (y[0] + y[1] + y[2] + y[3]);
    }
    z.write = (z.write + 1) & kSlewedTapMask;
  }
}

// Only leaves a mark; process_zub fetches the values at the start of its next block. A loaded
// parameter makes the ramps jump, so a restored state does not glide in from the old one.
void zub_changed(ModuleRecord* record, int, int reason) {
  t_zub_chorus& z = zub_of(record);
  z.dirty = true;
  if (reason == kParameterLoaded) z.first = true;
}

void reset_zub(ModuleRecord* record) {
  t_zub_chorus& z = zub_of(record);
  std::memset(z.lines, 0, sizeof z.lines);
  for (t_slewed_tap& v : z.voices) v.x0 = v.x1 = v.x2 = 0;
  z.dirty = z.first = true;
}

void add_parameters(t_zub_chorus& z) {
  using parameter_unit::Number;
  if (is_flanger(z)) {
    z.delay.init(kZubDelayId, 0.2f, 5.0f, 1.0f, "delay", Number);
    z.feedback.init(kZubFeedbackId, 0.0f, 0.95f, 0.0f, "feedback", Number);
  } else {
    z.delay.init(kZubDelayId, 7.0f, 30.0f, 10.0f, "delay", Number);
    z.two_four.init(kZubTwoFourId, 0.0f, 1.0f, 0.0f, "two_four", Number);
  }
  z.depth.init(kZubDepthId, 0.0f, 1.0f, 0.0f, "depth", Number);
  z.spread.init(kZubSpreadId, 0.0f, 1.0f, 0.0f, "spread", Number);
  // The stereo members have spread at id 4, which moves their mix to id 5.
  z.mix.init(is_stereo(z) ? kZubStereoMixId : kZubMixId, 0.0f, 1.0f, 0.0f, "mix", Number);
  module_add_parameter(&z, &z.delay, 0);
  // The two arms point to different parameter types, so one is cast to the common base to give the
  // conditional a single type.
  module_add_parameter(&z, is_flanger(z) ? static_cast<Parameter*>(&z.feedback) : &z.two_four, 0);
  module_add_parameter(&z, &z.depth, 0);
  if (is_stereo(z)) module_add_parameter(&z, &z.spread, 0);
  module_add_parameter(&z, &z.mix, 0);
}

ModuleRecord* create_member(const char* creation_text, Member member) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  const MemberKind& kind = kKinds[member];
  t_zub_chorus* z = create_module_record<t_zub_chorus>(kind.inputs, kind.outputs);
  if (!z) return nullptr;
  z->kind = &kind;
  z->sampling_rate = head.rate;
  z->tick = tick_nothing;
  z->process = process_zub;
  z->reset = reset_zub;
  z->parameter_changed = zub_changed;
  module_set_names(z, kind.type_key, head.name);
  add_parameters(*z);
  z->last_delay = kind.start_delay;
  z->base = 0.001f * head.rate * kind.start_delay - 0.5f;
  // The flanger starts at the slot of its base delay's whole part, 57 for 1.2 ms at 48000 Hz; the
  // others start on the last slot. The voices are set up from this position, so it has to be fixed
  // first.
  z->write = member == kFlanger ? static_cast<int>(z->base) : kSlewedTapRing - 1;
  for (t_slewed_tap& v : z->voices) slewed_tap_init(v, z->base, z->write);
  z->dirty = z->first = z->force = true;
  return z;
}

}  // namespace
}  // namespace choruses

ModuleRecord* create_zub_chorus(const char* text) {
  return choruses::create_member(text, choruses::kMono);
}

ModuleRecord* create_zub_stereo_chorus(const char* text) {
  return choruses::create_member(text, choruses::kStereo);
}

ModuleRecord* create_zub_cvo_chorus(const char* text) {
  return choruses::create_member(text, choruses::kCvo);
}

ModuleRecord* create_zub_flanger(const char* text) {
  return choruses::create_member(text, choruses::kFlanger);
}
