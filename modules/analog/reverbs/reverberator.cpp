// The reverberator's network: four lines of prime lengths (so their echoes never line up), each
// starting with an allpass section and read through a low cut and a one-pole decay filter; the
// damped outputs of the previous sample feed the lines through I - (1/2)J and a rotation, an
// orthogonal matrix, so the loop loses energy only in the decay filters.
#include "modules/analog/reverbs/reverberator.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/delay_line.h"
#include "dsp/denormal_guard.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "parameters/drivers.h"
#include "parameters/parameter_t.h"
#include "parameters/units.h"
#include "platform/numbers.h"

namespace reverberator {
namespace {

using ExpParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LinParameter = Parameter_T<LinearDriver, ParameterFloatValue>;

constexpr int kLine = 65536;
// Wrapping by mask works only while the line length is a power of two.
constexpr int kMask = kLine - 1;
constexpr int kLines = 4;
// The input line holds this many stereo frames.
constexpr int kInputFrames = kLine / 2;
constexpr size_t kNameWidth = 18;
constexpr float kBaseRate = 44100.0f;
// Lengths in frames at the base rate: the first four for the allpass sections, the next two for
// the early taps, the last four for the network lines. `prime_length` brings them down to primes
// after scaling, so 3066 at a scale of 1 ends as 3061.
constexpr int kBaseLengths[10] = {257, 338, 631, 883, 1327, 1867, 2579, 3066, 3647, 4337};
constexpr int kEarlyTap1 = 4;
constexpr int kEarlyTap2 = 5;
constexpr int kFirstNetworkLength = 6;
// Room sizes by quarter of the size control.
constexpr float kSizeRatios[4] = {0.65f, 1.0f, 1.5f, 2.0f};
constexpr float kLeftOutputScale = 0.88f;
constexpr float kWetScale = 0.25f;

// The lines are circular and their pointers advance together, so the distances set by
// `compute_lengths` stay constant while the network runs. `g` is each line's gain per pass, `b`
// and `q` the decay filter made from it, `s` and `previous` the low cut's memory with `e` its
// coefficient, and `o` the filter outputs fed back on the next sample.
struct t_reverberator : ModuleRecord {
  float sampling_rate;
  float input_line[kLine];
  int tap1_length;
  int tap2_length;
  int input_write;
  int tap1;
  int tap2;
  float lines[kLines][kLine];
  int length[kLines];
  int allpass_length[kLines];
  int write[kLines];
  int allpass[kLines];
  int read;
  float g[kLines];
  float b[kLines];
  float q[kLines];
  float s[kLines];
  float previous[kLines];
  float e;
  float o[kLines];
  t_ramp dry;
  t_ramp wet;
  // Set while the ramps are still leading to the dry signal; the network keeps running until they
  // end although `bypass` is already true.
  bool fade_to_bypass;
  ExpParameter decay;
  ExpParameter cutoff;
  ExpParameter low_freq_cutoff;
  LinParameter diffusion;
  LinParameter size;
  LinParameter mix;
  float k;
  bool bypass;
  // What the lines held before the structure changed, still to be zeroed ahead of the pointers
  // that will read it: the input line's early taps, each network line's output and allpass.
  StaleSpan tap1_stale, tap2_stale;
  StaleSpan read_stale[kLines], allpass_stale[kLines];
};

t_reverberator& rv_of(ModuleRecord* record) { return *static_cast<t_reverberator*>(record); }

bool is_prime(int n) {
  if (n < 2) return false;
  for (int d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

// The largest prime not above the scaled length (below 4 the length itself), held to `longest`.
int prime_length(int index, float scale, float rate, int longest) {
  // The limit is applied while the value is still a float, so the cast to int cannot overflow.
  const float scaled = scale * (1.0f / kBaseRate) * rate * static_cast<float>(kBaseLengths[index]);
  int n = static_cast<int>(std::clamp(scaled, 0.0f, static_cast<float>(longest)));
  // From 4 upwards the search downwards always ends, at 3 if not before.
  if (n < 4) return n;
  while (!is_prime(n)) --n;
  return n;
}

// Reads start at 0 and writes one delay length ahead. The input line is interleaved stereo, so its
// distances are doubled: taps of 1327 and 1867 frames put the write at 3734, the first tap at 1080
// and the second at 0.
void compute_lengths(t_reverberator& r) {
  r.tap1_length = prime_length(kEarlyTap1, r.k, r.sampling_rate, kInputFrames - 1);
  r.tap2_length = prime_length(kEarlyTap2, r.k, r.sampling_rate, kInputFrames - 1);
  r.input_write = 2 * r.tap2_length;
  r.tap1 = 2 * (r.tap2_length - r.tap1_length);
  r.tap2 = 0;
  for (int i = 0; i < kLines; ++i) {
    r.length[i] = prime_length(kFirstNetworkLength + i, r.k, r.sampling_rate, kLine - 1);
    // The allpass length ignores the room scale, so in a small room it could exceed its line; the
    // limit keeps the allpass pointer from going below 0.
    r.allpass_length[i] = std::min(prime_length(i, 1.0f, r.sampling_rate, kLine - 1), r.length[i]);
    r.write[i] = r.length[i];
    r.allpass[i] = r.length[i] - r.allpass_length[i];
  }
  r.read = 0;
}

// One decay law for messages and loads: 60 dB over the decay time in a room scaled by K^1.5.
void decay_gains(t_reverberator& r) {
  // A signal loses 60 dB in `scale` samples, whichever line it passes through. For 1 s at 44100
  // and K of 1, a line of 4337 samples gets 10^(-3 * 4337 / 44100), about 0.507.
  const float scale = r.decay.getValue() * r.sampling_rate * std::pow(r.k, 1.5f);
  for (int i = 0; i < kLines; ++i)
    r.g[i] = std::pow(10.0f, -3.0f * static_cast<float>(r.length[i]) / scale);
}

// The cutoff is the share of the decay time left to the highest frequencies. At the base rate the
// gain there is g * p = g^(1/c): with c = 0.25 it is g^4, so the top dies away in a quarter of the
// time. Needs `g` from `decay_gains`.
void damping(t_reverberator& r) {
  const float c = r.cutoff.getValue();
  for (int i = 0; i < kLines; ++i) {
    const float p = std::pow(r.g[i], (1 - c) / c);
    // Below the base rate the pole would move past 0 and, at the lowest rates, out of the unit
    // circle: it stops at 0, the undamped line.
    r.q[i] = std::max(0.0f, 1 - (2 * p / (1 + p)) * (kBaseRate / r.sampling_rate));
    // Scaling by 1 - q gives the filter a gain of exactly `g` at the lowest frequencies, so
    // damping does not alter their decay time.
    r.b[i] = (1 - r.q[i]) * r.g[i];
  }
}

// The coefficient of a first-order high-pass: 50 Hz at 44100 gives about 0.993, and a higher
// cutoff gives a smaller one.
void low_cut(t_reverberator& r) {
  r.e = 1 / (r.low_freq_cutoff.getValue() * 6.2f / r.sampling_rate + 1);
}

void clear_memories(t_reverberator& r) {
  for (int i = 0; i < kLines; ++i) r.s[i] = r.previous[i] = r.o[i] = 0;
}

// From the new positions every pointer reads what the writes ahead of it leave, but for the
// spans between each read and the first write: the early taps read the input line below its
// first write (the later tap reads ahead of the earlier one), each network line's output reads
// up to its allpass, and the allpass up to the line's first write.
void start_stale_spans(t_reverberator& r) {
  r.tap2_stale.start(0, r.tap1);
  r.tap1_stale.start(r.tap1, r.input_write);
  for (int i = 0; i < kLines; ++i) {
    r.read_stale[i].start(r.read, r.allpass[i]);
    r.allpass_stale[i].start(r.allpass[i], r.write[i]);
  }
}

// The stale slots the block's pointers reach, zeroed before it runs.
void clear_ahead_of_block(t_reverberator& r, int frames) {
  // The input line uses two floats per frame, the network lines one. Clearing block by block
  // spares a structure change from wiping whole lines at once.
  r.tap2_stale.clear_ahead(r.input_line, 2 * frames);
  r.tap1_stale.clear_ahead(r.input_line, 2 * frames);
  for (int i = 0; i < kLines; ++i) {
    r.read_stale[i].clear_ahead(r.lines[i], frames);
    r.allpass_stale[i].clear_ahead(r.lines[i], frames);
  }
}

// The order matters: the spans and gains need the new lengths, and the damping needs the new
// gains. The filter memories go too, as they still hold the old room's sound.
void recompute_structure(t_reverberator& r) {
  compute_lengths(r);
  start_stale_spans(r);
  decay_gains(r);
  low_cut(r);
  damping(r);
  clear_memories(r);
}

// A tenth of a second, 4800 samples at 48000, and never fewer than one.
int ramp_samples(const t_reverberator& r) { return std::max(static_cast<int>(0.1f * r.sampling_rate), 1); }

// The mix is an angle from 0 to a quarter turn: 0 is dry alone, and the middle gives a dry gain of
// 0.707 and a wet gain of 0.25 * 0.707, about 0.177. The ramps travel there from where they are.
void mix_targets(t_reverberator& r) {
  r.dry.retargetNanHolds(std::cos(r.mix.getValue()));
  r.wet.retargetNanHolds(kWetScale * std::sin(r.mix.getValue()));
}

// Puts both gains on their values without a ramp, for creation and loading.
void mix_at_once(t_reverberator& r) {
  r.dry = ramp_at(std::cos(r.mix.getValue()), ramp_samples(r));
  r.wet = ramp_at(kWetScale * std::sin(r.mix.getValue()), ramp_samples(r));
}

int quarter(float size) { return size < 0.25f ? 0 : size < 0.5f ? 1 : size < 0.75f ? 2 : 3; }

// Both ends are included, so a size of exactly 0.25 lies in two quarters, unlike in `quarter`,
// which gives it to the upper one.
bool in_quarter(float size, int q) { return size >= 0.25f * q && size <= 0.25f * (q + 1); }

// Rebuilds only when the size enters a quarter it was not in before; a move within one keeps the
// ratio, the lengths and the sounding tail.
void room_size(t_reverberator& r, float old_size) {
  const float now = r.size.getValue();
  for (int q = 0; q < 4; ++q) {
    if (in_quarter(now, q) && !in_quarter(old_size, q)) {
      r.k = kSizeRatios[q];
      recompute_structure(r);
      return;
    }
  }
}

void on_off(t_reverberator& r, int v) {
  if (r.bypass && v != 0) {
    // The lines stood still during the bypass, so the network starts afresh and the old tail is
    // not heard. The ramps begin at the bypass's own gains, dry 1 and wet 0, before heading for
    // the mix, which avoids a jump.
    recompute_structure(r);
    r.dry = ramp_at(1.0f, ramp_samples(r));
    r.wet = ramp_at(0.0f, ramp_samples(r));
    mix_targets(r);
    r.bypass = false;
  } else if (!r.bypass && v == 0) {
    // `bypass` changes at once but the sound does not: `process_reverberator` runs the network
    // until these ramps end.
    r.dry.retargetNanHolds(1.0f);
    r.wet.retargetNanHolds(0.0f);
    r.fade_to_bypass = true;
    r.bypass = true;
  }
}

bool ramps_running(const t_reverberator& r) { return r.dry.remaining > 0 || r.wet.remaining > 0; }

void run_network(t_reverberator& r, const float* in_l, const float* in_r, float* out_l,
                 float* out_r, int frames) {
  const DenormalGuard guard;
  clear_ahead_of_block(r, frames);
  // The diffusion is negative, down to -0.63, and the largest ratio is 2, so d stays within 0.63 *
  // 1.414, about 0.89. The allpass sections need a magnitude below 1 to be stable, so widening
  // either range has to respect that.
  const float d = r.diffusion.getValue() * std::sqrt(r.k);
  const float e = r.e;
  bool active = ramps_running(r);
  float* in = r.input_line;
  float* l0 = r.lines[0];
  float* l1 = r.lines[1];
  float* l2 = r.lines[2];
  float* l3 = r.lines[3];
  for (int n = 0; n < frames; ++n) {
    // Once both ramps are done, the flag spares the remaining frames the test and the fade to
    // bypass is over.
    if (active) {
      if (ramps_running(r)) {
        r.dry.advance();
        r.wet.advance();
      } else {
        active = false;
        r.fade_to_bypass = false;
      }
    }
    // The input is stored before the taps are read, so a tap of length 0 yields the present frame.
    in[r.input_write] = in_l[n];
    in[r.input_write + 1] = in_r[n];
    const float x = in[r.tap1], q = in[r.tap1 + 1];
    const float rr = in[r.tap2], s = in[r.tap2 + 1];
    const float z = in_l[n] + in_r[n];
    // Half the sum of the outputs is taken from each, and line i receives output i + 1, the last
    // line output 0. Outputs of 1, 0, 0, 0 give h = 0.5 and inputs of -0.5, -0.5, -0.5 and 0.5,
    // whose squares again add up to 1.
    const float h = 0.5f * (r.o[0] + r.o[1] + r.o[2] + r.o[3]);
    const float y0 = l0[r.allpass[0]], y1 = l1[r.allpass[1]];
    const float y2 = l2[r.allpass[2]], y3 = l3[r.allpass[3]];
    // Each line gets the sum of both inputs plus one early echo, with the right channel's echoes
    // subtracted. The tiny offset keeps silence from decaying into denormals, and the low cut
    // stops it from building up in the loop.
    const float x0 = kDenormalOffset + r.o[1] + x + z + d * y0 - h;
    const float x1 = kDenormalOffset + r.o[2] + z + d * y1 - q - h;
    const float x2 = kDenormalOffset + r.o[3] + rr + z + d * y2 - h;
    const float x3 = kDenormalOffset + r.o[0] + z + d * y3 - s - h;
    l0[r.write[0]] = x0, l1[r.write[1]] = x1, l2[r.write[2]] = x2, l3[r.write[3]] = x3;
    // The second half of the allpass: the old value less d times the new input replaces the slot.
    // It must use the `y` values read before the line inputs were formed.
    l0[r.allpass[0]] = y0 - d * x0, l1[r.allpass[1]] = y1 - d * x1;
    l2[r.allpass[2]] = y2 - d * x2, l3[r.allpass[3]] = y3 - d * x3;
    // Read after the write-back, because an allpass as long as its line shares its slot with the
    // read pointer.
    const float a[kLines] = {l0[r.read], l1[r.read], l2[r.read], l3[r.read]};
    for (int i = 0; i < kLines; ++i) {
      // The low cut passes changes in the line's output and lets a constant die away; the decay
      // filter then gives the outputs that feed the next sample.
      r.s[i] = e * (r.s[i] + a[i] - r.previous[i]);
      r.previous[i] = a[i];
      r.o[i] = r.b[i] * r.s[i] + r.q[i] * r.o[i];
    }
    const float dry = r.dry.current, wet = r.wet.current;
    // The sides add the four outputs with different signs, which keeps them apart. Left has the
    // first tap in full and the second at 0.2, right the reverse.
    out_l[n] = dry * in_l[n] + wet * kLeftOutputScale * (0.2f * rr + x + r.o[0] + r.o[2] - r.o[3] - r.o[1]);
    out_r[n] = dry * in_r[n] + wet * (0.2f * q + s + r.o[0] + r.o[1] - r.o[3] - r.o[2]);
    for (int i = 0; i < kLines; ++i) {
      r.write[i] = (r.write[i] + 1) & kMask;
      r.allpass[i] = (r.allpass[i] + 1) & kMask;
    }
    r.read = (r.read + 1) & kMask;
    // The input pointers start even and move by two, so a stereo pair is never split at the end of
    // the line.
    r.input_write = (r.input_write + 2) & kMask;
    r.tap1 = (r.tap1 + 2) & kMask;
    r.tap2 = (r.tap2 + 2) & kMask;
  }
}

void process_reverberator(ModuleRecord* record, int frames) {
  t_reverberator& r = rv_of(record);
  const float* in_l = module_input_buffer(record, 1);
  const float* in_r = module_input_buffer(record, 2);
  float* out_l = module_output_buffer(record, 1);
  float* out_r = module_output_buffer(record, 2);
  // The flag is dropped here when the ramps ended with the last block or were jumped by a reset; a
  // bypassed record then copies its input and its network stands still.
  if (!ramps_running(r)) r.fade_to_bypass = false;
  if (r.bypass && !r.fade_to_bypass) {
    std::copy(in_l, in_l + frames, out_l);
    std::copy(in_r, in_r + frames, out_r);
    return;
  }
  run_network(r, in_l, in_r, out_l, out_r, frames);
}

// Loaded and physical values are held to their parameter's range (the diffusion's runs downwards), the room
// to the sizes there are: a decay or a room of 0 would give infinite gains.
void load_within(LinParameter& p, float x) { p.setValue(std::clamp(x, std::min(p.lo, p.hi), std::max(p.lo, p.hi))); }
void load_within(ExpParameter& p, float x) { p.setValue(std::clamp(x, p.lo, p.hi)); }

// Values on the control's scale. High damping runs against the cutoff, so a cutoff at MIDI 127
// answers 0. The default case answers the on switch, the opposite of `bypass`.
int answer(const t_reverberator& r, int id) {
  switch (id) {
    case kReverbSizeId: return quarter(r.size.getValue());
    case kReverbDecayId: return r.decay.getMidiInt();
    case kReverbLowDampId: return r.low_freq_cutoff.getMidiInt();
    case kReverbHighDampId: return 127 - r.cutoff.getMidiInt();
    case kReverbDiffusionId: return r.diffusion.getMidiInt();
    case kReverbMixId: return r.mix.getMidiInt();
    default: return 1 - r.bypass;
  }
}

int set_reverberator(ModuleRecord* record, t_parameter_message* message) {
  t_reverberator& r = rv_of(record);
  // The mix, its one listed parameter, also takes its angle as it stands.
  if (message->kind == kMessagePhysical) {
    if (message->parameter_id == kReverbMixId && std::isfinite(message->value.as_float)) {
      load_within(r.mix, message->value.as_float);
      mix_targets(r);
    }
    return 0;
  }
  float f = 0;
  if (!message_number(message, f)) return 0;
  const int v = message->kind == kMessageMidiInt ? message->value.as_int : int_toward_zero(f);
  switch (message->parameter_id) {
    case kReverbSizeId: {
      // The quarter answered, sent back, leaves a loaded size where it is.
      if (v == answer(r, kReverbSizeId)) break;
      // The old size must be read before it is overwritten, as `room_size` compares the two.
      const float old_size = r.size.getValue();
      // Aims for the middle of the quarter: 0..3 become MIDI 16, 48, 80 and 112. The product is a
      // double, so a huge number cannot overflow an int.
      r.size.setMidiInt(int_toward_zero(32.0 * v + 16));
      room_size(r, old_size);
      break;
    }
    case kReverbDecayId:
      r.decay.setMidiInt(v);
      decay_gains(r);
      // The damping coefficients are built from the decay gains, so they have to follow each
      // change of them.
      damping(r);
      break;
    case kReverbLowDampId:
      r.low_freq_cutoff.setMidiInt(v);
      low_cut(r);
      break;
    case kReverbHighDampId:
      // Limited before the inversion, so the result stays within 0..127.
      r.cutoff.setMidiInt(127 - midi_limited(v));
      damping(r);
      break;
    // Needs no recomputing, as `run_network` reads the diffusion at the start of each block.
    case kReverbDiffusionId: r.diffusion.setMidiInt(v); break;
    case kReverbMixId:
      r.mix.setMidiInt(v);
      mix_targets(r);
      break;
    case kReverbOnId: on_off(r, v); break;
    default: break;
  }
  return 0;
}

// An id outside the range gives 1 and leaves the message untouched.
int get_reverberator(ModuleRecord* record, int id, t_parameter_message* message) {
  if (id < kReverbSizeId || id > kReverbOnId) return 1;
  message_fill_midi_int(record, id, midi_limited(answer(rv_of(record), id)), message);
  return 0;
}

int save_reverberator(ModuleRecord* record, std::ostream& stream, const char* indent) {
  const t_reverberator& r = rv_of(record);
  const auto line = [&](const char* name, const std::string& value) {
    state_write_line(stream, indent, name, value, kNameWidth);
  };
  line("decay", number_text(r.decay.getValue()));
  line("cutoff", number_text(r.cutoff.getValue()));
  line("diffusion", number_text(r.diffusion.getValue()));
  line("size", number_text(r.size.getValue()));
  // The ratio is saved beside the size because a loaded state may hold a pair that the quarters
  // would not produce.
  line("size_ratio", number_text(r.k));
  line("low_freq_cutoff", number_text(r.low_freq_cutoff.getValue()));
  line("mix", number_text(r.mix.getValue()));
  line("bypass", std::to_string(r.bypass));
  return 0;
}


// True means the name is known, even if its text is no finite number; the setting then keeps its
// value.
bool load_pair(t_reverberator& r, bool& bypass_seen, const std::string& name, const std::string& text) {
  float x = 0;
  const bool number = number_parse_finite(text.c_str(), x);
  const auto take = [&](auto& parameter) { if (number) load_within(parameter, x); };
  if (name == "decay") take(r.decay);
  else if (name == "cutoff") take(r.cutoff);
  else if (name == "low_freq_cutoff") take(r.low_freq_cutoff);
  else if (name == "diffusion") take(r.diffusion);
  else if (name == "size") take(r.size);
  else if (name == "size_ratio") { if (number) r.k = std::clamp(x, kSizeRatios[0], kSizeRatios[3]); }
  else if (name == "mix") { take(r.mix); mix_at_once(r); }
  else if (name == "bypass") { if (number) r.bypass = int_toward_zero(x) > 0; bypass_seen = true; }
  else return false;
  return true;
}

int load_reverberator(ModuleRecord* record, std::istream& stream) {
  t_reverberator& r = rv_of(record);
  bool any = false;
  bool bypass_seen = false;
  const int read = state_read_pairs(stream, [&](const std::string& name, const std::string& text) {
    // `load_pair` stands first so that it runs for each pair; after `any` it would be skipped once
    // one name had matched.
    any = load_pair(r, bypass_seen, name, text) || any;
  });
  if (any) {
    // A state that names known settings but no bypass loads as switched on.
    if (!bypass_seen) r.bypass = false;
    // Done once after the last pair, since the pairs may come in any order and the lengths and
    // gains depend on several of them.
    recompute_structure(r);
  }
  for (const int id : {2, 4, 5, 1, 3, 6, 7}) module_report_read_back(record, id);
  return read;
}

// The structure is rebuilt and the gains jump to their targets, so no ramp from before the reset
// is left running.
void reset_reverberator(ModuleRecord* record) {
  t_reverberator& r = rv_of(record);
  recompute_structure(r);
  ramp_jump(r.dry, r.dry.target);
  ramp_jump(r.wet, r.wet.target);
}

// Only stores the rate: lengths, gains and pointers keep to the old one until
// `recompute_structure` runs, as it does in a reset.
void set_reverberator_rate(ModuleRecord* record, int rate) {
  if (creation_rate_supported(rate)) rv_of(record).sampling_rate = static_cast<float>(rate);
}

void send_size(ModuleRecord* record, int v) {
  t_parameter_message message{};
  message.kind = kMessageMidiInt;
  message.parameter_id = kReverbSizeId;
  message.value.as_int = v;
  set_reverberator(record, &message);
}

std::span<float> reverberator_line(ModuleRecord* record, int line) {
  t_reverberator& r = rv_of(record);
  return {line == 0 ? r.input_line : r.lines[std::clamp(line, 1, kLines) - 1], kLine};
}

ModuleRecord* create_reverberator(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_reverberator* r = create_module_record<t_reverberator>(2, 2);
  if (!r) return nullptr;
  r->tick = tick_nothing;
  r->process = process_reverberator;
  r->set_parameter = set_reverberator;
  r->get_parameter = get_reverberator;
  r->save_state = save_reverberator;
  r->load_state = load_reverberator;
  r->set_sampling_rate = set_reverberator_rate;
  r->reset = reset_reverberator;
  module_set_names(r, "reverberator", head.name);
  r->sampling_rate = head.rate;
  r->size.init(kReverbSizeId, 0.0f, 1.0f, 0.33f, "size", parameter_unit::Midi);
  // Ratio and rate have to be set before the lengths, the lengths and decay before the gains, and
  // the gains and cutoff before the damping.
  r->k = 1.0f;
  compute_lengths(*r);
  r->diffusion.init(kReverbDiffusionId, -0.01f, -0.63f, -0.4f, "diffusion", parameter_unit::Midi);
  r->decay.init(kReverbDecayId, 0.4f, 4.2f, 1.0f, "decay", parameter_unit::Midi);
  decay_gains(*r);
  r->cutoff.init(kReverbHighDampId, 0.05f, 0.5f, 0.25f, "cutoff", parameter_unit::Midi);
  r->low_freq_cutoff.init(kReverbLowDampId, 20.0f, 500.0f, 50.0f, "low_freq_cutoff",
                          parameter_unit::Midi);
  low_cut(*r);
  damping(*r);
  r->mix.init(kReverbMixId, 0.0f, kHalfPiF, 0.7853982f, "mix", parameter_unit::MidiPercent);
  mix_at_once(*r);
  // The initial size of 0.33 already answers as quarter 1, so sending 1 alone would be ignored.
  // Going by way of 0 makes both messages take effect and leaves the size mid-quarter, the ratio
  // at 1 and the stale spans started.
  send_size(r, 0);
  send_size(r, 1);
  module_add_parameter(r, &r->mix, 0);
  return r;
}

}  // namespace
}  // namespace reverberator

// The qualified name is needed here and below: without it each function would call itself.
std::span<float> reverberator_line(ModuleRecord* record, int line) {
  return reverberator::reverberator_line(record, line);
}

ModuleRecord* create_reverberator(const char* creation_text) {
  return reverberator::create_reverberator(creation_text);
}
