// The six-band equaliser. Controls glide over 400 updates (one every 10th frame) as in the
// parametric equaliser; shapes and switches change at the next update with the band's states
// cleared. The memory bank belongs to the instance: memory 0 takes the user's settings whenever
// the selection leaves it, memories 1..5 are fixed curves.
#include "modules/analog/equalisers/big_eq.h"

#include <algorithm>
#include <cmath>

#include "dsp/biquad.h"
#include "dsp/denormal_guard.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/equaliser_support.h"
#include "parameters/parameter_t.h"

namespace {

using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Switch = Parameter_T<LinearDriver, ParameterIntValue>;

constexpr int kBands = 6;
constexpr int kMemories = 6;
constexpr int kTypeButtons = 5;
// An output gain a physical message sets beyond this would overflow the output.
constexpr float kGainLimitDb = 120.0f;

// The field order is relied on by the braces of the factory table and of store_memory.
struct BandMemory {
  int on, type;
  float gain, freq, q;
};

struct MemorySlot {
  BandMemory bands[kBands];
  float main_gain;
};

// A row reads on, type, gain in dB, frequency, Q, with types numbered as in EqualiserShape. {1, 2,
// 0, 50, 0.8f} is a high-pass that is switched on, at 0 dB, 50 Hz and Q 0.8. The number after the
// six bands is the output gain in dB.
constexpr MemorySlot kFactoryBank[kMemories] = {
    {{{1, 2, 0, 50, 0.8f}, {0, 3, 0, 1000, 0.7f}, {0, 3, 0, 1000, 0.7f},
      {0, 3, 0, 1000, 0.7f}, {0, 3, 0, 1000, 0.7f}, {1, 4, 0, 18000, 0.7f}}, 0},
    {{{1, 2, 0, 39.7f, 0.738f}, {1, 3, -4.68f, 135, 1.5f}, {0, 3, 0, 1000, 0.7f},
      {1, 3, -4.39f, 1054, 1.45f}, {1, 5, -18, 4573, 0.738f}, {1, 5, 7.5f, 18000, 0.738f}}, 2.98f},
    {{{1, 2, 0, 36, 0.813f}, {1, 3, -4.11f, 748, 0.7f}, {0, 3, 0, 1000, 0.7f},
      {1, 3, 6.38f, 4355, 1.09f}, {1, 3, -4.68f, 7834, 0.955f}, {1, 5, 7.23f, 14093, 0.925f}}, 2.98f},
    {{{1, 2, 0, 36, 0.813f}, {1, 5, 3.83f, 210, 0.7f}, {0, 3, 0, 1000, 0.7f},
      {1, 3, -14.9f, 2944, 0.387f}, {0, 3, 0, 1000, 0.7f}, {0, 3, 0, 1000, 0.7f}}, 0.992f},
    {{{1, 2, 0, 36, 0.692f}, {0, 3, 0, 1000, 0.7f}, {0, 3, 0, 1000, 0.7f},
      {1, 3, -6.66f, 7834, 0.33f}, {1, 5, 5.24f, 506, 1.16f}, {1, 5, -5.81f, 18000, 0.501f}}, -1.28f},
    {{{1, 2, 0, 117, 0.995f}, {0, 3, 0, 1000, 0.7f}, {1, 3, -2.98f, 1000, 0.7f},
      {0, 3, 0, 1000, 0.7f}, {0, 3, 0, 1000, 0.7f}, {1, 4, 0, 4803, 0.84f}}, 1.28f}};

// The settings pass through two stages. take_controls copies type and switch into the latched
// fields at the start of a block, and update_band moves them into the in-use fields. Between the
// two, a difference tells update_band to redesign or clear the section.
struct Band {
  Linear gain;
  Exponential freq;
  Exponential q;
  Switch type;
  Switch on;
  SmoothedControl smoothed[3];  // gain, frequency, Q
  int latched_type, type_in_use;
  int latched_on, on_in_use;
};

// Setters, resets and loads only touch parameters and flags. process_big_eq turns them into sound:
// take_controls latches the values, update designs the sections and the output factor, and the
// sample loop reads only those results. The smoothed controls hold pointers into this same record,
// so it must stay at its address.
struct t_big_eq : ModuleRecord {
  float sampling_rate;
  Band bands[kBands];
  Linear main_gain;
  SmoothedControl main_smoothed;
  Switch main_mem;
  int latched_memory, memory_in_use;
  FoldedBiquad<float> sections[kBands];
  float main_factor;
  // changed asks for a fetch at the next block, jump makes that fetch skip the glide, and force
  // makes the first update design all sections even if nothing moved.
  bool changed, jump, force;
  int counter;
  // These keep the handlers that were installed before this module's own, for ids that are neither
  // buttons nor radio parameters.
  int (*default_set)(ModuleRecord* record, t_parameter_message* message);
  int (*default_get)(ModuleRecord* record, int id, t_parameter_message* message);
  MemorySlot bank[kMemories];
};

t_big_eq& big_of(ModuleRecord* record) { return *static_cast<t_big_eq*>(record); }

// Tells the observer a value without touching a parameter; it is how buttons, which have no
// parameter of their own, are lit and put out.
void report_int(ModuleRecord* record, int id, int value) {
  if (record->observer) record->observer->writeInt(record, id, value);
}

void report_read_back(ModuleRecord* record, int id) {
  if (record->observer) record->observer->writeFromModule(record, id);
}

// ---- processing

void take_controls(t_big_eq& e) {
  // Changes are noticed at block boundaries only, so a block without any costs a single test.
  if (!e.changed) return;
  for (Band& b : e.bands) {
    b.latched_type = b.type.getMidiInt();
    b.latched_on = b.on.getMidiInt();
    for (SmoothedControl& c : b.smoothed) c.take(e.jump);
  }
  e.latched_memory = e.main_mem.getMidiInt();
  e.main_smoothed.take(e.jump);
  // Brings the update to the first frame of this block; otherwise up to nine frames would still
  // run with the old coefficients.
  if (e.jump) e.counter = 0;
  e.changed = e.jump = false;
}

void update_band(t_big_eq& e, int k, bool force) {
  Band& b = e.bands[k];
  bool moved = b.latched_type != b.type_in_use || force;
  // step stands on the left of the || on purpose: with moved first, a true value would
  // short-circuit the call and the remaining controls would miss a step of their glide.
  for (SmoothedControl& c : b.smoothed) moved = c.step(force) || moved;
  if (moved) {
    e.sections[k].set(equaliser_section(b.latched_type, b.smoothed[0].value(), b.smoothed[1].value(),
                                        b.smoothed[2].value(), e.sampling_rate));
  }
  // States built up under another shape do not fit the new one, and a band that was off has states
  // from before it was switched off. A mere gain, frequency or Q glide keeps them, so the sound
  // runs on without a break.
  if (force || b.latched_type != b.type_in_use || b.latched_on != b.on_in_use) e.sections[k].clear();
  // The in-use values may follow only now, because the tests above compare them with the latched
  // ones.
  b.type_in_use = b.latched_type;
  b.on_in_use = b.latched_on;
}

void update(t_big_eq& e) {
  for (int k = 0; k < kBands; ++k) update_band(e, k, e.force);
  // Decibels become a linear factor here and only when the gain moved: 2.98 dB gives 10^0.149,
  // about 1.41.
  if (e.main_smoothed.step(e.force))
    e.main_factor = std::pow(10.0f, 0.05f * std::clamp(e.main_smoothed.value(), -kGainLimitDb, kGainLimitDb));
  // A new memory can change every curve at once, so all sections start from silence, including
  // those whose type and switch stayed the same.
  if (e.force || e.latched_memory != e.memory_in_use) {
    for (FoldedBiquad<float>& s : e.sections) s.clear();
    e.memory_in_use = e.latched_memory;
  }
  // Cleared last, since the bands, the output gain and the memory test above all have to see it.
  e.force = false;
}

void process_big_eq(ModuleRecord* record, int frames) {
  const DenormalGuard guard;
  t_big_eq& e = big_of(record);
  const float* x = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  take_controls(e);
  for (int i = 0; i < frames; ++i) {
    // With a reload of 9 the updates fall on frames 0, 10, 20 and so on. The counter lives in the
    // record, so the spacing carries over from block to block whatever the block size.
    if (equaliser_update_due(e.counter)) update(e);
    float y = x[i];
    // The bands run in series. One that is off is skipped and its section stands still until
    // update_band clears it at the next switch.
    for (int k = 0; k < kBands; ++k)
      if (e.bands[k].on_in_use != 0) y = e.sections[k].run(y);
    out[i] = y * e.main_factor;
  }
}

// ---- buttons and memories

// The button of a band's type; 0 for type 0, which has none.
int lit_type_button(const t_big_eq& e, int band) {
  const int type = e.bands[band - 1].type.getMidiInt();
  // Bands count from 1 here and from 0 in the array. Band 2 with type 3 gives button 42.
  return type >= 1 && type <= kTypeButtons ? big_eq_type_button(band, type) : 0;
}

// Acts as a radio button: pressing the lit one does nothing, otherwise the old one is reported as
// 0 and the type parameter takes the new choice.
void press_type_button(t_big_eq& e, int band, int id) {
  const int lit = lit_type_button(e, band);
  if (lit == id) return;
  if (lit) report_int(&e, lit, 0);
  // Turns the id back into a type: for band 2, button 42 gives 42 - 40 + 1 = 3.
  e.bands[band - 1].type.setValue(static_cast<float>(id - big_eq_type_button(band, 1) + 1));
  // setValue makes no change report, so the flag has to be raised by hand for the next block to
  // notice.
  e.changed = true;
}

// Reads the parameters rather than the smoothed values, so a glide still under way does not spoil
// what is stored.
void store_memory(t_big_eq& e, MemorySlot& slot) {
  for (int k = 0; k < kBands; ++k) {
    const Band& b = e.bands[k];
    slot.bands[k] = {b.on.getMidiInt(), b.type.getMidiInt(), b.gain.getValue(), b.freq.getValue(),
                     b.q.getValue()};
  }
  slot.main_gain = e.main_gain.getValue();
}

void load_memory(t_big_eq& e, const MemorySlot& slot) {
  for (int k = 0; k < kBands; ++k) {
    Band& b = e.bands[k];
    const BandMemory& m = slot.bands[k];
    const std::pair<Parameter*, float> values[] = {{&b.on, static_cast<float>(m.on)},
                                                   {&b.type, static_cast<float>(m.type)},
                                                   {&b.gain, m.gain}, {&b.freq, m.freq},
                                                   {&b.q, m.q}};
    for (const auto& [parameter, value] : values) {
      // The value is set before the report, so that the observer is told only once the new value
      // is in place.
      parameter->setValue(value);
      report_read_back(&e, parameter->getId());
    }
  }
  e.main_gain.setValue(slot.main_gain);
  report_read_back(&e, kBigEqMainGainId);
}

void press_memory_button(t_big_eq& e, int id) {
  const int old = e.main_mem.getMidiInt();
  const int lit = kBigEqMemoryButton0 + old;
  // Pressing the lit memory returns at once, so it does not bring back a curve that has been
  // edited since.
  if (lit == id) return;
  report_int(&e, lit, 0);
  const int memory = id - kBigEqMemoryButton0;
  e.main_mem.setValue(static_cast<float>(memory));
  // Must come before load_memory, which overwrites the very parameters being saved. Edits made
  // under memories 1 to 5 are not kept.
  if (old == 0) store_memory(e, e.bank[0]);
  load_memory(e, e.bank[memory]);
  // The jump lets the whole new curve in at the next block instead of gliding each control towards
  // it.
  e.changed = e.jump = true;
}

// The band of a type button id, or 0.
int type_button_band(int id) {
  const int band = id / 20;
  // Id 42 gives band 2 with remainder 2. Id 30, a gain, leaves 10 and is refused, and the memory
  // buttons from 140 up would give band 7.
  return band >= 1 && band <= kBands && id % 20 < kTypeButtons ? band : 0;
}

bool is_memory_button(int id) {
  return id >= kBigEqMemoryButton0 && id < kBigEqMemoryButton0 + kMemories;
}

int set_big_eq(ModuleRecord* record, t_parameter_message* message) {
  t_big_eq& e = big_of(record);
  const int id = message->parameter_id;
  const int band = type_button_band(id);
  if (!band && !is_memory_button(id)) return e.default_set(record, message);
  float v = 0;
  if (!message_number(message, v)) return 0;  // a text or a physical value presses nothing
  // A zero changes no parameter and only reports the button as 1.
  if (v == 0) report_int(record, id, 1);
  else if (band) press_type_button(e, band, id);
  else press_memory_button(e, id);
  return 0;
}

// The radio group of a type or memory parameter, 1 for the lit button.
void report_radio_group(t_big_eq& e, int id) {
  if (id == kBigEqMainMemId) {
    for (int m = 0; m < kMemories; ++m)
      report_int(&e, kBigEqMemoryButton0 + m, m == e.main_mem.getMidiInt() ? 1 : 0);
    return;
  }
  const int band = (id + 4) / 20;
  // For type 0 this is 0, which matches no button, so all five are reported as unlit.
  const int lit = lit_type_button(e, band);
  for (int t = 1; t <= kTypeButtons; ++t)
    report_int(&e, big_eq_type_button(band, t), big_eq_type_button(band, t) == lit ? 1 : 0);
}

bool is_radio_parameter(int id) {
  // Adding 4 brings type ids to multiples of 20: 16 becomes 20 (band 1) and 116 becomes 120 (band
  // 6). The range test keeps out 136, which would be band 7.
  return id == kBigEqMainMemId || ((id + 4) % 20 == 0 && (id + 4) / 20 >= 1 && (id + 4) / 20 <= kBands);
}

// Reading a type or memory parameter has a side effect: besides filling the message it reports the
// whole button group to the observer.
int get_big_eq(ModuleRecord* record, int id, t_parameter_message* message) {
  t_big_eq& e = big_of(record);
  if (!is_radio_parameter(id)) return e.default_get(record, id, message);
  const Switch& p = id == kBigEqMainMemId ? e.main_mem : e.bands[(id + 4) / 20 - 1].type;
  message_fill_midi_int(record, id, p.getMidiInt(), message);
  report_radio_group(e, id);
  return 0;
}

void big_eq_changed(ModuleRecord* record, int, int reason) {
  t_big_eq& e = big_of(record);
  e.changed = true;
  // One loaded parameter makes every control jump at the next block, not just its own.
  if (reason == kParameterLoaded) e.jump = true;
}

void reset_big_eq(ModuleRecord* record) {
  t_big_eq& e = big_of(record);
  e.changed = e.jump = true;
  for (FoldedBiquad<float>& s : e.sections) s.clear();
}

// ---- creation

const char* const kBandNames[kBands][5] = {
    {"flt1_gain", "flt1_freq", "flt1_Q", "flt1_type", "flt1_on"},
    {"flt2_gain", "flt2_freq", "flt2_Q", "flt2_type", "flt2_on"},
    {"flt3_gain", "flt3_freq", "flt3_Q", "flt3_type", "flt3_on"},
    {"flt4_gain", "flt4_freq", "flt4_Q", "flt4_type", "flt4_on"},
    {"flt5_gain", "flt5_freq", "flt5_Q", "flt5_type", "flt5_on"},
    {"flt6_gain", "flt6_freq", "flt6_Q", "flt6_type", "flt6_on"}};

// The names, the smoothed slots and the rest of the module are tied together by position:
// update_band reads slot 0 as gain, 1 as frequency and 2 as Q.
void init_parameters(t_big_eq& e) {
  using parameter_unit::Number;
  for (int k = 0; k < kBands; ++k) {
    Band& b = e.bands[k];
    const int band = k + 1;
    const char* const* names = kBandNames[k];
    b.gain.init(big_eq_gain_id(band), -18, 18, 0, names[0], Number);
    b.freq.init(big_eq_freq_id(band), 36, 18000, 1000, names[1], Number);
    b.q.init(big_eq_q_id(band), 0.1f, 6, 0.7f, names[2], Number);
    // The defaults from here and the lines around it (type 3, off, 0 dB, 1000 Hz, Q 0.7) equal
    // bands 2 to 5 of memory 0 in the factory bank; change both together.
    b.type.init(big_eq_type_id(band), 0, 5, 3, names[3], Number);
    b.on.init(big_eq_on_id(band), 0, 1, 0, names[4], Number);
    b.smoothed[0].parameter = &b.gain;
    b.smoothed[1].parameter = &b.freq;
    b.smoothed[2].parameter = &b.q;
    for (Parameter* p : {static_cast<Parameter*>(&b.gain), static_cast<Parameter*>(&b.freq),
                         static_cast<Parameter*>(&b.q), static_cast<Parameter*>(&b.type),
                         static_cast<Parameter*>(&b.on)})
      module_add_parameter(&e, p, 0);
  }
  e.main_gain.init(kBigEqMainGainId, -18, 18, 0, "main_gain", Number);
  e.main_mem.init(kBigEqMainMemId, 0, 5, 0, "main_mem", Number);
  e.main_smoothed.parameter = &e.main_gain;
  module_add_parameter(&e, &e.main_gain, 0);
  module_add_parameter(&e, &e.main_mem, 0);
}

// Band 1 a high-pass at 50 Hz, band 6 a low-pass at 18000 Hz, set without a change report.
void set_initial_bands(t_big_eq& e) {
  // Taken from the bank itself, so the starting parameters and memory 0 agree before any button is
  // pressed.
  const BandMemory initial[2] = {kFactoryBank[0].bands[0], kFactoryBank[0].bands[kBands - 1]};
  Band* const targets[2] = {&e.bands[0], &e.bands[kBands - 1]};
  for (int i = 0; i < 2; ++i) {
    targets[i]->on.setValue(static_cast<float>(initial[i].on));
    targets[i]->type.setValue(static_cast<float>(initial[i].type));
    targets[i]->gain.setValue(initial[i].gain);
    targets[i]->freq.setValue(initial[i].freq);
    targets[i]->q.setValue(initial[i].q);
  }
}

}  // namespace

ModuleRecord* create_zub_big_eq(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_big_eq* e = create_module_record<t_big_eq>(1, 1);
  if (!e) return nullptr;
  e->sampling_rate = head.rate;
  // The handlers must be saved before they are replaced below; afterwards set_big_eq and
  // get_big_eq would be calling themselves without end.
  e->default_set = e->set_parameter;
  e->default_get = e->get_parameter;
  e->tick = tick_nothing;
  e->process = process_big_eq;
  e->set_parameter = set_big_eq;
  e->get_parameter = get_big_eq;
  e->reset = reset_big_eq;
  e->parameter_changed = big_eq_changed;
  module_set_names(e, "zub_big_eq", head.name);
  init_parameters(*e);
  set_initial_bands(*e);
  // The bank is copied per instance because store_memory writes into entry 0.
  for (int m = 0; m < kMemories; ++m) e->bank[m] = kFactoryBank[m];
  e->main_factor = 1;
  // Together these make the first frame of the first block fetch all parameters and design all
  // sections.
  e->changed = e->jump = e->force = true;
  return e;
}
