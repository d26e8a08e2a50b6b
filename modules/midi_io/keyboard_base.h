// What the keyboards share: the creation text, the MIDI channel binding and its callbacks (also
// the controllers'), stretch, error and velocity curve with their state lines, and for the
// polyphonic ones the voice slots with gate gap and steady marks, the block's notes and the wheel.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>

#include "dsp/ramp.h"
#include "modular/midi_state.h"
#include "modular/module_factory.h"
#include "modular/module_record.h"
#include "modular/record_noise.h"
#include "modules/midi_io/keyboard_parameters.h"
#include "modular/module_tree.h"
#include "parameters/polyphony/polyphonic_voice_activator.h"
#include "parameters/units.h"

constexpr int kKeyboardVoices = 32;
// Frames for which a new note holds its gate at 0, so a re-struck voice shows two edges.
constexpr int kKeyboardGateGap = 16;

// "%f %d %f %d %d %63s": rate, channel handling, pitch-wheel range (octaves), MIDI channel
// (0 follows the synth's), voices, instance name.
struct KeyboardCreation {
  float rate = 0;
  int handling = 0;
  float bendRange = 0;
  int channel = 0;
  int voices = 0;
  std::string name;
};

// False for a missing field, a rate that is not positive and finite, a range that is not
// finite, a channel outside 0..16 or a voice count outside 1..32. The range is held to +-2.
bool parse_keyboard_creation(const char* text, KeyboardCreation& creation);
// The same without the voice count ("%f %d %f %d %63s").
bool parse_mono_keyboard_creation(const char* text, KeyboardCreation& creation);
// "%f %d %d %63s": rate, channel handling, MIDI channel, instance name.
bool parse_controller_creation(const char* text, KeyboardCreation& creation);

// A keyboard parameter linear in its MIDI number x (held to 0..127): (x - centre)/scale + base;
// the integer it reports rounds back to x.
struct LinearKeyboardScale {
  float scale, centre, base;

  float value(float x) const { return (std::clamp(x, 0.0f, 127.0f) - centre) / scale + base; }
  int midi(float value) const { return int_toward_zero((value - base) * scale + centre + 0.5f); }
  float lowest() const { return value(0.0f); }
  float highest() const { return value(127.0f); }
};

// The MIDI channel of the C-style MIDI modules.
struct KeyboardChannel {
  int index = 0;  // 0..15, or the omni record
  bool followsDefault = false;
  t_midi_state* state = nullptr;
  int nextEvent = 0;
  int64_t frameTime = 0;  // of the block's first frame, counted from the engine call's start
};

// Handling other than 1 reads channel 1 as "follow the synth"; 0 follows it, 1..16 is fixed.
void channel_bind(KeyboardChannel& channel, int handling, int midiChannel);
// Request 0: keeps the state, takes the synth's channel when following it, rewinds the notes.
void channel_attach(KeyboardChannel& channel, t_midi_state* state, int64_t frameTime);
// Moves to the 1-based channel (1..17; others are ignored), taking a use of it in the state and,
// with `releaseOld`, giving up the old one.
void channel_move(KeyboardChannel& channel, int oneBased, bool releaseOld);
// The channel record read, or null.
t_midi_channel* channel_midi(const KeyboardChannel& channel);

// Request 0 (MIDI state and frame time) of a record whose KeyboardChannel is its member
// `channel`; other requests answer 0.
template <class Record>
int special_request_channel(ModuleRecord* record, int code, ...) {
  if (code != kCapabilityMidiIn) return 0;
  va_list arguments;
  va_start(arguments, code);
  t_midi_state* state = va_arg(arguments, t_midi_state*);
  const int frameTime = va_arg(arguments, int);
  va_end(arguments);
  channel_attach(static_cast<Record*>(record)->channel, state, frameTime);
  return 1;
}

// Supports-request, request 0 and the MIDI channel callbacks of such a record.
template <class Record, bool kReleaseOld>
void install_channel_callbacks(Record* record) {
  record->supports_request = [](ModuleRecord* r, int code) {
    return code == kCapabilityMidiIn ? static_cast<Record*>(r)->channel.index + 1 : 0;
  };
  record->special_request = special_request_channel<Record>;
  record->get_midi_channel = [](ModuleRecord* r) { return static_cast<Record*>(r)->channel.index + 1; };
  record->set_midi_channel = [](ModuleRecord* r, int channel) {
    channel_move(static_cast<Record*>(r)->channel, channel, kReleaseOld);
    return 0;
  };
}

// The settings the three ids of keyboard_parameters.h address, in their order.
enum KeyboardSetting { kStretch, kError, kCurve, kKeyboardSettings };
struct KeyboardSettings {
  int count;  // 2 without the velocity output, 3 with it
  float values[kKeyboardSettings];
};
void keyboard_settings_init(KeyboardSettings& settings, int count);
// Kinds 1 and 2 on the MIDI scale; anything else, or an unknown id, changes nothing.
void keyboard_settings_set(KeyboardSettings& settings, t_parameter_message* message);
// 1 for an unknown id.
int keyboard_settings_get(const ModuleRecord* record, const KeyboardSettings& settings, int id,
                          t_parameter_message* message);
void keyboard_settings_save(const KeyboardSettings& settings, std::ostream& stream,
                            const char* indent);
// Values are held to what the knobs reach; reports every setting when done. -1 for a cut text.
int keyboard_settings_load(ModuleRecord* record, KeyboardSettings& settings, std::istream& stream);
// stretch·(note - 60)/12 plus a new random error.
// draw: the note's 15-bit draw for its pitch error.
float keyboard_note_pitch(const KeyboardSettings& settings, int note, int draw);

// Wheel offset of the pitch outputs, ramped towards each new wheel position.
struct PitchBendRamp {
  static constexpr int kRampFrames = 800;

  float range = 0;
  // The offset in octaves; the monophonic keyboards give it their own length.
  SmoothRamp offset{0, 0, 0, 0, kRampFrames};

  // Starts or restarts the ramp for wheel value 0..16383; false while the wheel rests at the
  // centre with nothing left to ramp. A wheel back where the offset stands ends the ramp there,
  // keeping its target.
  bool begin(int wheel);
  // The offset of one frame; then one step of the ramp.
  float next();
  // The monophonic keyboards' frame: a running ramp steps; otherwise a ramp starts toward the
  // wheel's position, moving the offset from the next frame on.
  void follow(int wheel);
};

struct KeyboardVoice {
  int note = -1;
  float gate = 0;
  float pitch = 0;
  float velocity = 0;
  int gap = 0;
  bool steady = false;  // the outputs already hold the voice's constant values
  int steadyLength = 0;
};

// A note of the block with the voice the allocator gave it (-1: none).
struct KeyboardNote {
  int64_t time;
  int note;
  int velocity;  // 0 for a note-off
  int voice;
};

struct t_keyboard_base : ModuleRecord {
  float rate;
  int voice_count;
  int stride;  // outputs per voice the keyboard writes
  KeyboardChannel channel;
  PitchBendRamp bend;
  PolyphonicVoiceActivator wake;
  KeyboardVoice voices[kKeyboardVoices];
  // The keys it plays (MIDI notes, 0 to 127 unless told): a key struck outside them plays no
  // voice and steals none.
  int lowest_key;
  int highest_key;
  // The notes' pitch errors, its own: a source shared on the thread would let one instance
  // change another.
  RecordNoise pitch_error;
};

// Channel, range, voices, names and the shared callbacks (tick, requests, MIDI channel).
void keyboard_init(t_keyboard_base* keyboard, const KeyboardCreation& creation, int stride,
                   const char* typeKey);

// A keyboard record with its own allocator for the creation text's voices; null on failure.
template <class Record, class Allocator>
Record* create_keyboard_record(const char* text, int stride, const char* typeKey) {
  KeyboardCreation creation;
  if (!parse_keyboard_creation(text, creation)) return nullptr;
  Record* keyboard = create_module_record<Record>(0, 3 * creation.voices);
  if (!keyboard) return nullptr;
  try {
    keyboard->allocator = std::make_unique<Allocator>(creation.voices, creation.voices);
  } catch (const std::bad_alloc&) {
    module_free(keyboard);
    return nullptr;
  }
  keyboard_init(keyboard, creation, stride, typeKey);
  return keyboard;
}

float* keyboard_gate(const t_keyboard_base* keyboard, int voice);
float* keyboard_pitch(const t_keyboard_base* keyboard, int voice);
float* keyboard_velocity(const t_keyboard_base* keyboard, int voice);

// A voice's output buffers, looked up once a block (velocity is null on polykey).
struct KeyboardVoiceBuffers {
  float* gate;
  float* pitch;
  float* velocity;
};
KeyboardVoiceBuffers keyboard_buffers(const t_keyboard_base* keyboard, int voice);

// The channel record the keyboard reads, or null.
t_midi_channel* keyboard_midi(const t_keyboard_base* keyboard);
// Takes the next note of the channel whose time falls before the block's end; notes and
// velocities are held to 7 bits.
bool keyboard_next_note(t_keyboard_base* keyboard, const t_midi_channel* midi, int frames,
                        KeyboardNote& note);
// No MIDI state or no buffers: the block's outputs are silence and the frame time moves on.
// True when the block was handled that way.
bool keyboard_block_without_input(t_keyboard_base* keyboard, int frames);
// The note's voice from the allocator's answer; a started voice's time-saver group wakes.
void keyboard_note_voice(t_keyboard_base* keyboard, KeyboardNote& note, int voice);

void keyboard_fill(float* out, float value, int from, int frames);
// Frames [from, to) of constant values: the gate after what is left of the gap countdown (which
// counts down), the pitch and the voice's velocity.
void keyboard_write_run(KeyboardVoice& voice, const KeyboardVoiceBuffers& out, int from, int to,
                        float gate, float pitch);
// The held outputs (gate after the gap countdown) from the voice's steady length on; then the
// voice is steady when it had no gap left.
void keyboard_write_held(t_keyboard_base* keyboard, int voice, int frames, float gate, float pitch);
// (velocity/128)^curve.
float keyboard_velocity_value(int velocity, float curve);
// Adds the wheel offset to every pitch output; clears the steady marks when it ran.
void keyboard_apply_bend(t_keyboard_base* keyboard, const t_midi_channel* midi, int frames);
void keyboard_clear_steady(t_keyboard_base* keyboard);
