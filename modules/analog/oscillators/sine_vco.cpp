// The voltage-controlled sine: one 4096-entry sine table for the process, the increment from the
// pitch input every 201 frames, the FM term on every frame, no interpolation.
#include "modules/analog/oscillators/sine_vco.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dsp/control_signal.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "platform/numbers.h"

namespace {

constexpr int kVcsTable = 4096;
// In octaves above 1 Hz, so 2^14 = 16384 Hz. It caps the settings' sum; the pitch input is added
// after it.
constexpr float kHighestPitch = 14.0f;
constexpr int kVcsIncrementReload = 200;
// A blank and the name, padded with blanks to 14 characters.
constexpr size_t kVcsNameWidth = 14;
constexpr float kVcsStateLimit = 1000.0f;
constexpr float kFmStateLimit = 1000000.0f;

// Built by the first creation, on whichever thread, and never rewritten.
const float* sine_table() {
  // A function-local static is initialised once even when threads race here, and the table is
  // never freed, so records can share it.
  static const float* const table = [] {
    float* t = new float[kVcsTable];
    // The step is 2 pi / 4096, one full cycle over the table: entry 1024 holds the peak, 1.
    for (int i = 0; i < kVcsTable; ++i) t[i] = static_cast<float>(std::sin(i * 0.0015339808));
    return t;
  }();
  return table;
}

// Pitches are in octaves above 1 Hz. base_pitch is derived from coarse, fine and range, so a
// change to one of those needs update_pitch before the next block.
struct t_vcs : ModuleRecord {
  float sampling_rate;
  float coarse;
  float fine;
  float base_pitch;
  // A frequency multiplier; it must stay above 0 because update_pitch takes its logarithm.
  float range;
  float pitch_mod1;
  float pitch_mod2;
  // Counted in table entries, 0 up to but not including 4096, and carried from block to block.
  float phase;
};

t_vcs& vcs_of(ModuleRecord* record) { return *static_cast<t_vcs*>(record); }

void update_pitch(t_vcs& s) {
  s.base_pitch = std::min(s.coarse + s.fine + std::log2(s.range), kHighestPitch);
}

// Any phase, however far a wild FM input drove it, back into the table.
float wrapped(double phase) {
  // Subtracts whole tables, in double: 5000 becomes 904 and -10 becomes 4086.
  const float p = static_cast<float>(phase - kVcsTable * std::floor(phase / kVcsTable));
  // Rounding to float can land a tiny negative phase on exactly 4096, and a NaN fails both
  // comparisons; either one restarts at entry 0 instead of indexing outside the table.
  return p >= 0 && p < kVcsTable ? p : 0.0f;
}

void process_vcs(ModuleRecord* record, int frames) {
  t_vcs& s = vcs_of(record);
  const float* pitch = module_input_buffer(record, 1);
  const float* fm = module_input_buffer(record, 2);
  float* out = module_output_buffer(record, 1);
  const float* sine = sine_table();
  // Table entries per frame for an FM input of 1. The full depth of 1000000 swings the frequency
  // by 1000 Hz per unit of input.
  const float fm_step = s.pitch_mod2 * 0.001f * kVcsTable / s.sampling_rate;
  // Starting from 0 in each block makes the first frame compute the increment, so changed settings
  // are heard from the next block on.
  int countdown = 0;
  float increment = 0;
  for (int i = 0; i < frames; ++i) {
    if (control_due(countdown, kVcsIncrementReload)) {
      float exponent = pitch[i] * s.pitch_mod1 + s.base_pitch;
      // Drops a NaN from the pitch input, which std::clamp would pass through into the increment.
      if (std::isnan(exponent)) exponent = s.base_pitch;
      exponent = std::clamp(exponent, -kModulationExponentLimit, kModulationExponentLimit);
      // Hz to table entries per frame: 440 Hz at a rate of 44100 advances about 40.87 entries.
      increment = fast_exp2(exponent) * kVcsTable / s.sampling_rate;
    }
    float phase = s.phase + fm[i] * fm_step + increment;
    // Written as a negation so that a NaN phase also goes to wrapped; the cast to an index below
    // relies on the range.
    if (!(phase >= 0 && phase < kVcsTable)) phase = wrapped(phase);
    s.phase = phase;
    out[i] = sine[static_cast<int>(phase)];
  }
}

// Solves set_setting's coarse quadratic for the MIDI value, taking the smaller root because the
// curve rises up to about 159.5. A coarse of 8.0314 gives back 64; the 0.5 rounds to the nearest
// step.
int vcs_coarse_answer(float coarse) {
  const double root = std::sqrt(0.024644288027210047 - 4 * 0.0004921093398 * coarse);
  return midi_limited(int_toward_zero((0.156984993 - root) * 1016.0343638330597 + 0.5));
}

// The answer to a get; 1 << 16 for no such id.
int answer_of(const t_vcs& s, int id) {
  switch (id) {
    case kVcsCoarseId: return vcs_coarse_answer(s.coarse);
    case kVcsFineId: return midi_of_power_fine(s.fine);
    // Five MIDI steps share one range, and the answer is the middle one: range 1 covers 5 to 9 and
    // answers 7. The half range covers 0 to 4 and needs its own case to answer 2.
    case kVcsRangeId: return s.range == 0.5f ? 2 : int_toward_zero(s.range * 5 + 2);
    case kVcsModId: return int_toward_zero(64 * s.pitch_mod1);
    case kVcsFmId: return int_toward_zero(std::sqrt(s.pitch_mod2 * 0.000001) * 127);
    // The range is left out of this frequency; it has its own read-out below, where the half range
    // shows as 0.
    case kVcsFrequencyId: return int_toward_zero(std::exp2(static_cast<double>(s.coarse) + s.fine));
    case kVcsRangeShownId: return int_toward_zero(s.range);
    default: return 1 << 16;
  }
}

void set_setting(t_vcs& s, int id, float v) {
  // MIDI 0 gives 0 octaves (1 Hz), 64 about 8.03 (261.6 Hz) and 127 about 12 (4096 Hz).
  if (id == kVcsCoarseId) s.coarse = static_cast<float>((0.156984993 - 0.0004921093398 * v) * v);
  else if (id == kVcsFineId) s.fine = power_fine_of_midi(v);
  else if (id == kVcsRangeId) s.range = std::floor(v * 0.2f) == 0 ? 0.5f : std::floor(v * 0.2f);
  else if (id == kVcsModId) s.pitch_mod1 = v * 0.015625f;
  else if (id == kVcsFmId) s.pitch_mod2 = (v * 0.007874016f) * (v * 0.007874016f) * 1000000.0f;
  update_pitch(s);
  // The shown frequency depends on coarse and fine, so a move of either one has to report it as
  // well.
  if (id == kVcsCoarseId || id == kVcsFineId) module_report_read_back(&s, kVcsFrequencyId);
  if (id == kVcsRangeId) module_report_read_back(&s, kVcsRangeShownId);
}

// Values held to the MIDI range, so the range stays positive and the coarse curve rising; an
// answer echoed back changes nothing.
int set_vcs(ModuleRecord* record, t_parameter_message* message) {
  t_vcs& s = vcs_of(record);
  float v = 0;
  // A NaN would survive the clamp below and end up in the pitch, so non-finite values stop here.
  if (!message_number(message, v) || !std::isfinite(v)) return 0;
  const int id = message->parameter_id;
  // Answers are whole steps, so without the repeat test, writing one back would round off a finer
  // value loaded from a state.
  if (id < kVcsCoarseId || id > kVcsFmId || id == 4 || message_repeats_step(v, answer_of(s, id)))
    return 0;
  set_setting(s, id, std::clamp(v, 0.0f, 127.0f));
  return 0;
}

int get_vcs(ModuleRecord* record, int id, t_parameter_message* message) {
  const int value = answer_of(vcs_of(record), id);
  if (value == 1 << 16) return 1;
  message_fill_midi_int(record, id, value, message);
  return 0;
}

// Writes the settings themselves rather than MIDI steps, which keeps values between steps;
// base_pitch is recomputed on load.
int save_vcs(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_vcs& s = vcs_of(record);
  const std::pair<const char*, float> lines[] = {{"coarse_tune", s.coarse},
                                                 {"fine_tune", s.fine},
                                                 {"range", s.range},
                                                 {"pitch_mod1", s.pitch_mod1},
                                                 {"pitch_mod2", s.pitch_mod2}};
  for (const auto& [name, value] : lines)
    state_write_line(stream, indentation, name, number_text(value), kVcsNameWidth);
  return 0;
}

int load_vcs(ModuleRecord* record, std::istream& stream) {
  t_vcs& s = vcs_of(record);
  // Lines may come in any order, and a setting without a line keeps its value. Raising the range
  // to at least 0.5 keeps update_pitch's logarithm finite.
  const int read = state_read_pairs(stream, [&s](const std::string& name, const std::string& text) {
    if (name == "coarse_tune") state_number_within(text, kVcsStateLimit, s.coarse);
    else if (name == "fine_tune") state_number_within(text, kVcsStateLimit, s.fine);
    else if (name == "range" && state_number_within(text, 25.0f, s.range))
      s.range = std::max(s.range, 0.5f);
    else if (name == "pitch_mod1") state_number_within(text, kVcsStateLimit, s.pitch_mod1);
    else if (name == "pitch_mod2") state_number_within(text, kFmStateLimit, s.pitch_mod2);
  });
  if (read != 0) return -1;
  // Waits until the lines are all read, since the pitch combines three of them.
  update_pitch(s);
  const int reported[] = {kVcsCoarseId, kVcsFineId, kVcsRangeId, kVcsModId, kVcsFmId,
                          kVcsFrequencyId, kVcsRangeShownId};
  for (int id : reported) module_report_read_back(record, id);
  return 0;
}

// Nothing to recompute: process_vcs derives the FM step and the increment from the rate in each
// block.
void set_vcs_rate(ModuleRecord* record, int rate) {
  vcs_of(record).sampling_rate = static_cast<float>(rate);
}

}  // namespace

ModuleRecord* create_vcs(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  // Builds the table now, so the allocation and 4096 sines don't fall into the first processed
  // block.
  sine_table();
  t_vcs* s = create_module_record<t_vcs>(2, 1);
  if (!s) return nullptr;
  s->sampling_rate = head.rate;
  // Has to precede update_pitch: a range of 1 adds log2(1) = 0 octaves, while 0 would send the
  // pitch to minus infinity.
  s->range = 1;
  update_pitch(*s);
  s->tick = tick_nothing;
  s->process = process_vcs;
  s->set_parameter = set_vcs;
  s->get_parameter = get_vcs;
  s->save_state = save_vcs;
  s->load_state = load_vcs;
  s->set_sampling_rate = set_vcs_rate;
  module_set_names(s, "vcs", head.name);
  return s;
}
