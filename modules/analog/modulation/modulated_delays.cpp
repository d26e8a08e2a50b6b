// The flanger and the stereo chorus are built from one swept channel: a ring, its base delay (set
// on a cubic MIDI law, 4096 samples at 127 whatever the rate) and a slewed tap that follows the
// modulated target; the pitch shifter crossfades two jumping taps one period of the input's
// pitch apart, like a tape passing two playback heads.
#include "modules/analog/modulation/modulated_delays.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <ostream>
#include <string>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/denormal_guard.h"
#include "dsp/fast_exp2.h"
#include "dsp/loop_gain.h"
#include "dsp/slewed_tap.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "platform/numbers.h"

namespace modulated_delays {
namespace {

constexpr float kLongestBaseDelay = 4096.0f;
// Every MIDI step of the feedback passes; beyond it a line would ring without end.
constexpr float kFeedbackLimit = kHighestLoopGain;
// Each width is the longest name the module saves plus three: sample_fdelay has 13 characters,
// sample_fdelay_l 15 and modulation1 11.
constexpr size_t kFlangerWidth = 16;
constexpr size_t kChorusWidth = 18;
constexpr size_t kShifterWidth = 14;

// ---- the swept channel ----

struct t_swept_channel {
  float line[kSlewedTapRing];
  float delay;          // s: the state text and the millisecond readout
  float sample_fdelay;  // the tap's base delay in samples
  t_slewed_tap tap;
  float feedback;
};

float held_base_delay(float samples) {
  return std::clamp(samples, 0.0f, static_cast<float>(kSlewedTapRing - 2));
}

void channel_init(t_swept_channel& c, float seconds, float rate, float feedback) {
  c.delay = seconds;
  // The default 0.0038 s at 48000 Hz gives 182.4 - 0.5 = 181.9 samples. A delay under half a
  // sample is held at 0, and a long one two samples short of the ring.
  c.sample_fdelay = held_base_delay(seconds * rate - 0.5f);
  c.feedback = std::clamp(feedback, -kFeedbackLimit, kFeedbackLimit);
}

void channel_delay_from_midi(t_swept_channel& c, float v, float rate) {
  const float x = std::clamp(v, 0.0f, 127.0f) / 127;
  c.sample_fdelay = kLongestBaseDelay * x * x * x;
  c.delay = (c.sample_fdelay + 0.5f) / rate;
}

void channel_delay_loaded(t_swept_channel& c, float seconds, float rate) {
  c.delay = seconds;
  c.sample_fdelay = held_base_delay(seconds * rate - 0.5f);
}

// The saved delay in samples follows the one in seconds: taken as written, it brings back the
// delay a MIDI value set, which working it out again from the seconds would move.
void channel_samples_loaded(t_swept_channel& c, float samples) {
  c.sample_fdelay = held_base_delay(samples);
}

// Inverts the cubic law and rounds by adding a half before the cut: 524.2 samples come back as 64.
// A loaded delay above 4096 samples would answer more than 127, so the getters pass the result
// through midi_limited.
int midi_of_delay(const t_swept_channel& c) {
  return int_toward_zero(127 * std::cbrt(c.sample_fdelay / kLongestBaseDelay) + 0.5f);
}
// Whole milliseconds, cut rather than rounded: 524.2 samples at 48000 Hz are 10.9 ms and read 10.
int delay_readout(const t_swept_channel& c) { return int_toward_zero(1000.0 * c.delay); }

// Dividing by 128 keeps 127 below unity, at about 0.992; 64 gives exactly 0.5. Negative values
// pass too and turn the sign of the fed-back signal.
float feedback_of_midi(float v) {
  return std::clamp(v / 128, -kFeedbackLimit, kFeedbackLimit);
}
int midi_of_feedback(float f) { return int_toward_zero(128 * f + 0.5f); }
// The cube keeps the sign and makes small amounts finer: 64 gives 0.5 cubed, 0.125, and 127 about
// 0.977.
float modulation_of_midi(float v) {
  const float x = std::clamp(v, -127.0f, 127.0f) / 128;
  return x * x * x;
}
int midi_of_modulation(float m) { return int_toward_zero(128 * std::cbrt(m) + 0.5f); }
// Divided by 127, not 128, so that the top step reaches a depth of exactly 1 and the dry signal
// vanishes.
float depth_of_midi(float v) { return std::clamp(v / 127, 0.0f, 1.0f); }
int modulated_delays_midi_of_depth(float d) { return int_toward_zero(127 * d + 0.5f); }

// Writes the input, reads the tap at the swept target; the caller adds the feedback, and says
// whether its loop gain asks the slewing reads to be held within their samples.
float channel_read(t_swept_channel& c, int w, float input, float sweep, bool within) {
  c.line[w] = input;
  // The sweep is a proportion of the base delay: 524.2 samples with a sweep of 0.125 aim at 589.7.
  // A base of 0 therefore does not move, whatever the modulation.
  return slewed_tap_read(c.tap, c.line, slewed_tap_held_target(c.sample_fdelay * (1 + sweep)),
                         within);
}

// A loaded number, or nothing for a word that is no finite number.
template <class Set>
void with_number(const std::string& text, Set&& set) {
  float x = 0;
  if (number_parse_finite(text.c_str(), x)) set(x);
}

// The value a message carries (kinds 1 and 2), or false.
bool message_value(t_parameter_message* message, float& v) { return message_number(message, v); }

// ---- flanger ----

struct t_flanger : ModuleRecord {
  float sampling_rate;
  t_swept_channel channel;
  int write;
  float modulation;
  float depth;
};

t_flanger& flanger_of(ModuleRecord* record) { return *static_cast<t_flanger*>(record); }

void process_flanger(ModuleRecord* record, int frames) {
  const DenormalGuard guard;  // a fed-back line rings down through the denormal range
  t_flanger& s = flanger_of(record);
  const float* in = module_input_buffer(record, 1);
  const float* mod = module_input_buffer(record, 2);
  float* out = module_output_buffer(record, 1);
  t_swept_channel& c = s.channel;
  // The feedback does not change inside the sample loop, so one test serves the whole block.
  const bool within = slewed_tap_holds_within(c.feedback);
  for (int n = 0; n < frames; ++n) {
    const float y = channel_read(c, s.write, in[n], s.modulation * mod[n], within);
    // A linear crossfade. At depth 0 the output is the plain input, yet the line is still written
    // and read, so raising the depth brings in a line that is already filled.
    out[n] = s.depth * y + (1 - s.depth) * in[n];
    // Adds to the input channel_read has just stored in this slot, so it must follow the read and
    // come before write moves on.
    c.line[s.write] += c.feedback * y;
    s.write = (s.write + 1) & kSlewedTapMask;
  }
}

// The current value of a parameter as its setter would take it, used both to answer a get and to
// recognise a repeated set. Every id without a case falls to the millisecond readout, so callers
// check the id first.
int flanger_answer(const t_flanger& s, int id) {
  switch (id) {
    case kFlangerDelayId: return midi_of_delay(s.channel);
    case kFlangerFeedbackId: return midi_of_feedback(s.channel.feedback);
    case kFlangerModulationId: return midi_of_modulation(s.modulation);
    case kFlangerDepthId: return modulated_delays_midi_of_depth(s.depth);
    default: return delay_readout(s.channel);
  }
}

int set_flanger(ModuleRecord* record, t_parameter_message* message) {
  t_flanger& s = flanger_of(record);
  float v = 0;
  const int id = message->parameter_id;
  if (!message_value(message, v) || id < kFlangerDelayId || id > kFlangerDepthId) return 0;
  // Guards values that lie between MIDI steps. A delay of 181.9 samples answers 45, and setting 45
  // afresh would move it to 182.2; a message recognised as a repeat leaves it alone.
  if (message_repeats_step(v, flanger_answer(s, id))) return 0;
  if (id == kFlangerDelayId) {
    channel_delay_from_midi(s.channel, v, s.sampling_rate);
    // The readout depends on the delay, so a change of one has to announce the other.
    module_report_read_back(record, kFlangerDelayReadoutId);
  }
  if (id == kFlangerFeedbackId) s.channel.feedback = feedback_of_midi(v);
  if (id == kFlangerModulationId) s.modulation = modulation_of_midi(v);
  if (id == kFlangerDepthId) s.depth = depth_of_midi(v);
  return 0;
}

int get_flanger(ModuleRecord* record, int id, t_parameter_message* message) {
  if (id < kFlangerDelayId || id > kFlangerDelayReadoutId) return 1;
  const int value = flanger_answer(flanger_of(record), id);
  // The readout is in milliseconds and may pass 127, so it alone skips the MIDI limit.
  message_fill_midi_int(record, id, id == kFlangerDelayReadoutId ? value : midi_limited(value), message);
  return 0;
}

int save_flanger(ModuleRecord* record, std::ostream& stream, const char* indent) {
  const t_flanger& s = flanger_of(record);
  const auto line = [&](const char* name, const std::string& value) {
    state_write_line(stream, indent, name, value, kFlangerWidth);
  };
  // delay has to be written before sample_fdelay: loading the first also sets the sample count,
  // and the second then replaces it with the saved one.
  line("delay", number_text(s.channel.delay));
  line("sample_fdelay", number_text(s.channel.sample_fdelay));
  // Written for the reader of the state only; the loader has no branch for this name and passes
  // over it.
  line("sample_idelay", std::to_string(s.channel.tap.p));
  line("feedback", number_text(s.channel.feedback));
  line("modulation", number_text(s.modulation));
  line("depth", number_text(s.depth));
  return 0;
}

int load_flanger(ModuleRecord* record, std::istream& stream) {
  t_flanger& s = flanger_of(record);
  const int read = state_read_pairs(stream, [&s](const std::string& name, const std::string& text) {
    // A word that is no finite number leaves its field as it was, and so does a name that matches
    // none of these.
    with_number(text, [&](float x) {
      if (name == "delay") channel_delay_loaded(s.channel, x, s.sampling_rate);
      if (name == "sample_fdelay") channel_samples_loaded(s.channel, x);
      if (name == "feedback")
        s.channel.feedback =
            std::clamp(x, -kFeedbackLimit, kFeedbackLimit);
      if (name == "modulation") s.modulation = x;
      if (name == "depth") s.depth = std::clamp(x, 0.0f, 1.0f);
    });
  });
  // A load can change any of the values, so each is announced once all pairs are in.
  for (int id = kFlangerDelayId; id <= kFlangerDelayReadoutId; ++id) module_report_read_back(record, id);
  return read;
}

// ---- stereo chorus ----

struct t_stereo_chorus : ModuleRecord {
  float sampling_rate;
  t_swept_channel left;
  t_swept_channel right;
  int write;
  float feedback_c;
  float modulation;
  float depth;
  int inv;
};

t_stereo_chorus& chorus_of(ModuleRecord* record) { return *static_cast<t_stereo_chorus*>(record); }

void process_stereo_chorus(ModuleRecord* record, int frames) {
  const DenormalGuard guard;
  t_stereo_chorus& s = chorus_of(record);
  const float* in_l = module_input_buffer(record, 1);
  const float* in_r = module_input_buffer(record, 2);
  const float* mod = module_input_buffer(record, 3);
  float* out_l = module_output_buffer(record, 1);
  float* out_r = module_output_buffer(record, 2);
  // Each line takes back its own and the cross feedback: together they keep within the loop bound.
  const float own = std::max(std::fabs(s.left.feedback), std::fabs(s.right.feedback));
  // One factor scales all three gains, which keeps their proportions. It is taken from the worse
  // side: own gains of 0.5 and -0.25 with a cross gain of 0.75 pass in 1.25. The stored feedbacks
  // stay as set, so answers and saved state do not show the scaling.
  const float loop = loop_gain_scale(own + std::fabs(s.feedback_c));
  const float own_l = loop * s.left.feedback;
  const float own_r = loop * s.right.feedback;
  const float cross = loop * s.feedback_c;
  // Each line is judged by the sum of what it takes back itself, so one side may need its reads
  // held while the other does not.
  const bool within_l = slewed_tap_holds_within(std::fabs(own_l) + std::fabs(cross));
  const bool within_r = slewed_tap_holds_within(std::fabs(own_r) + std::fabs(cross));
  for (int n = 0; n < frames; ++n) {
    const float sweep = s.modulation * mod[n];
    const float yl = channel_read(s.left, s.write, in_l[n], sweep, within_l);
    const float yr = channel_read(s.right, s.write, in_r[n], s.inv ? -sweep : sweep, within_r);
    out_l[n] = s.depth * yl + (1 - s.depth) * in_l[n];
    out_r[n] = s.depth * yr + (1 - s.depth) * in_r[n];
    // Both taps are read before either line takes feedback, since each line needs both outputs.
    // The references point at the slots that already hold this sample's input.
    float& wl = s.left.line[s.write];
    float& wr = s.right.line[s.write];
    wl += own_l * yl + cross * yr;
    wr += cross * yl + own_r * yr;
    s.write = (s.write + 1) & kSlewedTapMask;
  }
}

int chorus_answer(const t_stereo_chorus& s, int id) {
  switch (id) {
    case kChorusLeftDelayId: return midi_of_delay(s.left);
    case kChorusRightDelayId: return midi_of_delay(s.right);
    case kChorusLeftFeedbackId: return midi_of_feedback(s.left.feedback);
    case kChorusRightFeedbackId: return midi_of_feedback(s.right.feedback);
    case kChorusCrossFeedbackId: return midi_of_feedback(s.feedback_c);
    case kChorusModulationId: return midi_of_modulation(s.modulation);
    case kChorusDepthId: return modulated_delays_midi_of_depth(s.depth);
    case kChorusLeftReadoutId: return delay_readout(s.left);
    case kChorusRightReadoutId: return delay_readout(s.right);
    default: return s.inv;
  }
}

// Expects an id that set_stereo_chorus has let through; one without a case changes nothing. Moving
// a delay also announces that side's readout.
void set_chorus_value(t_stereo_chorus& s, int id, float v) {
  switch (id) {
    case kChorusLeftDelayId:
      channel_delay_from_midi(s.left, v, s.sampling_rate);
      module_report_read_back(&s, kChorusLeftReadoutId);
      break;
    case kChorusRightDelayId:
      channel_delay_from_midi(s.right, v, s.sampling_rate);
      module_report_read_back(&s, kChorusRightReadoutId);
      break;
    case kChorusLeftFeedbackId: s.left.feedback = feedback_of_midi(v); break;
    case kChorusRightFeedbackId: s.right.feedback = feedback_of_midi(v); break;
    case kChorusCrossFeedbackId: s.feedback_c = feedback_of_midi(v); break;
    case kChorusModulationId: s.modulation = modulation_of_midi(v); break;
    case kChorusDepthId: s.depth = depth_of_midi(v); break;
    case kChorusInvertId: s.inv = v != 0; break;
    default: break;
  }
}

int set_stereo_chorus(ModuleRecord* record, t_parameter_message* message) {
  t_stereo_chorus& s = chorus_of(record);
  float v = 0;
  const int id = message->parameter_id;
  if (!message_value(message, v) || id < kChorusLeftDelayId || id > kChorusInvertId) return 0;
  // The readouts lie inside the id range just tested but are derived from the delays, so setting
  // them is ignored.
  if (id == kChorusLeftReadoutId || id == kChorusRightReadoutId) return 0;
  if (message_repeats_step(v, chorus_answer(s, id))) return 0;
  set_chorus_value(s, id, v);
  return 0;
}

int get_stereo_chorus(ModuleRecord* record, int id, t_parameter_message* message) {
  if (id < kChorusLeftDelayId || id > kChorusInvertId) return 1;
  const int value = chorus_answer(chorus_of(record), id);
  const bool readout = id == kChorusLeftReadoutId || id == kChorusRightReadoutId;
  message_fill_midi_int(record, id, readout ? value : midi_limited(value), message);
  return 0;
}

int save_stereo_chorus(ModuleRecord* record, std::ostream& stream, const char* indent) {
  const t_stereo_chorus& s = chorus_of(record);
  const auto line = [&](const char* name, const std::string& value) {
    state_write_line(stream, indent, name, value, kChorusWidth);
  };
  line("delay_l", number_text(s.left.delay));
  line("delay_r", number_text(s.right.delay));
  line("sample_fdelay_l", number_text(s.left.sample_fdelay));
  line("sample_fdelay_r", number_text(s.right.sample_fdelay));
  line("sample_idelay_l", std::to_string(s.left.tap.p));
  line("sample_idelay_r", std::to_string(s.right.tap.p));
  line("feedback_l", number_text(s.left.feedback));
  line("feedback_r", number_text(s.right.feedback));
  line("feedback_c", number_text(s.feedback_c));
  line("modulation", number_text(s.modulation));
  line("depth", number_text(s.depth));
  line("inv", std::to_string(s.inv));
  return 0;
}

void load_chorus_pair(t_stereo_chorus& s, const std::string& name, float x) {
  // Held to the same limit as a MIDI value, since a saved text can carry any number.
  const auto feedback = [x] {
    return std::clamp(x, -kFeedbackLimit, kFeedbackLimit);
  };
  if (name == "delay_l") channel_delay_loaded(s.left, x, s.sampling_rate);
  else if (name == "delay_r") channel_delay_loaded(s.right, x, s.sampling_rate);
  else if (name == "sample_fdelay_l") channel_samples_loaded(s.left, x);
  else if (name == "sample_fdelay_r") channel_samples_loaded(s.right, x);
  else if (name == "feedback_l") s.left.feedback = feedback();
  else if (name == "feedback_r") s.right.feedback = feedback();
  else if (name == "feedback_c") s.feedback_c = feedback();
  else if (name == "modulation") s.modulation = x;
  else if (name == "depth") s.depth = std::clamp(x, 0.0f, 1.0f);
  else if (name == "inv") s.inv = int_toward_zero(x) != 0;
}

int load_stereo_chorus(ModuleRecord* record, std::istream& stream) {
  t_stereo_chorus& s = chorus_of(record);
  const int read = state_read_pairs(stream, [&s](const std::string& name, const std::string& text) {
    with_number(text, [&](float x) { load_chorus_pair(s, name, x); });
  });
  for (const int id : {1, 2, 3, 5, 4, 6, 7, 8, 9, 10}) module_report_read_back(record, id);
  return read;
}

// ---- pitch shifter ----

// Shifts (with the modulation inputs) are held to eight octaves each way: the ratio stays a
// float, and the offset moves at most 255 samples a sample.
constexpr float kShiftLimit = 8.0f;
constexpr int kLowestRange = -2;
constexpr int kHighestRange = 2;
// Octaves of shift over the MIDI range: 0 gives -2.39, 64 gives almost exactly 0, and 127 gives
// about 3.26. The limits below are this law's two ends.
constexpr float coarse_of_midi(float v) { return (0.00011326262f * v + 0.030055411f) * v - 2.3874702f; }
constexpr float kLowestCoarse = coarse_of_midi(0);
constexpr float kHighestCoarse = coarse_of_midi(127);
// The period is held to the ring (a pitch estimate far below any note reads the oldest samples)
// and to at least a sample (far above any, the crossfade would divide by nearly nothing).
constexpr float kLongestPeriod = static_cast<float>(kSlewedTapRing - 3);
constexpr float kFineLimit = 0.25f;

// shift caches coarse + fine + range, and process_shifter reads only that sum. f is the nearer
// tap's distance behind the write position in samples, kept between one period and zero as it
// drifts.
struct t_shifter : ModuleRecord {
  float sampling_rate;
  float line[kSlewedTapRing];
  float coarse;
  float fine;
  int range;
  float shift;
  float modulation1;
  float modulation2;
  float f;
  int write;
};

t_shifter& shifter_of(ModuleRecord* record) { return *static_cast<t_shifter*>(record); }

// The farther tap lies at f + e, up to two periods back, which can pass the ring even though the
// period itself fits.
float held_offset(float x) { return std::clamp(x, 0.0f, static_cast<float>(kSlewedTapRing - 3)); }

void process_shifter(ModuleRecord* record, int frames) {
  t_shifter& s = shifter_of(record);
  const float* in = module_input_buffer(record, 1);
  const float* pitch = module_input_buffer(record, 2);
  const float* mod1 = module_input_buffer(record, 3);
  const float* mod2 = module_input_buffer(record, 4);
  float* out = module_output_buffer(record, 1);
  for (int n = 0; n < frames; ++n) {
    s.line[s.write] = in[n];
    const float octaves = s.shift + s.modulation1 * mod1[n] + s.modulation2 * mod2[n];
    const float u = fast_exp2(std::clamp(octaves, -kShiftLimit, kShiftLimit));
    // The pitch input is in octaves, so the period halves for each unit it rises. A 240 Hz note at
    // 48000 Hz has a period of 200 samples.
    const float period = s.sampling_rate / fast_exp2(kMiddleCTwoPlacesOctavesRoundedF + pitch[n]);
    const float e = std::clamp(period, 1.0f, kLongestPeriod);
    // The write position gains one sample per step and the tap should gain u, so the distance
    // changes by 1 - u: an octave up closes it by one sample per step, an octave down opens it by
    // half a sample.
    s.f += 1 - u;
    // Jumping by one whole period lands on the same point of the wave. With e 200 and an octave
    // up, f goes from 0.5 to -0.5 and on to 199.5.
    if (s.f < 0) s.f += e;
    else if (s.f > e) s.f -= e;
    // A period that shrank past the offset, or a shift of more than a period a sample, leaves it
    // outside one jump: wrapped into the period, the weight f / e stays a crossfade.
    if (!(s.f >= 0 && s.f <= e)) s.f = e * phase_wrap(s.f / e);
    const float a = slewed_tap_at(s.line, s.write, held_offset(s.f));
    const float b = slewed_tap_at(s.line, s.write, held_offset(s.f + e));
    // The weights hide the jump. At f 0.5 nearly all the sound comes from b at 200.5 samples; one
    // step later f is 199.5 and nearly all of it comes from a at 199.5, so the sounding distance
    // has moved by just one sample.
    const float w = s.f / e;
    out[n] = b * (1 - w) + a * w;
    s.write = (s.write + 1) & kSlewedTapMask;
  }
}

// Must run after any change of coarse, fine or range, or the sound keeps the old shift.
void update_shift(t_shifter& s) { s.shift = s.coarse + s.fine + static_cast<float>(s.range); }

// Solves the quadratic of coarse_of_midi for v, with 4a, b squared and 1/(2a) worked out
// beforehand. Coarse 0 gives a root of about 0.04455 and so 64. Keeping coarse within the law's
// ends keeps the root's argument positive and the answer within 0 to 127.
int midi_of_coarse(float coarse) {
  const double root = std::sqrt(0.0004530504811555147 * (coarse + 2.3874701367187505) +
                                0.0009033277165144682);
  return int_toward_zero(4414.519094867658 * (root - 0.030055411159992218) + 0.5);
}

int shifter_answer(const t_shifter& s, int id) {
  switch (id) {
    case kShifterCoarseId: return midi_of_coarse(s.coarse);
    case kShifterFineId: return midi_of_power_fine(s.fine);
    // Maps -2 .. 2 onto 0 .. 4: a range of 0 gives 2.5, cut to 2.
    case kShifterRangeId: return int_toward_zero(s.range + 2.5);
    case kShifterModulation1Id: return int_toward_zero(64 * s.modulation1 + 0.5f);
    case kShifterModulation2Id: return int_toward_zero(64 * s.modulation2 + 0.5f);
    // The shift shown as a frequency in Hz: where the reference note of the constant lands once
    // shifted.
    default: return int_toward_zero(std::exp2(s.shift + kMiddleCTwoPlacesOctavesRoundedF));
  }
}

bool shifter_id(int id) {
  // Id 4 falls inside the span but belongs to no parameter. The frequency can be read but not set,
  // which set_shifter checks on its own.
  return (id >= kShifterCoarseId && id <= kShifterModulation2Id && id != 4) ||
         id == kShifterFrequencyId;
}

int set_shifter(ModuleRecord* record, t_parameter_message* message) {
  t_shifter& s = shifter_of(record);
  float v = 0;
  const int id = message->parameter_id;
  if (!message_value(message, v) || !shifter_id(id) || id == kShifterFrequencyId) return 0;
  if (message_repeats_step(v, shifter_answer(s, id))) return 0;
  const float m = std::clamp(v, 0.0f, 127.0f);
  if (id == kShifterCoarseId) s.coarse = coarse_of_midi(m);
  if (id == kShifterFineId) s.fine = power_fine_of_midi(m);
  // The inverse of the answer above: 3 gives one octave up, and anything from 4 on gives two.
  if (id == kShifterRangeId) s.range = std::clamp(int_toward_zero(v - 2), kLowestRange, kHighestRange);
  // In octaves per unit of the input: 64 gives one octave, 127 just under two.
  if (id == kShifterModulation1Id) s.modulation1 = m / 64;
  if (id == kShifterModulation2Id) s.modulation2 = m / 64;
  // Only the coarse, fine and range ids alter the shift; the modulation amounts are applied sample
  // by sample.
  if (id <= kShifterRangeId) {
    update_shift(s);
    module_report_read_back(record, kShifterFrequencyId);
  }
  return 0;
}

int get_shifter(ModuleRecord* record, int id, t_parameter_message* message) {
  if (!shifter_id(id)) return 1;
  const int value = shifter_answer(shifter_of(record), id);
  message_fill_midi_int(record, id, id == kShifterFrequencyId ? value : midi_limited(value), message);
  return 0;
}

int save_shifter(ModuleRecord* record, std::ostream& stream, const char* indent) {
  const t_shifter& s = shifter_of(record);
  const auto line = [&](const char* name, const std::string& value) {
    state_write_line(stream, indent, name, value, kShifterWidth);
  };
  line("coarse", number_text(s.coarse));
  line("fine", number_text(s.fine));
  line("range", std::to_string(s.range));
  line("modulation1", number_text(s.modulation1));
  line("modulation2", number_text(s.modulation2));
  return 0;
}

void load_shifter_pair(t_shifter& s, const std::string& name, float x) {
  // Each value is held to a range of its own; for coarse these are the ends of the MIDI law, which
  // midi_of_coarse relies on.
  if (name == "coarse") s.coarse = std::clamp(x, kLowestCoarse, kHighestCoarse);
  else if (name == "fine") s.fine = std::clamp(x, -kFineLimit, kFineLimit);
  else if (name == "range") s.range = std::clamp(int_toward_zero(x), kLowestRange, kHighestRange);
  else if (name == "modulation1") s.modulation1 = std::clamp(x, -kShiftLimit, kShiftLimit);
  else if (name == "modulation2") s.modulation2 = std::clamp(x, -kShiftLimit, kShiftLimit);
}

int load_shifter(ModuleRecord* record, std::istream& stream) {
  t_shifter& s = shifter_of(record);
  const int read = state_read_pairs(stream, [&s](const std::string& name, const std::string& text) {
    with_number(text, [&](float x) { load_shifter_pair(s, name, x); });
  });
  // Done once after all pairs, so their order in the text does not matter, and before the
  // read-backs, because the frequency is computed from the shift.
  update_shift(s);
  for (const int id : {1, 2, 3, 5, 6, 9}) module_report_read_back(record, id);
  return read;
}

// ---- creation ----

template <class Record>
void store_rate(ModuleRecord* record, int rate) {
  // An unsupported rate leaves the old one in place. The cast is sound only for a record created
  // as this type, which make_record ensures by using one Record for both.
  if (creation_rate_supported(rate)) static_cast<Record*>(record)->sampling_rate = static_cast<float>(rate);
}

// The create functions fill this by position in braces, so the fields must keep this order.
struct ModulatedDelaysCallbacks {
  const char* key;
  void (*process)(ModuleRecord*, int);
  int (*set)(ModuleRecord*, t_parameter_message*);
  int (*get)(ModuleRecord*, int, t_parameter_message*);
  int (*save)(ModuleRecord*, std::ostream&, const char*);
  int (*load)(ModuleRecord*, std::istream&);
};

// The record with its rate, names and callbacks; the other slots keep the engine's defaults.
template <class Record>
Record* make_record(const CreationHead& head, int inputs, int outputs,
                    const ModulatedDelaysCallbacks& c) {
  Record* s = create_module_record<Record>(inputs, outputs);
  if (!s) return nullptr;
  s->sampling_rate = head.rate;
  s->tick = tick_nothing;
  s->process = c.process;
  s->set_parameter = c.set;
  s->get_parameter = c.get;
  s->save_state = c.save;
  s->load_state = c.load;
  s->set_sampling_rate = store_rate<Record>;
  module_set_names(s, c.key, head.name);
  return s;
}

// The swept modules' creation fields, with the catalogue's defaults for those left out.
struct SweptFields {
  float delay = 0.0038f;
  float feedback = 0;
  float modulation = 0;
  float depth = 0;
};

bool parse_swept(const char* text, CreationHead& head, SweptFields& fields) {
  // The values start from the defaults, so a field the text leaves out keeps its own. The array
  // order is the order of the fields in the text.
  float values[4] = {fields.delay, fields.feedback, fields.modulation, fields.depth};
  if (!parse_creation_fields(text, head, values, 4)) return false;
  // Only the depth is limited here; channel_init limits the feedback and the delay in samples.
  fields = {values[0], values[1], values[2], std::clamp(values[3], 0.0f, 1.0f)};
  return true;
}

// The channels and the write position they share: the slot the base delay's whole part gives.
int start_channels(std::initializer_list<t_swept_channel*> channels, const SweptFields& fields,
                   float rate) {
  for (t_swept_channel* c : channels) channel_init(*c, fields.delay, rate, fields.feedback);
  // Takes the first channel's delay, so the list must not be empty. All channels have just been
  // given the same delay, so the position suits each: 181.9 samples give slot 181. The taps come
  // last because they need it.
  const int write = static_cast<int>(std::floor((*channels.begin())->sample_fdelay)) & kSlewedTapMask;
  for (t_swept_channel* c : channels) slewed_tap_init(c->tap, c->sample_fdelay, write);
  return write;
}

ModuleRecord* create_flanger(const char* creation_text) {
  CreationHead head;
  SweptFields fields;
  if (!parse_swept(creation_text, head, fields)) return nullptr;
  t_flanger* s = make_record<t_flanger>(head, 2, 1, {"flanger", process_flanger, set_flanger,
                                                     get_flanger, save_flanger, load_flanger});
  if (!s) return nullptr;
  s->write = start_channels({&s->channel}, fields, head.rate);
  s->modulation = fields.modulation;
  s->depth = fields.depth;
  return s;
}

ModuleRecord* create_stereo_chorus(const char* creation_text) {
  CreationHead head;
  SweptFields fields;
  if (!parse_swept(creation_text, head, fields)) return nullptr;
  t_stereo_chorus* s = make_record<t_stereo_chorus>(
      head, 3, 2, {"stereo_chorus", process_stereo_chorus, set_stereo_chorus, get_stereo_chorus,
                   save_stereo_chorus, load_stereo_chorus});
  if (!s) return nullptr;
  s->write = start_channels({&s->left, &s->right}, fields, head.rate);
  s->modulation = fields.modulation;
  s->depth = fields.depth;
  return s;
}

ModuleRecord* create_shifter(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  return make_record<t_shifter>(head, 4, 1, {"shifter", process_shifter, set_shifter, get_shifter,
                                             save_shifter, load_shifter});
}

}  // namespace
}  // namespace modulated_delays

ModuleRecord* create_flanger(const char* creation_text) {
  // The qualifier matters: without it the name would mean this very function, and the call would
  // recurse.
  return modulated_delays::create_flanger(creation_text);
}

ModuleRecord* create_stereo_chorus(const char* creation_text) {
  return modulated_delays::create_stereo_chorus(creation_text);
}

ModuleRecord* create_shifter(const char* creation_text) {
  return modulated_delays::create_shifter(creation_text);
}
