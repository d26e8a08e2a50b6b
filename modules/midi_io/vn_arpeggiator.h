// The VN keyboard's note stages: the hold stage (sustain pedal or latch) that turns key events
// into the notes that sound, and the 16-step arpeggiator on its internal clock or a sync input.
#pragma once

#include <cstdint>

#include "modular/midi_state.h"

constexpr int kVnNotes = 128;
// Room for every note of a block's list, each a key struck again while held (its note-off, then
// its note-on), and the release of every key as the pedal lets go: no note-off is lost.
constexpr int kVnMaxEvents = 2 * (kMidiMaxNotes + kMidiKeys) + kMidiKeys;
constexpr int kArpSteps = 16;

// A note event of a block: velocity 0 is a note-off; the time counts from the engine call.
struct VnEvent {
  int64_t time;
  int note;
  int velocity;
};

// At most kVnMaxEvents; further events are dropped (they cannot come from one block's notes).
struct VnEventList {
  int count = 0;
  VnEvent events[kVnMaxEvents];

  void add(int64_t time, int note, int velocity) {
    if (count < kVnMaxEvents) events[count++] = {time, note & 0x7F, velocity & 0x7F};
  }
};

// Keys up (0), down (1) or released but held (2). Released keys sound on while held.
struct HoldStage {
  uint8_t state[kVnNotes];
  int velocity[kVnNotes];
  int keysDown;
  bool previousHold;
  int lastStarted;

  void clear();
  // Every held key gets a note-off at `time`, the last started one last.
  void releaseHeld(int64_t time, VnEventList& out);
  // When the hold ends, the held keys are released.
  void setHold(bool hold, int64_t time, VnEventList& out);
  void feed(const VnEvent& event, bool hold, VnEventList& out);
};

struct ArpSettings {
  float rate;         // sampling rate
  bool steps[kArpSteps];
  int length;         // the last step played, 0..15
  int octaveRange;    // 0..4 octaves of extension
  int octaveSpan;     // 0 below, 1 above, 2 both
  int order;          // 0 up, 1 down, 2 up-down, 3 up-down repeating the ends, 4 chord
  int sync;           // 0 internal, else a tempo division of the sync input
  float stepsPerSecond;
  bool latch;
  bool pedalDown;
};

struct Arpeggiator {
  HoldStage stage;
  int heldVelocity[kVnNotes];  // 0: not held
  int heldCount;
  int pressOrder[kVnNotes];    // kept for a press-order mode
  int pressCount;
  int step;
  float phase;
  bool half;
  int countdown;
  int current;
  bool up;
  bool sounding[kVnNotes];
  bool latchRestart;
  float previousSync;
  VnEventList scratch;  // what the own hold stage passes on, one event at a time

  void clear();
  // The block's notes from the keyboard's hold stage become the arpeggio's notes, each at the
  // frame the clock gives it. `sync` may be null.
  void run(const VnEventList& in, const ArpSettings& settings, int64_t blockStart, int frames,
           const float* sync, VnEventList& out);

private:
  void take(const VnEvent& event, const ArpSettings& settings, VnEventList& out);
  void restart(int order);
  bool tick(const ArpSettings& settings, float syncSample);
  void silence(int64_t time, VnEventList& out);
  void playStep(const ArpSettings& settings, int64_t time, VnEventList& out);
  int heldOrExtended(int note, const ArpSettings& settings) const;
  int nextNote(const ArpSettings& settings);
  int search(int from, int direction, bool wrap, const ArpSettings& settings) const;
};
