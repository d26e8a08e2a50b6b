// The VN keyboard's record: its parameter table, allocators, hold stage, voice assignment (poly
// or mono), the voice core with its retrigger gaps, the pitch wheel and the unison rings.
#include "modules/midi_io/vn_polyvkey.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modular/message_queue.h"
#include "modular/tempo.h"
#include "modular/record_ports.h"
#include "modules/midi_io/keyboard_base.h"
#include "modules/midi_io/vn_arpeggiator.h"
#include "parameters/parameter_table.h"
#include "parameters/voice_allocator.h"
#include "platform/numbers.h"

namespace {

constexpr int kVnVersion = 2;
// A stolen voice whose gate is open is held closed this long (standard retriggering): 400
// frames at 44.1 kHz, the same time at any rate, so that the stolen note has released as far
// when the new one starts (counted in frames, at 96 kHz a horn's stolen high note was still
// loud when the low note that took its voice raised the voice's level, and it peaked near full
// scale).
constexpr double kStealGapSeconds = 400 / 44100.0;
// The longest unison delay, in seconds, and the copies behind a voice.
constexpr float kLongestUnisonDelay = 0.1f;
// Unison mode 2 plays a primary and three copies, which is why unison_divisor returns 4 for it.
constexpr int kMostCopies = 3;
// The ramp is counted in frames: about 18 ms at 44.1 kHz, shorter at higher rates.
constexpr int kVnBendFrames = 800;
constexpr float kBendTargetEpsilon = 1e-6f;
// A retuned note may move this far, in octaves, from its tempered pitch.
constexpr float kMostNoteTuning = 16.0f;

// Indices into the parameter table, in table order.
enum VnParameter {
  // The order must match vn_specs entry by entry. The five digits and the sixteen steps are runs
  // addressed as pDigit0 + i and pArpStep0 + i, so an entry inserted on one side alone shifts
  // every index after it.
  pStretch, pError, pCurve, pMonoPoly, pVoiceMode, pUnisonMode, pUnisonDetune, pUnisonDelay,
  pTuningInt, pTuningDec, pOctave, pSemitone, pHoldPedal, pUnused, pTuningRef, pTuningFine,
  pTuningType, pDigit0, pBendRange = pDigit0 + 5, pPolyphony, pAltOn, pAltMode, pArpStep0,
  pArpActive = pArpStep0 + kArpSteps, pArpLength, pArpOctaveRange, pArpOctaveSpan, pArpOrder,
  pArpSync, pArpRate, pArpLatch, pLowestKey, pHighestKey, kVnParameters
};

const char* const kStepNames[kArpSteps] = {
    "arp_step_0",  "arp_step_1",  "arp_step_2",  "arp_step_3",  "arp_step_4",  "arp_step_5",
    "arp_step_6",  "arp_step_7",  "arp_step_8",  "arp_step_9",  "arp_step_10", "arp_step_11",
    "arp_step_12", "arp_step_13", "arp_step_14", "arp_step_15"};

std::vector<ParameterSpec> vn_specs(float bendRange, int voices) {
  using K = ParameterKind;
  // Kept out of saved states but still settable, unlike the display entries, which the keyboard
  // itself writes.
  constexpr int kLoadOnly = kParameterNotSaved;
  constexpr int kDisplay = kParameterNotSaved | kParameterNotSettable;
  std::vector<ParameterSpec> specs = {
      {2, "stretch", K::Linear, 0.992f, 1.008f, 1.0f},
      {3, "error", K::Linear, 0.0f, 0.02f, 0.0f},
      {4, "velocity_curve", K::Linear, 0.0f, 2.0f, 1.0f},
      {kVnMonoPolyId, "mono_poly", K::Integer, 0, 1, 1},
      {kVnVoiceModeId, "voice_mode", K::Integer, 0, 2, 2},
      {kVnUnisonModeId, "unisson_mode", K::Integer, 0, 2, 0},
      {kVnUnisonDetuneId, "unisson_detune", K::ExponentialZero, 0.001f, 1.0f, 0.005f},
      {kVnUnisonDelayId, "unisson_delay", K::ExponentialZero, 0.002f, kLongestUnisonDelay, 0.005f},
      {10, "tuning_int", K::Integer, 377, 504, 440, kLoadOnly},
      {11, "tuning_dec", K::Integer, 0, 99, 0, kLoadOnly},
      {kVnOctaveId, "octave_detune", K::Integer, -3, 3, 0},
      {kVnSemitoneId, "semitone_detune", K::Integer, -12, 12, 0},
      {kVnHoldPedalId, "do_hold_pedal", K::Integer, 0, 1, 1},
      {15, "", K::Integer, 0, 1, 0},
      {kVnTuningRefId, "tuning_note_ref", K::Integer, 0, 127, 69},
      {kVnTuningFineId, "tuning_fine", K::Linear, -1.0f / 24, 1.0f / 24, 0.0f},
      {kVnTuningTypeId, "tuning_type", K::Integer, 0, 1, 0},
      {20, "", K::Integer, 0, 15, 0, kDisplay},
      {21, "", K::Integer, 0, 9, 0, kDisplay},
      {22, "", K::Integer, 0, 9, 0, kDisplay},
      {23, "", K::Integer, 0, 9, 0, kDisplay},
      {24, "", K::Integer, 0, 9, 0, kDisplay},
      {kVnBendRangeId, "", K::Linear, 0.0f, 1.0f, bendRange, kLoadOnly},
      {kVnPolyphonyId, "polyphony", K::Integer, 0, 30, static_cast<float>(voices - 2), kLoadOnly},
      {kVnAltUnisonOnId, "alt_unison_on", K::Integer, 0, 1, 0, kLoadOnly},
      {kVnAltUnisonModeId, "alt_unison_mode", K::Integer, 0, 1, 0, kLoadOnly}};
  // The ids and the table indices both run on without gaps, so step i is id kVnArpFirstStepId + i
  // and index pArpStep0 + i.
  for (int i = 0; i < kArpSteps; ++i)
    specs.push_back({kVnArpFirstStepId + i, kStepNames[i], K::Integer, 0, 1, 1});
  specs.push_back({kVnArpActiveId, "arp_active", K::Integer, 0, 1, 0, 0, parameter_unit::OnOff});
  specs.push_back({kVnArpLengthId, "arp_length", K::Integer, 0, 15, 15});
  specs.push_back({kVnArpOctaveRangeId, "arp_octave_range", K::Integer, 0, 4, 0});
  specs.push_back({kVnArpOctaveSpanId, "arp_octave_span", K::Integer, 0, 2, 1});
  specs.push_back({kVnArpOrderId, "arp_note_order", K::Integer, 0, 5, 0});
  specs.push_back({kVnArpSyncId, "arp_sync", K::Integer, 0, 24, 17});
  specs.push_back({kVnArpRateId, "arp_rate", K::Exponential, 1, 50, 5});
  specs.push_back({kVnArpLatchId, "arp_latch", K::Integer, 0, 1, 0});
  specs.push_back({kVnLowestKeyId, "lowest_key", K::Integer, 0, 127, 0, kLoadOnly});
  specs.push_back({kVnHighestKeyId, "highest_key", K::Integer, 0, 127, 127, kLoadOnly});
  return specs;
}

using OptimalAllocator = t_VoiceAllocator<OptimalVoiceAgeManager>;
using LowAllocator = t_VoiceAllocator<LowNotePriorityVoiceAgeManager>;
using HighAllocator = t_VoiceAllocator<HighNotePriorityVoiceAgeManager>;

// Voice events of a block: the note event with the voice it went to.
struct VoiceEvent {
  int64_t time;
  int note;
  int velocity;
  // -1 when no primary voice took the note; the event then only carries its time.
  int voice;
};

// Three rings (gate, pitch, velocity) of `length` frames per primary voice that has copies.
struct UnisonRings {
  std::unique_ptr<float[]> ring[3];
  // A power of two, because positions wrap by masking with length - 1.
  int length = 0;
  int voices = 0;
  // Shared by all voices and all three rings, so it moves once per block, after the last voice is
  // written.
  int writeHead = 0;

  void clear() {
    for (auto& r : ring)
      if (r) std::fill(r.get(), r.get() + static_cast<size_t>(length) * voices, 0.0f);
    writeHead = 0;
  }
};

struct t_vn_polyvkey : t_keyboard_base {
  bool honest;
  ParameterTable parameters;
  // Pitch of each note in octaves from note 60, before stretch, error and transposition.
  float tuning[kVnNotes];
  // The transposition already contained in the voices' pitches, in octaves.
  float applied_transpose;
  // Each allocator array is indexed by the unison mode, so every mode has allocators of its own
  // and a switch allocates no memory.
  std::unique_ptr<HighAllocator> high[3];
  std::unique_ptr<LowAllocator> low[3];
  std::unique_ptr<OptimalAllocator> optimal[3];
  // Points into one of the nine allocators above and owns nothing.
  VoiceAllocator* current;
  int active;  // voices in play
  // Voices 0 to group - 1 are played by the allocators; copy c of voice i is voice c · group + i.
  int group;   // primary voices
  int mono_velocity[kVnNotes];
  // 0 for a key that is up, otherwise its press number; a higher number is a later press.
  int mono_order[kVnNotes];
  int order_counter;
  int last_mono_note;
  HoldStage input;
  VnEventList input_list;
  Arpeggiator arp;
  VnEventList arp_list;
  UnisonRings unison;
  // The gate value at the end of the last written run, by which vn_run recognises a rising gate
  // across blocks.
  float last_gate[kKeyboardVoices];
  // Asks the next block for a full_reset; finish_block clears it.
  bool refresh;
  bool reset_pending;
  int last_mono_poly;
  int last_voice_mode;
  int last_unison_mode;
  bool last_arp_active;
  int event_count;
  VoiceEvent events[kVnMaxEvents];
};

t_vn_polyvkey* vn_of(ModuleRecord* record) { return static_cast<t_vn_polyvkey*>(record); }

float value(const t_vn_polyvkey* k, int p) { return k->parameters.value(p); }
int whole(const t_vn_polyvkey* k, int p) { return int_toward_zero(k->parameters.value(p)); }
bool is_on(const t_vn_polyvkey* k, int p) { return whole(k, p) != 0; }

// With 8 active voices the modes 0, 1 and 2 leave 8, 4 and 2 primaries.
int unison_divisor(int mode) { return mode == 2 ? 4 : mode == 1 ? 2 : 1; }
int unison_mode(const t_vn_polyvkey* k) { return std::clamp(whole(k, pUnisonMode), 0, 2); }

// The allocator of the voice mode (0 high-note, 1 low-note, 2 optimal) at the unison size.
VoiceAllocator* allocator_of(t_vn_polyvkey* k) {
  const int size = unison_mode(k);
  switch (std::clamp(whole(k, pVoiceMode), 0, 2)) {
    case 0: return k->high[size].get();
    case 1: return k->low[size].get();
    default: return k->optimal[size].get();
  }
}

void select_allocator(t_vn_polyvkey* k) {
  VoiceAllocator* chosen = allocator_of(k);
  // The group may have changed while another allocator was in use, so a newly chosen one is given
  // the present size.
  if (chosen != k->current) chosen->setPolyphony(k->group);
  k->current = chosen;
  k->last_voice_mode = whole(k, pVoiceMode);
}

// Idle allocators are reset too; one selected later would otherwise still believe in old notes.
void reset_allocators(t_vn_polyvkey* k) {
  for (int size = 0; size < 3; ++size) {
    k->high[size]->reset();
    k->low[size]->reset();
    k->optimal[size]->reset();
  }
}

void set_parameter_value(t_vn_polyvkey* k, int p, float x, int reason) {
  Parameter& parameter = k->parameters[p];
  parameter.setHeldValue(x);
  // Calling the hook by hand gives the value its side effects, such as the new frequency digits
  // after a fine tune.
  k->parameter_changed(k, parameter.getId(), reason);
}

// The active count from parameter 26; unison mode 2 needs four voices or falls back to mode 1.
void clamp_active(t_vn_polyvkey* k) {
  // The parameter stores the voice count minus 2, so 6 means 8 voices. The clamp keeps the count
  // within the voices that were created.
  k->active = std::clamp(whole(k, pPolyphony) + 2, 1, k->voice_count);
  if (unison_mode(k) == 2 && k->active <= 3) {
    if (k->voice_count >= 4) {
      k->active = 4;
    } else {
      // With fewer than four voices in the record, mode 2 cannot fit one primary and three copies.
      // The new value is reported because nobody sent it.
      k->parameters[pUnisonMode].setValue(1);
      module_report_read_back(k, kVnUnisonModeId);
    }
  }
  // One active voice in mode 1 would divide to 0; one primary always remains.
  k->group = std::max(1, k->active / unison_divisor(unison_mode(k)));
}

void zero_gates(t_vn_polyvkey* k, int from, int frames) {
  for (int v = from; v < k->voice_count; ++v) {
    keyboard_fill(keyboard_gate(k, v), 0.0f, 0, frames);
    // The buffer no longer holds the voice's values, so write_held must not skip it.
    k->voices[v].steady = false;
  }
}

// f = middle C · 2^(table[ref] + fine), shown as four digits and a rounded tenth.
void show_reference(t_vn_polyvkey* k) {
  const int ref = std::clamp(whole(k, pTuningRef), 0, kVnNotes - 1);
  const double f = kMiddleCHz * std::exp2(static_cast<double>(k->tuning[ref]) + value(k, pTuningFine));
  int whole_hz = int_toward_zero(f);
  int tenth = int_toward_zero((f - whole_hz) * 10.0);
  // Rounds the tenth and carries: 439.97 gives 439 and 9, the rest of 0.07 raises 9 to 10, and the
  // display becomes 440.0.
  if (f - whole_hz - tenth / 10.0 > 0.05) ++tenth;
  if (tenth >= 10) {
    tenth = 0;
    ++whole_hz;
  }
  const int digits[5] = {whole_hz / 1000, whole_hz / 100 % 10, whole_hz / 10 % 10, whole_hz % 10,
                         tenth};
  for (int i = 0; i < 5; ++i) {
    k->parameters[pDigit0 + i].setValue(static_cast<float>(digits[i]));
    module_report_read_back(k, kVnFirstDigitId + i);
  }
}

void parameter_changed_vn_polyvkey(ModuleRecord* record, int id, int reason) {
  t_vn_polyvkey* k = vn_of(record);
  if (id == kVnTuningFineId) {
    show_reference(k);
  } else if (id == kVnBendRangeId && reason == kParameterSet) {
    k->bend.range = value(k, pBendRange);
  } else if (id == kVnPolyphonyId && reason == kParameterSet) {
    clamp_active(k);
    k->current->setPolyphony(k->group);
    // Voices past the group are no longer rendered, so a gate left open in their buffers would
    // stay open. Before the ports exist there is no buffer to clear.
    if (k->ports) zero_gates(k, k->group, kMaxBlockFrames);
    k->refresh = true;
  } else if (id == kVnAltUnisonOnId || id == kVnAltUnisonModeId) {
    // Maps the switch and its mode 0 or 1 to unison mode 0, 1 or 2. The hook is not called;
    // follow_mode_changes notices the new mode in the next block.
    k->parameters[pUnisonMode].setValue(is_on(k, pAltOn) ? whole(k, pAltMode) + 1.0f : 0.0f);
  } else if (id == kVnArpLatchId && !is_on(k, pArpLatch)) {
    k->arp.latchRestart = false;
  } else if (id == kVnLowestKeyId || id == kVnHighestKeyId) {
    k->lowest_key = whole(k, pLowestKey);
    k->highest_key = whole(k, pHighestKey);
  }
}

// A state from version 1 gave the reference as a frequency; it becomes detunes and a fine tune.
void convert_old_reference(t_vn_polyvkey* k) {
  set_parameter_value(k, pTuningType, 0, kParameterLoaded);
  set_parameter_value(k, pTuningRef, 60, kParameterLoaded);
  // A reference of 415 Hz gives c = -0.0844, that is 1.013 semitones down: semitone -1 and a fine
  // tune of about -0.0011 octaves.
  const double c = std::log2((whole(k, pTuningInt) + whole(k, pTuningDec) / 100.0) / 440.0);
  const int d = c < 0 ? -1 : 1;
  int e = int_toward_zero(std::fabs(c));
  const double s = (std::fabs(c) - e) * 12.0;
  int f = int_toward_zero(s);
  double r = (s - f) / 12.0;
  // More than half a semitone rounds up to the next one. For 455 Hz the rest is 0.0484 octaves, so
  // f becomes 1 and the fine tune -0.035, within the parameter's ±1/24.
  if (r > 1.0 / 24) {
    r -= 1.0 / 12;
    ++f;
  }
  set_parameter_value(k, pTuningFine, static_cast<float>(r * d), kParameterLoaded);
  f *= d;
  e *= d;
  // Old and new detune may add up past ±12. Each fold moves 12 semitones into one octave and keeps
  // the sum: 12 + 1 becomes semitone 1 and one octave more.
  int semitone = whole(k, pSemitone);
  while (semitone + f > 12) f -= 12, ++e;
  while (semitone + f < -12) f += 12, --e;
  semitone += f;
  const int octave = whole(k, pOctave);
  // A full 12 semitones is written as an octave as long as the octave parameter has room for it.
  if (semitone == 12 && octave + e < 3) semitone = 0, ++e;
  if (semitone == -12 && octave + e > -3) semitone = 0, --e;
  set_parameter_value(k, pSemitone, static_cast<float>(semitone), kParameterLoaded);
  set_parameter_value(k, pOctave, static_cast<float>(octave + e), kParameterLoaded);
  for (int id : {kVnTuningTypeId, kVnTuningRefId, kVnTuningFineId, kVnSemitoneId, kVnOctaveId})
    module_report_read_back(k, id);
}

int load_state_vn_polyvkey(ModuleRecord* record, std::istream& stream) {
  const int result = module_load_state_default(record, stream);
  if (module_get_version(record) == kVnVersion && module_get_loaded_version(record) < kVnVersion)
    convert_old_reference(vn_of(record));
  return result;
}

// Note-tuning events of the block, on every channel, retune one note each.
void apply_note_tuning(t_vn_polyvkey* k) {
  const MidiEventBuffer& events = k->channel.state->block_events;
  for (uint64_t i = 0; i < events.size(); ++i) {
    const MidiEvent& e = events.at(i);
    if (e.kind() != MidiEvent::kEngineSpecial || e.status != 0xF0 || e.data1 != 0x80 ||
        e.data2 >= kVnNotes)
      continue;
    // A non-finite value would stay in the table and spoil each later note on that key.
    if (!std::isfinite(e.value)) continue;
    // The value replaces the earlier retuning instead of adding to it. Voices read the table at
    // their note-on, so sounding notes keep their pitch.
    k->tuning[e.data2] = static_cast<float>(e.data2 - 60) / 12.0f +
                         std::clamp(e.value, -kMostNoteTuning, kMostNoteTuning);
  }
}

// The hold pedal stage over the channel's notes of the block.
void run_input_stage(t_vn_polyvkey* k, const t_midi_channel* midi, int frames) {
  const bool hold = midi && midi->damper_on && is_on(k, pHoldPedal);
  k->input_list.count = 0;
  // The pedal's releases come first, at the block's start, so they precede the block's own notes
  // in the list.
  k->input.setHold(hold, k->channel.frameTime, k->input_list);
  KeyboardNote note;
  while (keyboard_next_note(k, midi, frames, note))
    k->input.feed({note.time, note.note, note.velocity}, hold, k->input_list);
}

ArpSettings arp_settings(const t_vn_polyvkey* k, const t_midi_channel* midi) {
  ArpSettings s;
  s.rate = k->rate;
  for (int i = 0; i < kArpSteps; ++i) s.steps[i] = is_on(k, pArpStep0 + i);
  s.length = std::clamp(whole(k, pArpLength), 0, kArpSteps - 1);
  s.octaveRange = std::clamp(whole(k, pArpOctaveRange), 0, 4);
  s.octaveSpan = std::clamp(whole(k, pArpOctaveSpan), 0, 2);
  // Not clamped: the parameter allows 5, for which the arpeggiator finds no next note and plays
  // nothing.
  s.order = whole(k, pArpOrder);
  s.sync = std::clamp(whole(k, pArpSync), 0, 24);
  // The lower bound keeps the arpeggiator's clock from dividing by 0.
  s.stepsPerSecond = std::clamp(value(k, pArpRate), 1.0f, 50.0f);
  s.latch = is_on(k, pArpLatch);
  // The pedal itself, whether or not the hold pedal parameter is on; while it is down a new chord
  // does not replace the latched one.
  s.pedalDown = midi && midi->damper_on;
  return s;
}

// Every voice closes; allocators, stages and the mono state start over.
void full_reset(t_vn_polyvkey* k, bool* touched) {
  for (int v = 0; v < k->group; ++v) {
    if (k->voices[v].gate <= 0) continue;
    k->voices[v].gate = 0;
    // Marks the voice so that render_touched writes the closed gate; write_held would skip a
    // steady buffer and leave the gate open.
    touched[v] = true;
  }
  reset_allocators(k);
  // Only the stages forget their keys. Notes already listed for this block stay in the list and
  // are assigned afterwards.
  k->input.clear();
  k->arp.clear();
  std::memset(k->mono_velocity, 0, sizeof k->mono_velocity);
  std::memset(k->mono_order, 0, sizeof k->mono_order);
  k->order_counter = 0;
  k->last_mono_note = -1;
}

void add_voice_event(t_vn_polyvkey* k, const VnEvent& e, int voice, bool* touched) {
  // An event without a usable voice is still stored, because its time holds back later events in
  // render_touched. A list event yields at most one voice event, so the array holds a full list.
  if (voice < 0 || voice >= k->group) voice = -1;
  else touched[voice] = true;
  if (k->event_count < kVnMaxEvents) k->events[k->event_count++] = {e.time, e.note, e.velocity, voice};
}

// The sounding mono note: highest, lowest or the most recently pressed of the held ones.
int mono_choice(t_vn_polyvkey* k) {
  const int mode = whole(k, pVoiceMode);
  int chosen = -1;
  for (int n = 0; n < kVnNotes; ++n) {
    if (k->mono_order[n] == 0) continue;
    // The scan runs upwards: mode 0 keeps overwriting and ends at the highest key, mode 1 stops at
    // the first, and mode 2 keeps the largest press number.
    if (chosen < 0 || mode == 0 || (mode == 2 && k->mono_order[n] > k->mono_order[chosen])) chosen = n;
    if (mode == 1) break;
  }
  // Brings the counter back to the newest key still held, so it does not grow without end. With
  // presses 1, 2 and 3 and the third released, the next press is 3 again and still the largest.
  if (mode == 2 && chosen >= 0) k->order_counter = k->mono_order[chosen];
  return chosen;
}

void assign_mono(t_vn_polyvkey* k, const VnEvent& e, bool* touched) {
  k->mono_velocity[e.note] = e.velocity;
  k->mono_order[e.note] = e.velocity > 0 ? ++k->order_counter : 0;
  const int chosen = mono_choice(k);
  if (chosen < 0) {
    // The last key went up: voice 0 gets a note-off for the note it was playing, whichever key was
    // released.
    if (k->last_mono_note >= 0) add_voice_event(k, {e.time, k->last_mono_note, 0}, 0, touched);
    k->last_mono_note = -1;
  } else if (chosen != k->last_mono_note) {
    // Also the way back to a key still held: it starts again with the velocity of its own press.
    // If the choice did not change, the event makes no sound.
    add_voice_event(k, {e.time, chosen, k->mono_velocity[chosen]}, 0, touched);
    k->last_mono_note = chosen;
  }
}

void assign_voices(t_vn_polyvkey* k, const VnEventList& list, bool* touched) {
  k->event_count = 0;
  const bool poly = is_on(k, pMonoPoly);
  for (int i = 0; i < list.count; ++i) {
    const VnEvent& e = list.events[i];
    if (!poly) {
      assign_mono(k, e, touched);
      continue;
    }
    const int voice = e.velocity > 0 ? k->current->noteOn(e.note) : k->current->noteOff(e.note);
    add_voice_event(k, e, voice, touched);
  }
}

// The global transposition moves every sounding voice at once.
void apply_transpose(t_vn_polyvkey* k) {
  // In octaves: octave 1 with semitone -3 and no fine tune gives 0.75.
  const float h = value(k, pTuningFine) + whole(k, pOctave) + whole(k, pSemitone) / 12.0f;
  if (h == k->applied_transpose) return;
  for (int v = 0; v < k->group; ++v) {
    // Only the difference is added, since each pitch contains the old transposition. This runs
    // before the block's notes are rendered, and they add the new one.
    k->voices[v].pitch += h - k->applied_transpose;
    k->voices[v].steady = false;
  }
  k->applied_transpose = h;
}

int steal_gap(const t_vn_polyvkey* k) {
  // 400 frames at 44.1 kHz become 435 at 48 kHz and 871 at 96 kHz.
  return static_cast<int>(std::lround(kStealGapSeconds * k->rate));
}

void play_voice_event(t_vn_polyvkey* k, int v, const VoiceEvent& e) {
  KeyboardVoice& voice = k->voices[v];
  if (e.velocity == 0) {
    // Pitch and velocity stay as they are, so the release sounds at the note's own pitch.
    voice.gate = 0;
    voice.gap = 0;
    return;
  }
  const bool open = voice.gate > 0;
  if (k->honest) {
    k->wake.wakeVoice(v);
    // Here the voice wakes at its note-on, and a closed voice opens without a gap.
    voice.gap = open ? kKeyboardGateGap : 0;
  } else {
    const bool poly = is_on(k, pMonoPoly);
    // A stolen voice is not woken yet: vn_run wakes it when its gate rises, after the old note has
    // had the gap to release.
    if (!(open && poly)) k->wake.wakeVoice(v);
    voice.gap = open && poly ? steal_gap(k) : kKeyboardGateGap;
  }
  float p = k->tuning[e.note];
  if (whole(k, pTuningType) == 0) {
    const float reference = k->tuning[std::clamp(whole(k, pTuningRef), 0, kVnNotes - 1)];
    const float r = static_cast<float>(k->pitch_error.draw(k));
    // Note 72 against reference 69 with stretch 1.004 gives 0.75 + 0.25 · 1.004 = 1.001. Tuning
    // type 1 takes the table as it stands and draws no random number.
    p = reference + (p - reference) * value(k, pStretch) + value(k, pError) * r / 32768.0f;
  }
  voice.note = e.note;
  // Includes the transposition, on which apply_transpose relies when it later adds only the
  // difference.
  voice.pitch = p + k->applied_transpose;
  voice.velocity = keyboard_velocity_value(e.velocity, value(k, pCurve));
  voice.gate = 1;
}

// Frames [from, to) of the voice's held values; a gate rising after its gap wakes the voice.
void vn_run(t_vn_polyvkey* k, int v, const KeyboardVoiceBuffers& out, int from, int to) {
  if (from >= to) return;
  KeyboardVoice& voice = k->voices[v];
  const int quiet = std::min(voice.gap, to - from);
  // The gate rises if a gap ends inside this run or the last run ended closed. With a gap of 435
  // and runs of 256, the first is all quiet and the second opens after 179 frames. A gap ending
  // exactly with the run is caught by last_gate in the next.
  const bool rises = voice.gate > 0 && quiet < to - from && (quiet > 0 || k->last_gate[v] == 0);
  if (rises && !k->honest) k->wake.wakeVoice(v);
  keyboard_write_run(voice, out, from, to, voice.gate, voice.pitch);
  k->last_gate[v] = quiet < to - from ? voice.gate : 0.0f;
}

void render_touched(t_vn_polyvkey* k, int v, int frames) {
  const KeyboardVoiceBuffers out = keyboard_buffers(k, v);
  int64_t due = k->channel.frameTime;
  int t = 0;
  for (int e = 0; e < k->event_count; ++e) {
    const VoiceEvent& event = k->events[e];
    // Times never run backwards and stay inside the block. An event due at or after the block's
    // end lands at `frames`: it changes the voice now and is heard from the next block on.
    due = std::clamp(std::max(due, event.time), k->channel.frameTime, k->channel.frameTime + frames);
    if (event.voice != v) continue;
    const int at = static_cast<int>(due - k->channel.frameTime);
    vn_run(k, v, out, t, at);
    t = at;
    play_voice_event(k, v, event);
  }
  vn_run(k, v, out, t, frames);
  // The buffer may hold several notes, so the next block has to write it anew.
  k->voices[v].steady = false;
}

void write_held(t_vn_polyvkey* k, int v, int frames) {
  KeyboardVoice& voice = k->voices[v];
  // The buffer already holds these values from an earlier block. If this block is longer, only the
  // missing frames are written below.
  if (voice.steady && voice.steadyLength >= frames) return;
  // Read before the run: a block that begins with a gap has mixed gate values and cannot count as
  // steady.
  const bool gapless = voice.gap == 0;
  vn_run(k, v, keyboard_buffers(k, v), voice.steady ? voice.steadyLength : 0, frames);
  voice.steadyLength = frames;
  voice.steady = gapless;
}

// The wheel's target is taken only between ramps, and only when it moved.
void apply_bend(t_vn_polyvkey* k, const t_midi_channel* midi, int frames) {
  PitchBendRamp& bend = k->bend;
  SmoothRamp& offset = bend.offset;
  const int wheel = midi ? std::clamp(midi->pitch, 0, 16383) : 8192;
  // With the wheel centred and the ramp at rest on 0 the buffers stay untouched, so steady voices
  // keep their shortcut.
  if (wheel == 8192 && offset.current == 0 && offset.target == 0) return;
  // Wheel position 12288 is half the range upwards and 0 the full range downwards.
  const float goal = static_cast<float>(wheel - 8192) / 8192.0f * bend.range;
  if (offset.remaining == 0 && std::fabs(goal - offset.target) > kBendTargetEpsilon)
    offset.retarget(goal);
  float offsets[kMaxBlockFrames];
  // The ramp advances once per frame for all voices together; stepping it inside the voice loop
  // would run it too fast.
  for (int t = 0; t < frames; ++t) offsets[t] = bend.next();
  for (int v = 0; v < k->group; ++v) {
    float* pitch = keyboard_pitch(k, v);
    for (int t = 0; t < frames; ++t) pitch[t] += offsets[t];
    // The offset was added in place. Were the buffer still steady, the next block would add its
    // offset on top of this one.
    k->voices[v].steady = false;
  }
}

bool voice_awake(const t_vn_polyvkey* k, int v) {
  const TimeSaverCounter* groups = k->wake.voiceGroups;
  return groups && groups->groups && v < groups->member_count && groups->groups[v].active;
}

// A ring's frames from `at` on (wrapping once at most) plus `shift`, and the other way round.
void read_ring(const float* ring, int length, int at, float* out, int frames, float shift) {
  // The mask also wraps negative positions: with length 8, -3 becomes 5. Reading 6 frames there
  // takes 3 from position 5 and 3 from the start.
  at &= length - 1;
  const int first = std::min(frames, length - at);
  std::copy(ring + at, ring + at + first, out);
  std::copy(ring, ring + frames - first, out + first);
  if (shift == 0.0f) return;
  for (int t = 0; t < frames; ++t) out[t] += shift;
}

void write_ring(float* ring, int length, int at, const float* in, int frames) {
  at &= length - 1;
  const int first = std::min(frames, length - at);
  std::copy(in, in + first, ring + at);
  std::copy(in + first, in + frames, ring);
}

// Copies c = 1..3 of a primary voice play its outputs c·d frames later, detuned.
void play_unison(t_vn_polyvkey* k, int frames) {
  const int mode = unison_mode(k);
  UnisonRings& u = k->unison;
  if (mode == 0 || u.voices == 0) return;
  const int copies = mode == 1 ? 1 : kMostCopies;
  // The limit keeps the last copy's read, three delays back, clear of the block just written. A
  // delay of 0.005 s at 44.1 kHz puts the copies about 220, 440 and 660 frames behind.
  const int delay = std::clamp(int_toward_zero(value(k, pUnisonDelay) * k->rate), 0,
                               (u.length - kMaxBlockFrames) / kMostCopies);
  const float detune = value(k, pUnisonDetune);
  // In octaves: a detune of 0.005 shifts the copies by +6, -6 and +12 cents.
  const float shifts[kMostCopies] = {detune, -detune, 2.0f * detune};
  for (int i = 0; i < std::min(k->group, u.voices); ++i) {
    const KeyboardVoiceBuffers primary = keyboard_buffers(k, i);
    const float* sources[3] = {primary.gate, primary.pitch, primary.velocity};
    // Written before the copies read, so a delay of 0 finds the current block. The pitch already
    // contains the wheel's bend.
    for (int r = 0; r < 3; ++r)
      write_ring(u.ring[r].get() + static_cast<size_t>(i) * u.length, u.length, u.writeHead,
                 sources[r], frames);
    for (int c = 1; c <= copies; ++c) {
      // With 8 voices in groups of 2, primary 0 has the copies 2, 4 and 6 and primary 1 has 3, 5
      // and 7.
      const int copy = c * k->group + i;
      if (copy >= k->voice_count) continue;
      // No note event reaches a copy, so it is kept awake for as long as its primary is.
      if (voice_awake(k, i)) k->wake.wakeVoice(copy);
      const KeyboardVoiceBuffers out = keyboard_buffers(k, copy);
      float* targets[3] = {out.gate, out.pitch, out.velocity};
      for (int r = 0; r < 3; ++r)
        read_ring(u.ring[r].get() + static_cast<size_t>(i) * u.length, u.length,
                  u.writeHead - c * delay, targets[r], frames, r == 1 ? shifts[c - 1] : 0.0f);
      k->voices[copy].steady = false;
    }
  }
  u.writeHead = (u.writeHead + frames) & (u.length - 1);
}

void finish_block(t_vn_polyvkey* k, int frames) {
  // The time moves on in blocks without a channel state too, so it stays in step with the
  // engine's.
  k->channel.frameTime += frames;
  k->last_mono_poly = whole(k, pMonoPoly);
  k->refresh = false;
  k->reset_pending = false;
}

// Block steps 5 and 6: a switched arpeggiator or unison mode starts the voices over.
void follow_mode_changes(t_vn_polyvkey* k, int frames) {
  if (is_on(k, pArpActive) != k->last_arp_active) {
    k->last_arp_active = is_on(k, pArpActive);
    k->arp.clear();
    std::memset(k->mono_velocity, 0, sizeof k->mono_velocity);
    // Handled in the same block: process tests the flag after this call and runs full_reset.
    k->refresh = true;
  }
  if (unison_mode(k) != k->last_unison_mode) {
    k->last_unison_mode = unison_mode(k);
    // Primaries and copies are about to change places, so all gates are closed first, or a former
    // copy would keep its last buffer.
    zero_gates(k, 0, frames);
    clamp_active(k);
    // Read again because clamp_active may have lowered mode 2 to 1; the old value would look like
    // another change in the next block.
    k->last_unison_mode = unison_mode(k);
    // Forces select_allocator to pass on the new group size even if the fallback leads back to the
    // same allocator.
    k->current = nullptr;
    select_allocator(k);
    if (k->last_unison_mode == 0) k->unison.clear();
    k->refresh = true;
  }
}

void process_vn_polyvkey(ModuleRecord* record, int frames) {
  t_vn_polyvkey* k = vn_of(record);
  if (!k->ports) return;
  frames = std::clamp(frames, 0, kMaxBlockFrames);
  if (!k->channel.state) {
    for (int v = 0; v < k->group; ++v) {
      const KeyboardVoiceBuffers out = keyboard_buffers(k, v);
      for (float* buffer : {out.gate, out.pitch, out.velocity}) keyboard_fill(buffer, 0.0f, 0, frames);
      k->voices[v].steady = false;
    }
    finish_block(k, frames);
    return;
  }
  apply_note_tuning(k);
  const t_midi_channel* midi = keyboard_midi(k);
  if (whole(k, pVoiceMode) != k->last_voice_mode) select_allocator(k);
  bool touched[kKeyboardVoices] = {};
  // A reset's voice reset comes before the block's notes: a key still down in the input stage
  // from before the reset would make its next note-on count as already down, and be lost.
  if (k->reset_pending && k->refresh) {
    full_reset(k, touched);
    k->refresh = false;
  }
  // Order matters from here: the stage makes the notes, the arpeggiator may replace them, a reset
  // clears old voices, and only then are notes given to voices.
  run_input_stage(k, midi, frames);
  follow_mode_changes(k, frames);
  const VnEventList* list = &k->input_list;
  if (is_on(k, pArpActive)) {
    k->arp_list.count = 0;
    k->arp.run(k->input_list, arp_settings(k, midi), k->channel.frameTime, frames,
               module_input_buffer(k, 1), k->arp_list);
    list = &k->arp_list;
  }
  if (whole(k, pMonoPoly) != k->last_mono_poly || k->refresh ||
      (midi && midi->all_notes_off == 1 && !k->reset_pending))
    full_reset(k, touched);
  assign_voices(k, *list, touched);
  // After the assignment and before rendering, so a note starting in this block uses the new
  // transposition.
  apply_transpose(k);
  for (int v = 0; v < k->group; ++v) {
    if (touched[v]) render_touched(k, v, frames);
    else write_held(k, v, frames);
  }
  apply_bend(k, midi, frames);
  // Comes last, as the copies repeat the primaries' finished outputs.
  play_unison(k, frames);
  finish_block(k, frames);
}

// Each mode keeps its held notes elsewhere: the arpeggiator its count, mono its press numbers and
// poly the current allocator.
bool anything_held(t_vn_polyvkey* k) {
  if (is_on(k, pArpActive)) return k->arp.heldCount > 0;
  if (!is_on(k, pMonoPoly)) {
    for (int order : k->mono_order)
      if (order > 0) return true;
    return false;
  }
  for (int n = 0; n < kVnNotes; ++n)
    if (k->current->isNoteActive(n)) return true;
  return false;
}

void reset_vn_polyvkey(ModuleRecord* record) {
  t_vn_polyvkey* k = vn_of(record);
  // Without unison nothing reads the rings, and they were cleared when it went off.
  if (unison_mode(k) != 0) k->unison.clear();
  k->reset_pending = true;
  k->pitch_error.restart();
  // If nothing is held, no voice reset is asked for and voices already in release are left alone.
  if (anything_held(k)) k->refresh = true;
}

// Rings long enough for the longest delay of the last copy and a block, for the primaries
// that can have copies (half the voices at most).
bool make_rings(t_vn_polyvkey* k) {
  UnisonRings& u = k->unison;
  u.voices = k->voice_count / 2;
  const int needed = kMostCopies * int_toward_zero(kLongestUnisonDelay * k->rate) + kMaxBlockFrames;
  u.length = 1;
  while (u.length < needed) u.length *= 2;
  // A single voice has no copies and needs no memory; play_unison returns early when there are no
  // ring voices.
  if (u.voices == 0) return true;
  const size_t size = static_cast<size_t>(u.length) * u.voices;
  for (auto& ring : u.ring) {
    ring.reset(new (std::nothrow) float[size]);
    if (!ring) return false;
  }
  // The new arrays are uninitialised, and a delayed copy reads frames before they are first
  // written.
  u.clear();
  return true;
}

bool make_allocators(t_vn_polyvkey* k) {
  try {
    for (int size = 0; size < 3; ++size) {
      // `size` is the unison mode, so 8 active voices give allocators for 8, 4 and 2 primaries.
      const int polyphony = std::max(1, k->active / unison_divisor(size));
      k->high[size] = std::make_unique<HighAllocator>(polyphony, k->voice_count);
      k->low[size] = std::make_unique<LowAllocator>(polyphony, k->voice_count);
      k->optimal[size] = std::make_unique<OptimalAllocator>(polyphony, k->voice_count);
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

ModuleRecord* create_vn_keyboard(const char* text, bool honest) {
  KeyboardCreation creation;
  if (!parse_keyboard_creation(text, creation)) return nullptr;
  t_vn_polyvkey* k = create_module_record<t_vn_polyvkey>(1, 3 * creation.voices);
  if (!k) return nullptr;
  keyboard_init(k, creation, 3, "vn_polyvkey");
  k->bend.offset.length = kVnBendFrames;
  k->honest = honest;
  module_set_version(k, kVnVersion);
  // Equal temperament to begin with: note 60 is 0, note 69 is 0.75 and note 72 is 1.
  for (int n = 0; n < kVnNotes; ++n) k->tuning[n] = static_cast<float>(n - 60) / 12.0f;
  try {
    const std::vector<ParameterSpec> specs = vn_specs(creation.bendRange, creation.voices);
    k->parameters.build(specs.data(), static_cast<int>(specs.size()));
  } catch (const std::bad_alloc&) {
    module_free(k);
    return nullptr;
  }
  k->parameters.registerWith(k);
  // Needs the parameters built above, and sets the active count from which make_allocators takes
  // its sizes.
  clamp_active(k);
  if (!make_allocators(k) || !make_rings(k)) {
    module_free(k);
    return nullptr;
  }
  // Seeding the remembered modes keeps the first block from seeing a change and resetting the
  // voices.
  k->last_mono_poly = whole(k, pMonoPoly);
  k->last_unison_mode = unison_mode(k);
  k->last_arp_active = is_on(k, pArpActive);
  select_allocator(k);
  k->input.clear();
  k->arp.clear();
  // The division table is built on first use; that must not be on the audio thread.
  tempo_division_beats();
  k->last_mono_note = -1;
  k->process = process_vn_polyvkey;
  k->reset = reset_vn_polyvkey;
  k->load_state = load_state_vn_polyvkey;
  k->parameter_changed = parameter_changed_vn_polyvkey;
  return k;
}

}  // namespace

ModuleRecord* create_vn_polyvkey(const char* creation_text) {
  return create_vn_keyboard(creation_text, false);
}

// The same record and parameters; the flag changes only when voices are woken and how long a gate
// gap lasts.
ModuleRecord* create_honest_polyvkey(const char* creation_text) {
  return create_vn_keyboard(creation_text, true);
}
