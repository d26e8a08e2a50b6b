// The synth's MIDI input state: per-block events, use-counted channel summaries and the
// iterator over the controllers changed in a block.
#include "modular/midi_state.h"

#include <algorithm>
#include <iterator>

#include <new>

namespace {

// Turns a block's MIDI into two views: the events themselves in time order, and a summary record
// for each channel in use. midi_state_add_event feeds both, and while omni is on it also feeds
// record 16, whatever the channel. A record lists the controllers touched in the block, which
// midi_state_next_controller_change walks with a cursor kept in the state. The state's records
// live by use counts: the first use creates one, the last release frees it. Between blocks
// midi_state_clear_block empties events, notes and change lists, while controller values, bend and
// damper carry over.
bool is_record_index(int channel) { return channel >= 0 && channel < kMidiChannelRecords; }

}  // namespace

// The value-initialising new zeroes every field, so only the fields whose resting value is not 0
// need setting. The caller owns the record; null means the allocation failed.
t_midi_channel* create_midi_channel(int channel) {
  t_midi_channel* record = new (std::nothrow) t_midi_channel();
  if (!record) return nullptr;
  record->channel_number = channel;
  record->pitch = kPitchWheelCentre;
  return record;
}

void free_midi_channel(t_midi_channel* record) { delete record; }

namespace {

void mark_changed(t_midi_channel* record, int controller) {
  // The flag keeps each controller in changed_list at most once, so the list cannot outgrow its
  // kMidiControllerSlots entries however many changes a block brings.
  if (record->changed[controller]) return;
  record->changed[controller] = 1;
  record->changed_list[record->changed_count++] = controller;
}

void set_controller(t_midi_channel* record, int controller, int value) {
  record->controllers[controller] = value;
  mark_changed(record, controller);
}

// A full list takes only note-offs, one a key: nothing past the full list starts a key again, so
// a second note-off of a key would end nothing more.
bool room_for_note(t_midi_channel* record, int note, int velocity) {
  if (record->note_count < kMidiMaxNotes) return true;
  // One bit per key: key 70 is bit 6 of word 1. With one note-off allowed per key, the list ends
  // at 1024 + 128 entries at most, the size of the notes array.
  uint64_t& ended = record->keys_ended_past_full[note / 64];
  const uint64_t bit = uint64_t{1} << (note % 64);
  if (velocity != 0 || (ended & bit)) return false;
  ended |= bit;
  return true;
}

void add_note(t_midi_channel* record, unsigned int time, int note, int velocity) {
  if (!room_for_note(record, note, velocity)) return;
  int place = record->note_count;
  // Searches from the end, since events mostly arrive in order. The strict comparison leaves notes
  // of equal time in their order of arrival, so a note-off sent after its note-on at the same
  // frame stays behind it.
  while (place > 0 && record->notes[place - 1].time > time) {
    record->notes[place] = record->notes[place - 1];
    --place;
  }
  record->notes[place] = t_midi_note{time, note, velocity};
  ++record->note_count;
}

void apply_control_change(t_midi_channel* record, unsigned int time, int controller,
                          int value) {
  set_controller(record, controller, value);
  switch (controller) {
    case 1: record->modulation = value; break;
    case 2: record->breath_control = value; break;
    // The pedal counts as down from 64 up: 63 is off, 64 is on.
    case 64: record->damper_on = value > 63; break;
    case 120:
      // The flag is kept apart from the time because 0 is a valid time. A second such message in
      // the block overwrites the first one's time.
      record->all_sound_off = 1;
      record->all_sound_off_time = static_cast<int>(time);
      break;
    case 123:
      record->all_notes_off = 1;
      record->all_notes_off_time = static_cast<int>(time);
      break;
    default: break;
  }
}

}  // namespace

void midi_channel_add_event(t_midi_channel* record, unsigned int time, int status, int data1,
                            int data2) {
  record->has_events = 1;
  // Masking to seven bits keeps the data bytes within the controller slots and the 128 keys that
  // the arrays and bit words are sized for.
  const int d1 = data1 & 0x7F;
  const int d2 = data2 & 0x7F;
  switch (status & 0xF0) {
    case 0xB0: apply_control_change(record, time, d1, d2); break;
    case 0x90: add_note(record, time, d1, d2); break;
    // A note-off's release velocity is dropped, because velocity 0 is what marks a note-off in the
    // list. A note-on of velocity 0 therefore reads as a note-off too.
    case 0x80: add_note(record, time, d1, 0); break;
    case 0xD0:
      record->after_touch = d1;
      set_controller(record, kMidiChannelPressure, d1);
      break;
    case 0xE0:
      // The first data byte is the low part: 0 and 64 give 8192, the centre, and 127 and 127 give
      // 16383. The controller slot gets the high part alone, so readers needing the full
      // resolution use pitch.
      record->pitch = d1 + 128 * d2;
      set_controller(record, kMidiPitchBendMsb, d2);
      break;
    default: break;
  }
}

void midi_channel_clear_block(t_midi_channel* record) {
  record->note_count = 0;
  // Left set, these bits would make the next overfull block refuse the note-offs of the same keys.
  std::fill(std::begin(record->keys_ended_past_full), std::end(record->keys_ended_past_full), 0);
  record->has_events = 0;
  record->all_sound_off = 0;
  record->all_sound_off_time = 0;
  record->all_notes_off = 0;
  record->all_notes_off_time = 0;
  // Only flags named in the list can be set, so clearing those is enough. The count must be reset
  // after this loop, which depends on it.
  for (int i = 0; i < record->changed_count; ++i) record->changed[record->changed_list[i]] = 0;
  record->changed_count = 0;
}

// Does not mark the controllers as changed, so midi_state_next_controller_change does not report
// the reset. Notes and events of the block stay.
void midi_state_rest_controllers(t_midi_state* state) {
  for (t_midi_channel* record : state->channels) {
    if (!record) continue;
    record->pitch = kPitchWheelCentre;
    record->modulation = record->after_touch = record->breath_control = record->damper_on = 0;
    std::fill(std::begin(record->controllers), std::end(record->controllers), 0);
  }
}

t_midi_state* create_midi_state() {
  t_midi_state* state = new (std::nothrow) t_midi_state();
  if (!state) return nullptr;
  // This use belongs to the selected channel, which starts as 0; midi_state_select_channel gives
  // it back when another is chosen. The omni record's use below keeps that record present whether
  // or not omni is on.
  midi_state_use_channel(state, 0);
  midi_state_use_channel(state, kMidiOmniRecord);
  return state;
}

void free_midi_state(t_midi_state* state) {
  if (!state) return;
  for (t_midi_channel* record : state->channels) free_midi_channel(record);
  delete state;
}

void midi_state_clear_block(t_midi_state* state) {
  state->block_events.clear();
  for (t_midi_channel* record : state->channels) {
    if (record) midi_channel_clear_block(record);
  }
  state->change_channel = 0;
  state->change_position = 0;
}

void midi_state_add_event(t_midi_state* state, unsigned int time, int status, int data1,
                          int data2, const MidiEvent* event) {
  // Every graph's MIDI comes in here, from hosts, devices and scripts alike.
  const MidiEvent packed{time, static_cast<uint8_t>(status), static_cast<uint8_t>(data1),
                         static_cast<uint8_t>(data2), 0, 0.0f};
  // The buffer gets the event even when its channel has no record. The summaries below are built
  // from the separate arguments, not from the event passed in.
  state->block_events.append(midi_held_event(event ? *event : packed));
  if (t_midi_channel* record = state->channels[status & 0x0F]) {
    midi_channel_add_event(record, time, status, data1, data2);
  }
  if (state->omni && state->channels[kMidiOmniRecord]) {
    midi_channel_add_event(state->channels[kMidiOmniRecord], time, status, data1, data2);
  }
}

void midi_state_use_channel(t_midi_state* state, int channel) {
  if (!is_record_index(channel)) return;
  if (!state->channels[channel]) {
    state->channels[channel] = create_midi_channel(channel);
    // A failed allocation takes no use, so a count above zero means that the record exists.
    if (!state->channels[channel]) return;
  }
  ++state->use_counts[channel];
}

int midi_state_release_channel(t_midi_state* state, int channel) {
  if (!is_record_index(channel)) return 0;
  // A release nobody took must not take the record away from its real holders.
  if (state->use_counts[channel] <= 0) return 0;
  // With two uses the first release leaves 1 and keeps the record; the second deletes it, and
  // pointers got from midi_state_get_channel then dangle.
  if (--state->use_counts[channel] == 0) {
    free_midi_channel(state->channels[channel]);
    state->channels[channel] = nullptr;
  }
  return state->use_counts[channel];
}

void midi_state_select_channel(t_midi_state* state, int channel) {
  if (channel < 0 || channel > 15) return;
  // Gives back the use of the old selection before taking the new one, so the selection holds one
  // use at a time. Other holders keep the old channel's record alive.
  midi_state_release_channel(state, state->selected_channel);
  state->selected_channel = channel;
  midi_state_use_channel(state, channel);
}

int midi_state_selected_channel(const t_midi_state* state) { return state->selected_channel; }

void midi_state_set_omni(t_midi_state* state, int flag) { state->omni = flag; }

int midi_state_is_omni(const t_midi_state* state) { return state->omni; }

t_midi_channel* midi_state_get_channel(const t_midi_state* state, int channel) {
  return is_record_index(channel) ? state->channels[channel] : nullptr;
}

// Goes through the records from 0 to 16, and within each through its controllers in the order they
// were first touched. The value is the latest one, so a controller moved five times is reported
// once. With omni on, a change is reported for its own channel, if that has a record, and again as
// channel 16.
int midi_state_next_controller_change(t_midi_state* state, int* channel, int* controller,
                                      int* value) {
  while (state->change_channel < kMidiChannelRecords) {
    const t_midi_channel* record = state->channels[state->change_channel];
    if (record && state->change_position < record->changed_count) {
      const int changed = record->changed_list[state->change_position++];
      *channel = state->change_channel;
      *controller = changed;
      *value = record->controllers[changed];
      return 1;
    }
    state->change_position = 0;
    ++state->change_channel;
  }
  state->change_channel = 0;
  state->change_position = 0;
  return 0;
}
