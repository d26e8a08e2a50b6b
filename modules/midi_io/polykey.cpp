// `polykey` and `polyvkey`: one record type, the velocity output and its curve parameter being
// the difference. Voices with events are rendered frame by frame, the others write held values.
#include "modules/midi_io/polykey.h"

#include <istream>
#include <ostream>

#include "modules/midi_io/keyboard_base.h"
#include "parameters/voice_allocator.h"

namespace {

// Every note a block's list of a channel holds, its note-offs past the full list included.
constexpr int kMaxNotes = kMidiMaxNotes + kMidiKeys;

using PolyAllocator = t_VoiceAllocator<OptimalVoiceAgeManager>;

struct t_polykey : t_keyboard_base {
  KeyboardSettings settings;
  bool reset_pending;
  std::unique_ptr<PolyAllocator> allocator;
  // The block's notes; kept here rather than on the audio thread's stack.
  KeyboardNote notes[kMaxNotes];
};

t_polykey* polykey_of(ModuleRecord* record) { return static_cast<t_polykey*>(record); }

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

void play_note(t_polykey* k, KeyboardVoice& voice, const KeyboardNote& note) {
  if (note.velocity == 0) {
    voice.gate = 0;
    return;
  }
  voice.note = note.note;
  voice.gap = kKeyboardGateGap;
  voice.pitch = keyboard_note_pitch(k->settings, note.note, k->pitch_error.draw(k));
  voice.velocity = keyboard_velocity_value(note.velocity, k->settings.values[kCurve]);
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
  keyboard_settings_set(polykey_of(record)->settings, message);
  return 0;
}

int get_parameter_polykey(ModuleRecord* record, int id, t_parameter_message* message) {
  return keyboard_settings_get(record, polykey_of(record)->settings, id, message);
}

int save_state_polykey(ModuleRecord* record, std::ostream& stream, const char* indent) {
  keyboard_settings_save(polykey_of(record)->settings, stream, indent);
  return 0;
}

int load_state_polykey(ModuleRecord* record, std::istream& stream) {
  return keyboard_settings_load(record, polykey_of(record)->settings, stream);
}

ModuleRecord* create_poly_keyboard(const char* text, int parameters, int stride, const char* key) {
  t_polykey* k = create_keyboard_record<t_polykey, PolyAllocator>(text, stride, key);
  if (!k) return nullptr;
  keyboard_settings_init(k->settings, parameters);
  k->process = process_polykey;
  k->set_parameter = set_parameter_polykey;
  k->get_parameter = get_parameter_polykey;
  k->save_state = save_state_polykey;
  k->load_state = load_state_polykey;
  k->reset = [](ModuleRecord* record) {
    polykey_of(record)->reset_pending = true;
    polykey_of(record)->pitch_error.restart();
  };
  return k;
}

}  // namespace

ModuleRecord* create_polykey(const char* creation_text) {
  return create_poly_keyboard(creation_text, 2, 2, "polykey");
}

ModuleRecord* create_polyvkey(const char* creation_text) {
  return create_poly_keyboard(creation_text, 3, 3, "polyvkey");
}
