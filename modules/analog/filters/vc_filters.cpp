// The voltage-controlled filters. Every 12th frame the angle and damping take one glide step and
// the coefficients are recomputed for the angle times 2^(depth 1 input 2 + depth 2 input 3),
// held below 0.9 pi; the inverter flips the sign of the second depth.
#include "modules/analog/filters/vc_filters.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/denormal_guard.h"
#include "dsp/pole_pair.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/filters/filter_support.h"
#include "platform/numbers.h"

namespace vc_filters {
namespace {

// The values index kVcKinds, so the two orders have to agree.
enum VcType { kVLowpass2, kVHighpass2, kVLowpass4, kVBandpass2 };

constexpr size_t kVcNameWidth = 14;
constexpr float kStateLimit = 1000.0f;
// (16^(m/128) - 1) / 3: one octave per unit at MIDI 64; and the answer's scale 128 / ln 16.
constexpr float kDepthExponent = 0.02166084939f;
constexpr double kDepthAnswerScale = 46.16624131377149;

// The glide holds the unmodulated setting and k the pair in use, modulation included. Settings are
// answered and saved from the glide's targets, so a glide under way does not show in them.
struct t_vc_filter : ModuleRecord {
  int type;
  float sampling_rate;
  // In Hz. Kept up to date for the low-passes and the high-pass; the band-pass works its cutoff
  // out from the glide's angle instead.
  float cutoff;
  PairGlide glide;
  PolePair k;
  float x1;
  float y[4];  // y1, y2 of the first section, then of the second
  double pumped[2];  // each section's retunes past its decay (pole_pair_retune)
  float depth1;
  float depth2;  // carries the inverter's sign
  float sign;
  int countdown;
};

t_vc_filter& vc_of(ModuleRecord* record) { return *static_cast<t_vc_filter*>(record); }

bool is_bandpass(const t_vc_filter& f) { return f.type == kVBandpass2; }

// u is in octaves: 1000 Hz at 44100 Hz is an angle of 0.142, and u = 2 makes it 0.570. The limit
// comes after the modulation, so no sum of inputs can push the angle past it.
PolePair modulated_pair(const t_vc_filter& f, float u) {
  const float w = std::min(f.glide.omega.current * octave_factor(u), kHighestDesignAngle);
  // The four-pole low-pass runs two sections in cascade, whose damping is held so they ring down.
  const float d = f.type == kVLowpass4 ? cascade_damping(f.glide.damping.current)
                                       : f.glide.damping.current;
  return is_bandpass(f) ? bandpass_pole_pair(w, d) : lowpass_pole_pair(w, d);
}

template <int Type>
float run_vc_sample(const PolePair& k, float x, float* m, float bias) {
  if constexpr (Type == kVBandpass2) {
    // The section needs the previous input, so m[4] is replaced only afterwards.
    const float y = run_bandpass_section(k, x, m[4], m[0], m[1], bias);
    m[4] = x;
    return y;
  } else if constexpr (Type == kVLowpass4) {
    // The second section takes the first one's output one sample late too.
    const float s_before = m[0];
    // Overwrites m[0], which is why the first section's earlier output was kept above.
    run_delayed_lowpass(k, x, m[4], m[0], m[1]);
    return run_lowpass_recursion(k, s_before, m[2], m[3]);
  } else {
    const float l = run_delayed_lowpass(k, x, m[4], m[0], m[1]);
    // The high-pass is what the low-pass leaves of the input, so both share one recursion and one
    // state.
    return Type == kVHighpass2 ? x - l : l;
  }
}

// m: y1, y2, second-section y1, y2, x1, held in locals for the block.
template <int Type>
void run_vc(ModuleRecord* record, int frames, float bias) {
  t_vc_filter& f = vc_of(record);
  const float* x = module_input_buffer(record, 1);
  const float* u1 = module_input_buffer(record, 2);
  const float* u2 = module_input_buffer(record, 3);
  float* out = module_output_buffer(record, 1);
  // Everything that changes per frame is copied in here and written back after the loop. A tick
  // runs the same code for one frame, so ticks and blocks can follow each other without a break.
  float m[5] = {f.y[0], f.y[1], f.y[2], f.y[3], f.x1};
  PolePair k = f.k;
  int countdown = f.countdown;
  for (int i = 0; i < frames; ++i) {
    if (control_due(countdown, kFilterRefreshReload)) {
      f.glide.advance();
      // The modulation inputs are read on refresh frames only; what they do in the 11 frames
      // between has no effect.
      const PolePair next = modulated_pair(f, f.depth1 * u1[i] + f.depth2 * u2[i]);
      // Needs the old pair and the new one together, so it comes before k is replaced. The
      // four-pole filter has a second history to hold, with a balance of its own.
      pole_pair_retune(k, next, kFilterRefreshReload + 1, m[0], m[1], f.pumped[0]);
      if constexpr (Type == kVLowpass4)
        pole_pair_retune(k, next, kFilterRefreshReload + 1, m[2], m[3], f.pumped[1]);
      k = next;
    }
    out[i] = run_vc_sample<Type>(k, x[i], m, bias);
  }
  std::copy(m, m + 4, f.y);
  f.x1 = m[4];
  f.k = k;
  f.countdown = countdown;
}

template <int Type>
void process_vc(ModuleRecord* record, int frames) {
  const DenormalGuard guard;
  // Only the band-pass section takes the bias; the other kinds ignore it and are given 0.
  run_vc<Type>(record, frames, Type == kVBandpass2 ? kDenormalOffset : 0.0f);
}

template <int Type>
void tick_vc(ModuleRecord* record) {
  run_vc<Type>(record, 1, 0.0f);
}

// MIDI 0 gives exactly 0, 32 gives 1/3 and 127 about 4.89 octaves per unit of input.
float vc_filters_depth_of_midi(float m) {
  return (std::exp(m * kDepthExponent) - 1) * 0.3333333333f;
}

// The inverse of the function above: a depth of 1 gives ln 4 * 46.166 = 64. The logarithm needs a
// depth above -1/3, so the second depth is passed without its sign.
double depth_answer(float depth) { return std::log(3.0 * depth + 1) * kDepthAnswerScale; }

float cutoff_answered(const t_vc_filter& f) {
  return is_bandpass(f) ? f.sampling_rate * f.glide.omega.target / kTwoPiF : f.cutoff;
}

// The answer to a get; 1 << 16 for no such id. The band-pass truncates where the others round.
int vc_answer(const t_vc_filter& f, int id) {
  auto step = [&f](double v) { return is_bandpass(f) ? midi_truncated(v) : midi_rounded(v); };
  switch (id) {
    case kFilterCutoffId: return midi_rounded(pair_midi_of_cutoff(cutoff_answered(f)));
    case kFilterResonanceId: return step(midi_of_damping(f.glide.damping.target));
    case kFilterDepth1Id: return step(depth_answer(f.depth1));
    case kFilterDepth2Id: return step(depth_answer(std::fabs(f.depth2)));
    case kFilterInverterId: return f.sign < 0 ? 1 : 0;
    default: return 1 << 16;
  }
}

// Works from the magnitude, so setting the same state twice does not flip the depth back.
void set_inverter(t_vc_filter& f, bool inverted) {
  f.sign = inverted ? -1.0f : 1.0f;
  f.depth2 = inverted ? -std::fabs(f.depth2) : std::fabs(f.depth2);
}

void set_cutoff_hz(t_vc_filter& f, float hz) {
  if (!is_bandpass(f)) f.cutoff = hz;
  f.glide.omega.retarget(kTwoPiF * hz / f.sampling_rate);
}

void set_control(t_vc_filter& f, int id, float v) {
  switch (id) {
    case kFilterCutoffId: set_cutoff_hz(f, pair_cutoff_of_midi(v)); break;
    case kFilterResonanceId: f.glide.damping.retarget(damping_of_midi(v)); break;
    case kFilterDepth1Id: f.depth1 = vc_filters_depth_of_midi(v); break;
    // The knob carries only the magnitude; the inverter's sign is put on again here.
    case kFilterDepth2Id: f.depth2 = vc_filters_depth_of_midi(v) * f.sign; break;
    case kFilterInverterId: set_inverter(f, v != 0); break;
  }
}

int set_vc(ModuleRecord* record, t_parameter_message* message) {
  t_vc_filter& f = vc_of(record);
  float v = 0;
  if (!message_number(message, v) || !std::isfinite(v)) return 0;
  const int id = message->parameter_id;
  const int answer = vc_answer(f, id);
  // A message that repeats the step already answered is dropped, so a value lying between two
  // steps, such as one loaded from a state, is not pulled onto the step.
  if (answer == 1 << 16 || message_repeats_step(v, answer)) return 0;
  set_control(f, id, midi_limited(v));
  return 0;
}

int get_vc(ModuleRecord* record, int id, t_parameter_message* message) {
  const int value = vc_answer(vc_of(record), id);
  // An unknown id still gets a filled message, with 0, and is told apart by the return value 1.
  message_fill_midi_int(record, id, value == 1 << 16 ? 0 : value, message);
  return value == 1 << 16 ? 1 : 0;
}

struct VcNames {
  const char* mod1;
  const char* mod2;
};

VcNames names_of(const t_vc_filter& f) {
  return is_bandpass(f) ? VcNames{"mod1", "mod2"} : VcNames{"modulation1", "modulation2"};
}

int save_vc(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_vc_filter& f = vc_of(record);
  const VcNames names = names_of(f);
  // The band-pass stores cycles per frame rather than Hz: 1000 Hz at 44100 Hz is written as
  // 0.0227. load_vc_line turns it back with 2 pi alone, so the two have to change together.
  const float cutoff = is_bandpass(f) ? f.glide.omega.target / kTwoPiF : f.cutoff;
  const std::pair<const char*, float> lines[] = {{"cutoff", cutoff},
                                                 {"resonance", f.glide.damping.target},
                                                 {names.mod1, f.depth1},
                                                 {names.mod2, f.depth2},
                                                 {"inv", f.sign}};
  for (const auto& [name, value] : lines)
    state_write_line(stream, indentation, name, number_text(value), kVcNameWidth);
  return 0;
}

// The names depend on the kind, so a band-pass passes over "modulation1" and the others over
// "mod1". Lines with an unknown name are ignored.
void load_vc_line(t_vc_filter& f, const std::string& name, const std::string& text) {
  const VcNames names = names_of(f);
  float v = 0;
  if (name == "cutoff") {
    if (!state_frequency(text, v)) return;
    if (is_bandpass(f)) f.glide.omega.retarget(kTwoPiF * v);
    else set_cutoff_hz(f, v);
  } else if (name == "resonance") {
    if (state_number_within(text, kStateLimit, v)) f.glide.damping.retarget(v);
  } else if (name == names.mod1) {
    state_number_within(text, kStateLimit, f.depth1);
  } else if (name == names.mod2) {
    state_number_within(text, kStateLimit, f.depth2);
  } else if (name == "inv" && state_number_within(text, kStateLimit, v)) {
    // save_vc writes this line after the second depth, so the sign set here is the one that stays.
    set_inverter(f, v < 0);
  }
}

int load_vc(ModuleRecord* record, std::istream& stream) {
  t_vc_filter& f = vc_of(record);
  const int read = state_read_pairs(stream, [&f](const std::string& name, const std::string& text) {
    load_vc_line(f, name, text);
  });
  if (read != 0) return -1;
  // The loop runs over the ids as numbers, from the cutoff's to the inverter's.
  for (int id = kFilterCutoffId; id <= kFilterInverterId; ++id) module_report_read_back(record, id);
  return 0;
}

void set_vc_rate(ModuleRecord* record, int rate) {
  // A rate of 0 would become a divisor in set_cutoff_hz, so it is ignored along with negative
  // ones.
  if (rate > 0) vc_of(record).sampling_rate = static_cast<float>(rate);
}

struct VcKind {
  const char* key;
  void (*tick)(ModuleRecord* record);
  void (*process)(ModuleRecord* record, int frames);
};

const VcKind kVcKinds[] = {
    {"vlowpass2", tick_vc<kVLowpass2>, process_vc<kVLowpass2>},
    {"vhighpass2", tick_vc<kVHighpass2>, process_vc<kVHighpass2>},
    {"vlowpass4", tick_vc<kVLowpass4>, process_vc<kVLowpass4>},
    {"vbandpass2", tick_vc<kVBandpass2>, process_vc<kVBandpass2>}};

ModuleRecord* create_vc_filter(const char* creation_text, VcType type) {
  CreationHead head;
  // Defaults handed to the parser, which writes the frequency and resonance it reads into the same
  // array.
  float fields[2] = {kFilterDefaultFrequency, kFilterDefaultResonance};
  if (!parse_creation_fields(creation_text, head, fields, 2)) return nullptr;
  t_vc_filter* f = create_module_record<t_vc_filter>(3, 1);
  if (!f) return nullptr;
  f->type = type;
  f->sampling_rate = head.rate;
  f->cutoff = std::max(fields[0], 0.0f);
  // Starts at rest on the created values, so a new filter does not glide in from elsewhere.
  f->glide.rest(kTwoPiF * f->cutoff / head.rate, damping_of_resonance(fields[1]));
  // Needs the type and the glide set above; the filter runs on this unmodulated pair until its
  // first refresh.
  f->k = modulated_pair(*f, 0.0f);
  f->sign = 1.0f;
  f->countdown = kFilterRefreshReload;
  f->pumped[0] = f->pumped[1] = 0;
  f->tick = kVcKinds[type].tick;
  f->process = kVcKinds[type].process;
  f->set_parameter = set_vc;
  f->get_parameter = get_vc;
  f->save_state = save_vc;
  f->load_state = load_vc;
  f->set_sampling_rate = set_vc_rate;
  module_set_names(f, kVcKinds[type].key, head.name);
  return f;
}

}  // namespace
}  // namespace vc_filters

ModuleRecord* create_vlowpass2(const char* creation_text) {
  return vc_filters::create_vc_filter(creation_text, vc_filters::kVLowpass2);
}

ModuleRecord* create_vhighpass2(const char* creation_text) {
  return vc_filters::create_vc_filter(creation_text, vc_filters::kVHighpass2);
}

ModuleRecord* create_vlowpass4(const char* creation_text) {
  return vc_filters::create_vc_filter(creation_text, vc_filters::kVLowpass4);
}

ModuleRecord* create_vbandpass2(const char* creation_text) {
  return vc_filters::create_vc_filter(creation_text, vc_filters::kVBandpass2);
}
