// What the strumming modules agree on when they talk MIDI: the channels' roles, the strings and
// their tuning, the played-note range, the command controllers and the order of the events a
// chord detector sends at one instant.
#pragma once

#include <cstdint>

#include "modular/midi_events.h"
#include "modular/module_record.h"

namespace strings {

// Channels counted from 1 as players do; the status nibble is channel - 1.
constexpr int kPlayedNoteChannel = 1;
constexpr int kCommandChannel = 7;
constexpr int kKeyswitchChannel = 8;

constexpr int kStringCount = 6;
// Open notes by 0-based string index: index 0 is the high E string (channel 1).
constexpr int kOpenNote[kStringCount] = {64, 59, 55, 50, 45, 40};
// The open low E string: lower played notes do not count.
constexpr int kLowestPlayedNote = 40;

constexpr int kKeyswitchCount = 23;  // notes 0-22 of the keyswitch channel
constexpr int kKeyswitchMovableLowest = 0;
constexpr int kKeyswitchOpenLowest = 1;
constexpr int kKeyswitchDropLowest = 2;
constexpr int kKeyswitchFretPosition = 4;

// The status of a controller change, and the value of a pressed pedal.
constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kPedalPressed = 127;

// Controllers of the played-note channel.
constexpr int kSustainPedal = 64;
constexpr int kAllSoundOff = 120;
constexpr int kAllNotesOff = 123;

// Controllers of the command channel; s is a 0-based string index.
constexpr int kStrumDown = 16;
constexpr int kStrumUp = 17;
constexpr int kPluckString = 30;  // + s
constexpr int kPalmFlag = 36;
constexpr int kMuteFlag = 38;     // + s
constexpr int kLegatoString = 44; // + s
constexpr int kBassStrings = 51;  // alternate-bass string x 16 + bass string
constexpr int kAlternateBassNote = 52;
constexpr int kPluckedString = 53;
constexpr int kCancelPlucks = 54;
// Controllers the chord detectors treat as commands from upstream.
constexpr int kFirstUpstreamCommand = 16;
constexpr int kLastUpstreamCommand = 49;
// Controllers above this one travel with the string notes at one instant.
constexpr int kLastCommandController = 50;

// Played notes below the open low E string are dropped; notes 0-22 of the played-note channel
// are keyswitches.
inline bool counts_as_played(int note) { return note >= kLowestPlayedNote && note <= 127; }
inline bool is_keyswitch_note(int note) { return note >= 0 && note < kKeyswitchCount; }
// CC 64 values above 63 hold the pedal down.
inline bool pedal_down(int value) { return value > 63; }
// String index 0-5 travels on channel 1-6.
inline int channel_of_string(int index) { return index + 1; }

inline uint8_t status_of(int type, int channel) {
  return static_cast<uint8_t>(type | ((channel - 1) & 0x0F));
}
inline bool is_note_on(const MidiEvent& e) { return (e.status & 0xF0) == 0x90 && e.data2 > 0; }
// A note off, or a note on with velocity 0: receivers treat them alike.
inline bool is_note_off(const MidiEvent& e) {
  return (e.status & 0xF0) == 0x80 || ((e.status & 0xF0) == 0x90 && e.data2 == 0);
}
// A note on of any velocity or a note off.
inline bool is_note_event(const MidiEvent& e) {
  return (e.status & 0xF0) == 0x90 || (e.status & 0xF0) == 0x80;
}
inline bool is_controller(const MidiEvent& e, int controller) {
  return (e.status & 0xF0) == 0xB0 && e.data1 == controller;
}

// Moves, within each group of equal-time events, every note event and every controller above
// 50 ahead of the other events of that time that precede it, keeping the order among the moved
// ones: a strum passed on from upstream never precedes the string notes it is to play.
void sort_string_output(MidiEventBuffer& events);

// The time floor of a module's string output: no string event goes out earlier than the last
// one, measured from the current block's start.
class StringTimeFloor {
public:
  static constexpr int kNone = -200000;

  int later(int time) const { return time > last_ ? time : last_; }
  void sent(int time) { last_ = time; }
  // Called at the end of each block of n frames.
  void endBlock(int frames) {
    if (last_ > kNone) last_ -= frames;
  }
  int last() const { return last_; }

private:
  int last_ = kNone;
};

// The fret displays of the chord detectors and the MIDI-to-CV: parameters neither loaded, saved
// nor set, and the lowest fret they show when no fret is held.
constexpr int kDisplayFlags = kParameterNotLoaded | kParameterNotSaved | kParameterNotSettable;
constexpr int kNoLowestFret = 25;
// Their ids: one per string from the first, then the lowest fret.
constexpr int kFirstStringDisplayId = 20;
constexpr int kLowestFretDisplayId = kFirstStringDisplayId + kStringCount;

}  // namespace strings
