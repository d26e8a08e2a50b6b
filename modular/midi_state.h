// The MIDI input of one synth for one block: the block's events in time order plus a summary per
// MIDI channel in use (notes, bend, controllers, pressure, damper) that modules read directly.
#pragma once

#include "modular/midi_events.h"

constexpr int kMidiChannelRecords = 17;  // channels 0..15 and the omni record 16
constexpr int kMidiOmniRecord = 16;
constexpr int kMidiControllerSlots = 130;  // 0..127, 128 channel pressure, 129 bend MSB
constexpr int kMidiChannelPressure = 128;
constexpr int kMidiPitchBendMsb = 129;
constexpr int kMidiMaxNotes = 1024;
// Past kMidiMaxNotes a block's notes still take one note-off of each key, so that none sticks.
constexpr int kMidiKeys = 128;
// The pitch wheel at rest: bends run 0..16383 around it.
constexpr int kPitchWheelCentre = 8192;

struct t_midi_note {
  unsigned int time;
  int note;
  int velocity;  // 0 for a note-off
};

struct t_midi_channel {
  int channel_number;
  int has_events;
  int note_count;
  t_midi_note notes[kMidiMaxNotes + kMidiKeys];
  uint64_t keys_ended_past_full[kMidiKeys / 64];  // keys whose note-off took that room
  int all_sound_off;
  int all_sound_off_time;
  int all_notes_off;
  int all_notes_off_time;
  int pitch;  // 0..16383 around kPitchWheelCentre
  int modulation;
  int after_touch;
  int breath_control;
  int damper_on;
  int controllers[kMidiControllerSlots];
  int changed[kMidiControllerSlots];
  int changed_list[kMidiControllerSlots];
  int changed_count;
};

struct t_midi_state {
  int change_channel;
  int change_position;
  int selected_channel;
  int omni;
  t_midi_channel* channels[kMidiChannelRecords];
  int use_counts[kMidiChannelRecords];
  MidiEventBuffer block_events;
};

t_midi_state* create_midi_state();
void free_midi_state(t_midi_state* state);
void midi_state_clear_block(t_midi_state* state);
// Copies the event; `event` (may be null) is stored whole, else the packed fields are.
void midi_state_add_event(t_midi_state* state, unsigned int time, int status, int data1,
                          int data2, const MidiEvent* event = nullptr);
void midi_state_use_channel(t_midi_state* state, int channel);
// Answers the remaining uses; a release without a matching use changes nothing.
int midi_state_release_channel(t_midi_state* state, int channel);
void midi_state_select_channel(t_midi_state* state, int channel);
int midi_state_selected_channel(const t_midi_state* state);
void midi_state_set_omni(t_midi_state* state, int flag);
int midi_state_is_omni(const t_midi_state* state);
t_midi_channel* midi_state_get_channel(const t_midi_state* state, int channel);
// 1 with the next controller changed in this block; 0 (and rewound) after the last.
int midi_state_next_controller_change(t_midi_state* state, int* channel, int* controller,
                                      int* value);

t_midi_channel* create_midi_channel(int channel);
void free_midi_channel(t_midi_channel* record);
void midi_channel_add_event(t_midi_channel* record, unsigned int time, int status, int data1,
                            int data2);
void midi_channel_clear_block(t_midi_channel* record);
// Every record's wheels, pedals and controllers back where a new record has them.
void midi_state_rest_controllers(t_midi_state* state);
