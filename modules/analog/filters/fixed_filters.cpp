// The fixed filters. The one-poles recompute their coefficients at once; the gliding pole pairs
// step their angle and damping once per refresh (every 12th frame) and take 100 refreshes to
// arrive; the static band-pass keeps the pair it was created with.
#include "modules/analog/filters/fixed_filters.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dsp/constants.h"
#include "dsp/denormal_guard.h"
#include "dsp/pole_pair.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/filters/filter_support.h"
#include "platform/numbers.h"

namespace {

// A blank, the name, blanks: 14 characters before the value.
constexpr size_t kFilterNameWidth = 14;
constexpr float kDampingStateLimit = 1000.0f;

// Creation fields after the head: the frequency and, for the pairs, the resonance; the frequency
// is held as a loaded one is (a negative one reads as 0 Hz).
bool parse_filter_text(const char* text, CreationHead& head, float* fields, int count) {
  if (!parse_creation_fields(text, head, fields, count)) return false;
  fields[0] = std::clamp(fields[0], 0.0f, kHighestStateFrequency);
  return true;
}

bool rate_usable(int rate) { return rate > 0; }

// ---- one-pole filters

struct t_one_pole;

struct OnePoleKind {
  const char* key;
  const char* field;  // the saved line's field before its padding
  size_t width;
  bool rounded_answer;
  void (*design)(t_one_pole& f);
  void (*process)(ModuleRecord* record, int frames);
};

struct t_one_pole : ModuleRecord {
  const OnePoleKind* kind;
  float sampling_rate;
  float cutoff;
  float c1;  // low-pass: a; high-pass: g
  float c2;  // low-pass: b; high-pass: c
  float x1;
  float y1;
};

t_one_pole& one_pole_of(ModuleRecord* record) { return *static_cast<t_one_pole*>(record); }

// a = 2 pi fc / rate, held to 1 (the input passes unchanged).
void design_lowpass1(t_one_pole& f) {
  const float a = kTwoPiF * f.cutoff / f.sampling_rate;
  f.c1 = a > 1 ? 1.0f : a;
  f.c2 = a > 1 ? 0.0f : a - 1;
}

// K = w / 2, the small-angle tan(w / 2): stable for every positive K.
void design_highpass1(t_one_pole& f) {
  const float k = kTwoPiF * f.cutoff / f.sampling_rate / 2;
  f.c2 = k - 1;
  f.c1 = 1 / (k + 1);
}

void process_lowpass1(ModuleRecord* record, int frames) {
  const DenormalGuard guard;
  t_one_pole& f = one_pole_of(record);
  const float* x = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  const float a = f.c1, b = f.c2;
  float y = f.y1;
  for (int i = 0; i < frames; ++i) out[i] = y = a * x[i] - b * y;
  f.y1 = y;
}

void process_highpass1(ModuleRecord* record, int frames) {
  const DenormalGuard guard;
  t_one_pole& f = one_pole_of(record);
  const float* x = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  const float g = f.c1, c = f.c2;
  float x1 = f.x1, y = f.y1;
  for (int i = 0; i < frames; ++i) {
    out[i] = y = g * (x[i] - x1 - c * y);
    x1 = x[i];
  }
  f.x1 = x1;
  f.y1 = y;
}

const OnePoleKind kLowpass1{"lowpass1", " cutoff", kFilterNameWidth, true, design_lowpass1,
                            process_lowpass1};
const OnePoleKind kHighpass1{"highpass1", "cutoff", 11, false, design_highpass1,
                             process_highpass1};

void tick_one_pole(ModuleRecord* record) { one_pole_of(record).kind->process(record, 1); }

// 2^(4 + m/13) Hz: 16 Hz at 0, 13962 Hz at 127.
float one_pole_cutoff_of_midi(float m) { return std::exp((m / 13.0f + 4.0f) * kLn2F); }

int one_pole_answer(const t_one_pole& f) {
  const double step = 13.0 * (std::log2(static_cast<double>(f.cutoff)) - 4.0);
  return f.kind->rounded_answer ? midi_rounded(step) : midi_truncated(step);
}

int set_one_pole(ModuleRecord* record, t_parameter_message* message) {
  t_one_pole& f = one_pole_of(record);
  float v = 0;
  if (!message_number(message, v) || !std::isfinite(v) || message->parameter_id != kFilterCutoffId)
    return 0;
  if (message_repeats_step(v, one_pole_answer(f))) return 0;
  f.cutoff = one_pole_cutoff_of_midi(midi_limited(v));
  f.kind->design(f);
  return 0;
}

int get_one_pole(ModuleRecord* record, int id, t_parameter_message* message) {
  if (id != kFilterCutoffId) return 1;
  message_fill_midi_int(record, id, one_pole_answer(one_pole_of(record)), message);
  return 0;
}

int save_one_pole(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_one_pole& f = one_pole_of(record);
  state_write_field(stream, indentation, f.kind->field, number_text(f.cutoff), f.kind->width);
  return 0;
}

int load_one_pole(ModuleRecord* record, std::istream& stream) {
  t_one_pole& f = one_pole_of(record);
  const int read = state_read_pairs(stream, [&f](const std::string& name, const std::string& text) {
    if (name == "cutoff") state_frequency(text, f.cutoff);
  });
  f.kind->design(f);
  if (read != 0) return -1;
  module_report_read_back(record, kFilterCutoffId);
  return 0;
}

void set_one_pole_rate(ModuleRecord* record, int rate) {
  if (!rate_usable(rate)) return;
  t_one_pole& f = one_pole_of(record);
  f.sampling_rate = static_cast<float>(rate);
  f.kind->design(f);
}

ModuleRecord* create_one_pole(const char* creation_text, const OnePoleKind& kind) {
  CreationHead head;
  float cutoff = kFilterDefaultFrequency;
  if (!parse_filter_text(creation_text, head, &cutoff, 1)) return nullptr;
  t_one_pole* f = create_module_record<t_one_pole>(1, 1);
  if (!f) return nullptr;
  f->kind = &kind;
  f->sampling_rate = head.rate;
  f->cutoff = cutoff;
  kind.design(*f);
  f->tick = tick_one_pole;
  f->process = kind.process;
  f->set_parameter = set_one_pole;
  f->get_parameter = get_one_pole;
  f->save_state = save_one_pole;
  f->load_state = load_one_pole;
  f->set_sampling_rate = set_one_pole_rate;
  // A reset (a restored state, a resume) starts from rest, as a new record does.
  f->reset = [](ModuleRecord* record) {
    t_one_pole& own = one_pole_of(record);
    own.x1 = own.y1 = 0;
  };
  module_set_names(f, kind.key, head.name);
  return f;
}

// ---- pole pairs

enum PairType { kGlidingLowpass, kGlidingBandpass, kStaticBandpass };

struct t_pole_pair : ModuleRecord {
  int type;
  float sampling_rate;
  float cutoff;  // Hz; kept by the low-pass only
  PairGlide glide;
  PolePair k;
  float x1;
  float y[4];  // y1, y2 of the first section, then of the second
  int countdown;
};

t_pole_pair& pair_of(ModuleRecord* record) { return *static_cast<t_pole_pair*>(record); }

bool is_lowpass(const t_pole_pair& f) { return f.type == kGlidingLowpass; }

// The band-pass refreshes keep the angle below 0.9 pi; the gliding band-pass runs two sections
// in cascade, whose damping is held so that they ring down.
PolePair refreshed_pair(const t_pole_pair& f) {
  const float d = f.glide.damping.current;
  if (is_lowpass(f)) return lowpass_pole_pair(f.glide.omega.current, d);
  return bandpass_pole_pair(std::min(f.glide.omega.current, kHighestDesignAngle),
                            f.type == kGlidingBandpass ? cascade_damping(d) : d);
}

// A refresh falls on every 12th frame; the coefficients follow when the glide moved, or at
// every refresh where `always`.
void refresh_pair(t_pole_pair& f, PolePair& k, int& countdown, bool always) {
  if (!control_due(countdown, kFilterRefreshReload)) return;
  if (f.glide.advance() || always) k = refreshed_pair(f);
}

void process_lowpass2(ModuleRecord* record, int frames) {
  const DenormalGuard guard;
  t_pole_pair& f = pair_of(record);
  const float* x = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  PolePair k = f.k;
  int countdown = f.countdown;
  float x1 = f.x1, y1 = f.y[0], y2 = f.y[1];
  for (int i = 0; i < frames; ++i) {
    refresh_pair(f, k, countdown, false);
    out[i] = run_delayed_lowpass(k, x[i], x1, y1, y2);
  }
  f.k = k;
  f.countdown = countdown;
  f.x1 = x1;
  f.y[0] = y1;
  f.y[1] = y2;
}

// Two band-pass sections in cascade, each with the denormal offset.
void process_bandpass2(ModuleRecord* record, int frames) {
  const DenormalGuard guard;
  t_pole_pair& f = pair_of(record);
  const float* x = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  PolePair k = f.k;
  int countdown = f.countdown;
  float x1 = f.x1, s1 = f.y[0], s2 = f.y[1], y1 = f.y[2], y2 = f.y[3];
  for (int i = 0; i < frames; ++i) {
    refresh_pair(f, k, countdown, true);
    const float s_before = s1;
    const float s = run_bandpass_section(k, x[i], x1, s1, s2, kDenormalOffset);
    out[i] = run_bandpass_section(k, s, s_before, y1, y2, kDenormalOffset);
    x1 = x[i];
  }
  f.k = k;
  f.countdown = countdown;
  f.x1 = x1;
  f.y[0] = s1;
  f.y[1] = s2;
  f.y[2] = y1;
  f.y[3] = y2;
}

// One band-pass section over the first section's memory.
void process_static_bandpass(ModuleRecord* record, int frames, float bias) {
  t_pole_pair& f = pair_of(record);
  const float* x = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) {
    out[i] = run_bandpass_section(f.k, x[i], f.x1, f.y[0], f.y[1], bias);
    f.x1 = x[i];
  }
}

void process_sbandpass2(ModuleRecord* record, int frames) {
  const DenormalGuard guard;
  process_static_bandpass(record, frames, kDenormalOffset);
}

void tick_lowpass2(ModuleRecord* record) { process_lowpass2(record, 1); }

// A single frame runs one section without the offset, refreshed only when the glide moved.
void tick_bandpass2(ModuleRecord* record) {
  t_pole_pair& f = pair_of(record);
  refresh_pair(f, f.k, f.countdown, false);
  process_static_bandpass(record, 1, 0.0f);
}

void tick_sbandpass2(ModuleRecord* record) { process_static_bandpass(record, 1, 0.0f); }

float cutoff_answered(const t_pole_pair& f) {
  if (is_lowpass(f)) return f.cutoff;
  const SmoothRamp& w = f.glide.omega;
  return f.sampling_rate * (f.type == kStaticBandpass ? w.current : w.target) / kTwoPiF;
}

// The answer to a get; 1 << 16 for no such id.
int pair_answer(const t_pole_pair& f, int id) {
  if (id == kFilterCutoffId) return midi_rounded(pair_midi_of_cutoff(cutoff_answered(f)));
  if (id != kFilterResonanceId) return 1 << 16;
  const float step = midi_of_damping(f.glide.damping.target);
  return is_lowpass(f) ? midi_rounded(step) : midi_truncated(step);
}

int set_pole_pair(ModuleRecord* record, t_parameter_message* message) {
  t_pole_pair& f = pair_of(record);
  float v = 0;
  if (!message_number(message, v) || !std::isfinite(v)) return 0;
  const int id = message->parameter_id;
  if (pair_answer(f, id) == 1 << 16 || message_repeats_step(v, pair_answer(f, id))) return 0;
  v = midi_limited(v);
  if (id == kFilterResonanceId) {
    f.glide.damping.retarget(damping_of_midi(v));
    return 0;
  }
  const float hz = pair_cutoff_of_midi(v);
  if (is_lowpass(f)) f.cutoff = hz;
  f.glide.omega.retarget(kTwoPiF * hz / f.sampling_rate);
  return 0;
}

int get_pole_pair(ModuleRecord* record, int id, t_parameter_message* message) {
  const int value = pair_answer(pair_of(record), id);
  if (value == 1 << 16) return 1;
  message_fill_midi_int(record, id, value, message);
  return 0;
}

// The low-pass saves its cutoff in Hz, the band-pass as a fraction of the rate.
float saved_cutoff(const t_pole_pair& f) {
  return is_lowpass(f) ? f.cutoff : f.glide.omega.target / kTwoPiF;
}

int save_pole_pair(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_pole_pair& f = pair_of(record);
  state_write_line(stream, indentation, "cutoff", number_text(saved_cutoff(f)), kFilterNameWidth);
  state_write_line(stream, indentation, "resonance", number_text(f.glide.damping.target),
                   kFilterNameWidth);
  return 0;
}

void load_pair_line(t_pole_pair& f, const std::string& name, const std::string& text) {
  float v = 0;
  if (name == "resonance" && state_number_within(text, kDampingStateLimit, v)) {
    f.glide.damping.retarget(v);
  } else if (name == "cutoff" && state_frequency(text, v)) {
    if (is_lowpass(f)) f.cutoff = v;
    f.glide.omega.retarget(is_lowpass(f) ? kTwoPiF * v / f.sampling_rate : kTwoPiF * v);
  }
}

int load_pole_pair(ModuleRecord* record, std::istream& stream) {
  t_pole_pair& f = pair_of(record);
  const int read = state_read_pairs(stream, [&f](const std::string& name, const std::string& text) {
    load_pair_line(f, name, text);
  });
  if (read != 0) return -1;
  module_report_read_back(record, kFilterCutoffId);
  module_report_read_back(record, kFilterResonanceId);
  return 0;
}

// The pairs keep their angle at the old rate until the next cutoff.
void set_pair_rate(ModuleRecord* record, int rate) {
  if (rate_usable(rate)) pair_of(record).sampling_rate = static_cast<float>(rate);
}

struct PairKind {
  const char* key;
  void (*tick)(ModuleRecord* record);
  void (*process)(ModuleRecord* record, int frames);
};

const PairKind kPairKinds[] = {{"lowpass2", tick_lowpass2, process_lowpass2},
                               {"bandpass2", tick_bandpass2, process_bandpass2},
                               {"sbandpass2", tick_sbandpass2, process_sbandpass2}};

void install_pair_controls(t_pole_pair& f) {
  if (f.type == kStaticBandpass) {
    f.set_parameter = accept_every_message;
    f.save_state = write_nothing;
    f.load_state = load_state_skipping;
  } else {
    f.set_parameter = set_pole_pair;
    f.save_state = save_pole_pair;
    f.load_state = load_pole_pair;
  }
  f.get_parameter = get_pole_pair;
  f.set_sampling_rate = set_pair_rate;
}

ModuleRecord* create_pole_pair(const char* creation_text, PairType type) {
  CreationHead head;
  float fields[2] = {kFilterDefaultFrequency, kFilterDefaultResonance};
  if (!parse_filter_text(creation_text, head, fields, 2)) return nullptr;
  t_pole_pair* f = create_module_record<t_pole_pair>(1, 1);
  if (!f) return nullptr;
  f->type = type;
  f->sampling_rate = head.rate;
  f->cutoff = fields[0];
  // The damping is held as a loaded one is.
  const float damping =
      std::clamp(damping_of_resonance(fields[1]), -kDampingStateLimit, kDampingStateLimit);
  f->glide.rest(kTwoPiF * fields[0] / head.rate, damping);
  f->k = type == kGlidingLowpass
             ? lowpass_pole_pair(f->glide.omega.current, f->glide.damping.current)
             : bandpass_pole_pair(f->glide.omega.current, f->glide.damping.current);
  f->countdown = kFilterRefreshReload;
  f->tick = kPairKinds[type].tick;
  f->process = kPairKinds[type].process;
  install_pair_controls(*f);
  module_set_names(f, kPairKinds[type].key, head.name);
  return f;
}

}  // namespace

ModuleRecord* create_lowpass1(const char* creation_text) {
  return create_one_pole(creation_text, kLowpass1);
}

ModuleRecord* create_highpass1(const char* creation_text) {
  return create_one_pole(creation_text, kHighpass1);
}

ModuleRecord* create_lowpass2(const char* creation_text) {
  return create_pole_pair(creation_text, kGlidingLowpass);
}

ModuleRecord* create_bandpass2(const char* creation_text) {
  return create_pole_pair(creation_text, kGlidingBandpass);
}

ModuleRecord* create_sbandpass2(const char* creation_text) {
  return create_pole_pair(creation_text, kStaticBandpass);
}
