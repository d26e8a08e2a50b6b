// Time-stamped MIDI events and the time-ordered event buffer that carries them through the
// engine. The buffer's capacity is fixed when it is made (1024 events in its own storage, more
// on the heap), so the audio thread never allocates: a full buffer drops what comes and counts it,
// except that a stream of one controller keeps its latest value, a note-on takes the place of a
// controller value and an event which ends notes the place of one that does not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/midi_bytes.h"

struct MidiEvent {
  uint32_t time;   // frame offset within the current block
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
  uint8_t spare;   // carried along, not interpreted
  float value;     // extra value of the engine's special events; 0 for host events

  // 0 channel, 1 system common, 2 real time, 3 engine special, 4 system exclusive, 5 other.
  int kind() const;
  static constexpr int kEngineSpecial = 3;
  // The channel of a channel message or engine special event, else -1.
  int channel() const;
  // A note-off (or a note-on of velocity 0), the sustain pedal let go, all notes or all sound off:
  // what a full buffer must not lose, or a note sticks.
  bool releasesNotes() const;
  bool operator<(const MidiEvent& other) const { return time < other.time; }
};

// The event with its data bytes held as midi_data_byte holds them.
MidiEvent midi_held_event(MidiEvent event);

class MidiEventBuffer {
public:
  static constexpr uint64_t inlineCapacity = 1024;

  explicit MidiEventBuffer(uint64_t capacity = inlineCapacity);
  MidiEventBuffer(const MidiEventBuffer& source);
  MidiEventBuffer& operator=(const MidiEventBuffer& source);
  ~MidiEventBuffer();

  // Keeps the time order; an event follows every event of equal or smaller time. Into a full
  // buffer an event goes in place of a stale value (a bend, pressure or continuous controller
  // that a later value of the same one follows, or that the coming one follows); failing that,
  // one that releases notes in place of the latest that releases none, and a note-on in place
  // of the latest value. The event left out counts as dropped.
  void insert(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2, uint8_t spare = 0,
              float value = 0.0f);
  void append(const MidiEvent& event);
  // The all-zero event for positions past the end.
  const MidiEvent& at(uint64_t index) const;
  MidiEvent& at(uint64_t index);
  void remove(uint64_t index);
  bool move(uint64_t from, uint64_t to);
  void clear() { count = 0; }
  // Drops the events before `frames` and moves the rest `frames` earlier.
  void advance(uint32_t frames);
  // Every event later than `last` moves to `last`; the order stays.
  void clampTimes(uint32_t last);

  uint64_t size() const { return count; }
  // Events refused because the buffer was full, since it was made (copies carry the count).
  uint64_t droppedEvents() const { return dropped; }
  uint64_t capacityInUse() const { return capacity; }
  // Holds every event's data bytes as midi_data_byte does.
  void holdDataBytes();
  bool onHeap() const { return events != inlineEvents; }

private:
  void adoptCopy(const MidiEventBuffer& source);
  // The index of the event a full buffer leaves out for `coming`; size() when none.
  uint64_t roomFor(const MidiEvent& coming) const;

  MidiEvent* events;
  MidiEvent empty;
  uint64_t capacity;
  uint64_t count;
  MidiEvent inlineEvents[inlineCapacity];
  uint64_t dropped = 0;
};
