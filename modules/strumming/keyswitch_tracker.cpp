/*
 * Keeps a table of keyswitch velocities up to date from the event stream and reorders events of
 * equal time. The caller owns the table, and update() reports which entry an event altered so that
 * the caller can react to real changes only.
 */
#include "modules/strumming/keyswitch_tracker.h"

namespace {

using strings::is_note_event;

// Returns the single note cleared, or -1 if none was on. kSeveralChanged equals the table size, so
// it cannot be mistaken for a note index.
int clear_all(KeyswitchTracker::State& state) {
  int changed = -1;
  int count = 0;
  for (int note = 0; note < strings::kKeyswitchCount; ++note) {
    if (state[note] == 0) continue;
    state[note] = 0;
    changed = note;
    ++count;
  }
  return count > 1 ? KeyswitchTracker::kSeveralChanged : changed;
}

}  // namespace

int KeyswitchTracker::update(State& state, const MidiEvent& event) {
  if (event.channel() != strings::kKeyswitchChannel - 1) return -1;
  if (is_note_event(event) && strings::is_keyswitch_note(event.data1)) {
    const uint8_t velocity = strings::is_note_off(event) ? 0 : event.data2;
    // A repeated note on with the same velocity is no change; one with another velocity is.
    if (state[event.data1] == velocity) return -1;
    state[event.data1] = velocity;
    return event.data1;
  }
  if (strings::is_controller(event, strings::kAllNotesOff) ||
      strings::is_controller(event, strings::kAllSoundOff))
    return clear_all(state);
  return -1;
}

void KeyswitchTracker::moveKeyswitchNotesFirst(MidiEventBuffer& events) {
  uint64_t runStart = 0;
  while (runStart < events.size()) {
    const uint32_t time = events.at(runStart).time;
    uint64_t firstHigh = events.size();
    uint64_t i = runStart;
    for (; i < events.size() && events.at(i).time == time; ++i) {
      const MidiEvent& e = events.at(i);
      if (!is_note_event(e)) continue;
      if (e.data1 >= strings::kKeyswitchCount) {
        if (firstHigh == events.size()) firstHigh = i;
      } else if (firstHigh < i) {
        // firstHigh steps on with each move, which keeps the moved notes in order: H1 K1 H2 K2
        // becomes K1 H1 H2 K2, then K1 K2 H1 H2.
        events.move(i, firstHigh++);
      }
    }
    runStart = i;
  }
}
