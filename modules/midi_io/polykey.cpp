// `polykey` and `polyvkey`: one record type, the velocity output and its curve parameter being
// the difference. Voices with events are rendered frame by frame, the others write held values.
#include "modules/midi_io/polykey.h"

#include <cmath>
#include <istream>
#include <ostream>

#include "modular/message_queue.h"
#include "modular/state_text.h"
#include "modules/midi_io/keyboard_base.h"
#include "parameters/parameter_t.h"
#include "parameters/voice_allocator.h"
#include "platform/numbers.h"
#include "platform/random15.h"

namespace {

constexpr int kMaxNotes = 1024;
// A blank and the name, padded with blanks to 19 characters.
constexpr int kStateFieldWidth = 19;

enum PolyParameter { kStretch, kError, kCurve, kPolyParameters };

struct PolyParameterRow {
  int id;
  const char* stateName;
  LinearKeyboardScale scale;
  float defaultValue;
};

constexpr PolyParameterRow kPolyRows[kPolyParameters] = {
    {2, "stretch", {3200.0f, 64.0f, 1.0f}, 1.0f},
    {3, "error", {6350.0f, 0.0f, 0.0f}, 0.0f},
    {4, "velocity_curve", {64.0f, 0.0f, 0.0f}, 1.0f},
};

using PolyAllocator = t_VoiceAllocator<OptimalVoiceAgeManager>;

struct t_polykey : t_keyboard_base {
  int parameter_count;  // 2 without the velocity output, 3 with it
  float settings[kPolyParameters];
  bool reset_pending;
  std::unique_ptr<PolyAllocator> allocator;
  // The block's notes; kept here rather than on the audio thread's stack.
  KeyboardNote notes[kMaxNotes];
};

t_polykey* polykey_of(ModuleRecord* record) { return static_cast<t_polykey*>(record); }

int row_of_id(const t_polykey* k, int id) {
  for (int i = 0; i < k->parameter_count; ++i)
    if (kPolyRows[i].id == id) return i;
  return -1;
}

// An all-notes-off or a reset: every gate closes before the block's notes.
void release_all(t_polykey* k, bool* touched) {
  for (int v = 0; v < k->voice_count; ++v) {
    k->voices[v].gate = 0;
    touched[v] = true;
  }
  k->allocator->reset();
  k->reset_pending = false;
}

int collect_notes(t_polykey* k, const t_midi_channel* midi, int frames, bool* touched) {
  int count = 0;
  KeyboardNote note;
  while (keyboard_next_note(k, midi, frames, note)) {
    if (count == kMaxNotes) continue;
    const int voice = note.velocity > 0 ? k->allocator->noteOn(note.note)
                                        : k->allocator->noteOff(note.note);
    keyboard_note_voice(k, note, voice);
    if (note.voice >= 0) touched[note.voice] = true;
    k->notes[count++] = note;
  }
  return count;
}

void play_note(const t_polykey* k, KeyboardVoice& voice, const KeyboardNote& note) {
  if (note.velocity == 0) {
    voice.gate = 0;
    return;
  }
  const float r = static_cast<float>(random15());
  voice.note = note.note;
  voice.gap = kKeyboardGateGap;
  voice.pitch = k->settings[kError] * r / 32768.0f +
                k->settings[kStretch] * static_cast<float>(note.note - 60) / 12.0f;
  voice.velocity = keyboard_velocity_value(note.velocity, k->settings[kCurve]);
  voice.gate = 1;
}

// The voice's notes take effect at their frames; between them its outputs are constant runs.
// The notes are read in order, so one is due no earlier than any note before it.
void render_touched(t_polykey* k, int v, int frames, int count) {
  KeyboardVoice& voice = k->voices[v];
  const KeyboardVoiceBuffers out = keyboard_buffers(k, v);
  int64_t due = k->channel.frameTime;
  int t = 0;
  for (int e = 0; e < count; ++e) {
    const KeyboardNote& note = k->notes[e];
    due = std::max(due, note.time);
    if (note.voice != v) continue;
    const int at = static_cast<int>(due - k->channel.frameTime);
    keyboard_write_run(voice, out, t, at, voice.gate, voice.pitch);
    t = at;
    play_note(k, voice, note);
  }
  keyboard_write_run(voice, out, t, frames, voice.gate, voice.pitch);
  voice.steady = false;
}

void process_polykey(ModuleRecord* record, int frames) {
  t_polykey* k = polykey_of(record);
  frames = std::clamp(frames, 0, kMaxBlockFrames);
  if (keyboard_block_without_input(k, frames)) return;
  const t_midi_channel* midi = keyboard_midi(k);
  bool touched[kKeyboardVoices] = {};
  if ((midi && midi->all_notes_off == 1) || k->reset_pending) release_all(k, touched);
  const int count = collect_notes(k, midi, frames, touched);
  for (int v = 0; v < k->voice_count; ++v) {
    if (touched[v]) render_touched(k, v, frames, count);
    else keyboard_write_held(k, v, frames, k->voices[v].gate, k->voices[v].pitch);
  }
  keyboard_apply_bend(k, midi, frames);
  k->channel.frameTime += frames;
}

int set_parameter_polykey(ModuleRecord* record, t_parameter_message* message) {
  t_polykey* k = polykey_of(record);
  float x = 0;
  if (!message_number(message, x) || std::isnan(x)) return 0;
  const int row = row_of_id(k, message->parameter_id);
  if (row >= 0) k->settings[row] = kPolyRows[row].scale.value(x);
  return 0;
}

int get_parameter_polykey(ModuleRecord* record, int id, t_parameter_message* message) {
  t_polykey* k = polykey_of(record);
  const int row = row_of_id(k, id);
  if (row < 0) return 1;
  message_fill_midi_int(record, id, kPolyRows[row].scale.midi(k->settings[row]), message);
  return 0;
}

int save_state_polykey(ModuleRecord* record, std::ostream& stream, const char* indent) {
  t_polykey* k = polykey_of(record);
  for (int i = 0; i < k->parameter_count; ++i)
    state_write_line(stream, indent, kPolyRows[i].stateName, number_text(k->settings[i]),
                     kStateFieldWidth);
  return 0;
}

// Values are held to what the knobs reach, so a damaged preset cannot push a curve into
// denormal velocities.
int load_state_polykey(ModuleRecord* record, std::istream& stream) {
  t_polykey* k = polykey_of(record);
  const int read = state_read_pairs(stream, [k](const std::string& name, const std::string& value) {
    for (int i = 0; i < k->parameter_count; ++i) {
      const PolyParameterRow& row = kPolyRows[i];
      if (name == row.stateName)
        read_state_value(value, row.scale.lowest(), row.scale.highest(), k->settings[i]);
    }
  });
  if (read != 0) return -1;
  for (int i = 0; i < k->parameter_count; ++i) module_report_read_back(record, kPolyRows[i].id);
  return 0;
}

ModuleRecord* create_poly_keyboard(const char* text, int parameters, int stride, const char* key) {
  t_polykey* k = create_keyboard_record<t_polykey, PolyAllocator>(text, stride, key);
  if (!k) return nullptr;
  k->parameter_count = parameters;
  for (int i = 0; i < kPolyParameters; ++i) k->settings[i] = kPolyRows[i].defaultValue;
  k->process = process_polykey;
  k->set_parameter = set_parameter_polykey;
  k->get_parameter = get_parameter_polykey;
  k->save_state = save_state_polykey;
  k->load_state = load_state_polykey;
  k->reset = [](ModuleRecord* record) { polykey_of(record)->reset_pending = true; };
  return k;
}

}  // namespace

ModuleRecord* create_polykey(const char* creation_text) {
  return create_poly_keyboard(creation_text, 2, 2, "polykey");
}

ModuleRecord* create_polyvkey(const char* creation_text) {
  return create_poly_keyboard(creation_text, 3, 3, "polyvkey");
}
