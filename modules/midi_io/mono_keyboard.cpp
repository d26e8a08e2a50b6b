// `keyboard` and `vkeyboard`: one record computed frame by frame, the velocity output and its
// curve being the difference. Held keys are a table of four, note 0 marking a free entry.
#include "modules/midi_io/mono_keyboard.h"

#include <cstdint>
#include <istream>
#include <ostream>

#include "modular/midi_state.h"
#include "modular/record_noise.h"
#include "modular/record_ports.h"
#include "modules/midi_io/keyboard_base.h"
#include "platform/numbers.h"

namespace {

constexpr int kHeldKeys = 4;
constexpr int kBendFrames = 500;

// One entry of the held-key table. As note 0 means free, a press of note 0 leaves its entry free
// and does not sound.
struct HeldKey {
  int16_t note;
  int16_t velocity;
};

struct MonoFrame {
  float gate, pitch, velocity;
};

// State of one keyboard. `gate` says whether a key sounds, and `gap` counts the frames for which
// the output is still kept low. `base_pitch` leaves out the bend, and `last_note` outlives the
// release of its key.
struct t_mono_keyboard : ModuleRecord {
  float rate;
  KeyboardChannel channel;
  KeyboardSettings settings;
  int gap;
  float gate;
  float base_pitch;
  float velocity;
  PitchBendRamp bend;
  int last_note;
  HeldKey held[kHeldKeys];
  bool reset_pending;
  // The notes' pitch errors, its own: a source shared on the thread would let one instance
  // change another.
  RecordNoise pitch_error;
};

t_mono_keyboard* mono_of(ModuleRecord* record) { return static_cast<t_mono_keyboard*>(record); }

// Velocity 0 is a release and frees the first entry with that note; a press takes the first free
// entry. A fifth key finds no room and is dropped, and its later release then matches nothing. A
// note pressed twice holds two entries and needs two releases.
void hold_key(t_mono_keyboard* k, const t_midi_note& event) {
  const int note = event.note & 0x7F;
  const int velocity = event.velocity & 0x7F;
  for (HeldKey& key : k->held) {
    if (velocity == 0 && key.note == note) {
      key = {0, 0};
      return;
    }
    if (velocity > 0 && key.note == 0) {
      key = {static_cast<int16_t>(note), static_cast<int16_t>(velocity)};
      return;
    }
  }
}

// The channel's notes due by the current frame; true when any was taken.
bool take_notes(t_mono_keyboard* k, const t_midi_channel* midi) {
  KeyboardChannel& channel = k->channel;
  bool taken = false;
  // `nextEvent` moves past each note taken, so none is applied twice, and notes that are overdue
  // are all taken in the same frame. A negative index takes nothing.
  while (midi && channel.nextEvent >= 0 && channel.nextEvent < midi->note_count &&
         static_cast<int64_t>(midi->notes[channel.nextEvent].time) <= channel.frameTime) {
    hold_key(k, midi->notes[channel.nextEvent++]);
    taken = true;
  }
  return taken;
}

// The highest held key sounds; a change of note restarts the gate after a gap.
void sound_highest(t_mono_keyboard* k) {
  const HeldKey* highest = nullptr;
  for (const HeldKey& key : k->held)
    if (key.note != 0 && (!highest || key.note > highest->note)) highest = &key;
  // With no key held the gate closes and any gap is dropped, while pitch and velocity keep their
  // last values for a release that still sounds.
  if (!highest) {
    k->gate = 0;
    k->gap = 0;
    return;
  }
  // With 60 held, pressing 64 moves the pitch up after a gap and releasing it returns to 60 after
  // another; pressing 55 changes nothing. The pitch error is drawn here only, so it stays fixed
  // while the note lasts.
  if (highest->note != k->last_note) {
    k->base_pitch = keyboard_note_pitch(k->settings, highest->note, k->pitch_error.draw(k));
    k->gap = kKeyboardGateGap;
    k->last_note = highest->note;
  }
  k->gate = 1;
  k->velocity = keyboard_velocity_value(highest->velocity, k->settings.values[kCurve]);
}

// Empties the table as well as closing the gate; otherwise the next note taken would bring the old
// keys back. It also settles a pending reset.
void release_all(t_mono_keyboard* k) {
  k->gate = 0;
  k->gap = 0;
  for (HeldKey& key : k->held) key = {0, 0};
  k->reset_pending = false;
}

// One frame; the block honours a pending reset, the tick does not.
MonoFrame mono_frame(t_mono_keyboard* k, bool honourReset) {
  if (k->channel.state) {
    const t_midi_channel* midi = channel_midi(k->channel);
    k->bend.follow(midi ? midi->pitch : kPitchWheelCentre);
    // The release comes before the notes are taken, so a key struck at this same frame still
    // sounds.
    if ((midi && midi->all_notes_off == 1) || (honourReset && k->reset_pending)) release_all(k);
    if (take_notes(k, midi)) sound_highest(k);
  }
  float gate = k->gate;
  // The gap lowers the returned gate alone; `k->gate` stays 1, so the output rises by itself when
  // the count ends.
  if (k->gap > 0) {
    --k->gap;
    gate = 0;
  }
  // The clock moves even without a MIDI state, once per frame, in blocks and ticks alike.
  ++k->channel.frameTime;
  return {gate, k->bend.offset.current + k->base_pitch, k->velocity};
}

void write_frame(t_mono_keyboard* k, const MonoFrame& frame, int at) {
  module_output_buffer(k, 1)[at] = frame.gate;
  module_output_buffer(k, 2)[at] = frame.pitch;
  // The velocity buffer belongs to `vkeyboard` alone, which is created with three outputs and has
  // the curve setting.
  if (k->settings.count > kCurve) module_output_buffer(k, 3)[at] = frame.velocity;
}

void process_mono_keyboard(ModuleRecord* record, int frames) {
  t_mono_keyboard* k = mono_of(record);
  if (!k->ports) return;
  frames = std::clamp(frames, 0, kMaxBlockFrames);
  for (int t = 0; t < frames; ++t) write_frame(k, mono_frame(k, true), t);
}

// Computes one frame into the start of the buffers. A pending reset is left for the next block.
void tick_mono_keyboard(ModuleRecord* record) {
  t_mono_keyboard* k = mono_of(record);
  if (k->ports) write_frame(k, mono_frame(k, false), 0);
}

int set_parameter_mono_keyboard(ModuleRecord* record, t_parameter_message* message) {
  t_mono_keyboard* k = mono_of(record);
  float x = 0;
  if (message->parameter_id == kMonoKeyboardFrameTimeId) {
    // This id moves the clock that decides which notes are due, and is not one of the settings. A
    // message without a number leaves the clock alone.
    if (message_number(message, x)) k->channel.frameTime = int_toward_zero(x);
    return 0;
  }
  keyboard_settings_set(k->settings, message);
  return 0;
}

ModuleRecord* create_mono_keyboard(const char* text, int settings, const char* key) {
  KeyboardCreation creation;
  // The text is parsed before the record is created, so a failure here leaves nothing to free.
  if (!parse_mono_keyboard_creation(text, creation)) return nullptr;
  t_mono_keyboard* k = create_module_record<t_mono_keyboard>(0, settings == 3 ? 3 : 2);
  if (!k) return nullptr;
  k->rate = creation.rate;
  channel_bind(k->channel, creation.handling, creation.channel);
  keyboard_settings_init(k->settings, settings);
  k->bend.range = creation.bendRange;
  k->bend.offset.length = kBendFrames;
  install_channel_callbacks<t_mono_keyboard, false>(k);
  k->tick = tick_mono_keyboard;
  k->process = process_mono_keyboard;
  k->set_parameter = set_parameter_mono_keyboard;
  k->get_parameter = [](ModuleRecord* r, int id, t_parameter_message* message) {
    return keyboard_settings_get(r, mono_of(r)->settings, id, message);
  };
  k->save_state = [](ModuleRecord* r, std::ostream& stream, const char* indent) {
    keyboard_settings_save(mono_of(r)->settings, stream, indent);
    return 0;
  };
  k->load_state = [](ModuleRecord* r, std::istream& stream) {
    return keyboard_settings_load(r, mono_of(r)->settings, stream);
  };
  k->reset = [](ModuleRecord* r) {
    // The keys are released in the next block, on its first frame with a MIDI state, whereas the
    // error sequence restarts at once, so the same notes get the same errors again.
    mono_of(r)->reset_pending = true;
    mono_of(r)->pitch_error.restart();
  };
  module_set_names(k, key, creation.name);
  return k;
}

}  // namespace

ModuleRecord* create_keyboard(const char* creation_text) {
  return create_mono_keyboard(creation_text, 2, "keyboard");
}

ModuleRecord* create_vkeyboard(const char* creation_text) {
  return create_mono_keyboard(creation_text, 3, "vkeyboard");
}
