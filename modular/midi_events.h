// Time-stamped MIDI events and the time-ordered event buffer that carries them through the
// engine. The buffer's capacity is fixed when it is made (1024 events in its own storage, more
// on the heap), so the audio thread never allocates: a full buffer drops what comes and counts it,
// except that a stream of one controller keeps its latest value and a note-on takes the place of
// a controller value. An event which ends notes is never lost: past the capacity each buffer has
// room for one of every kind (each key of each channel, each channel's pedal, All Notes Off and
// All Sound Off), and a second of a kind, with nothing between that could start what it ends, is
// folded into the first.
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
  // that a later value of the same one follows, or that the coming one follows, among the last
  // 16 events); failing that, one that releases notes into the room kept for its kind, and a
  // note-on in place of the latest value among the last 16. Past the capacity only values and
  // releases come in. The event left out (or folded) counts as dropped. The work per event
  // stays the same however many come: whether room exists is known from counts kept as events
  // come and go, and room is looked for only near the end.
  void insert(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2, uint8_t spare = 0,
              float value = 0.0f);
  void append(const MidiEvent& event);
  // The all-zero event for positions past the end.
  const MidiEvent& at(uint64_t index) const;
  MidiEvent& at(uint64_t index);
  void remove(uint64_t index);
  bool move(uint64_t from, uint64_t to);
  void clear();
  // Drops the events before `frames` and moves the rest `frames` earlier.
  void advance(uint32_t frames);
  // Every event later than `last` moves to `last`; the order stays.
  void clampTimes(uint32_t last);

  uint64_t size() const { return count; }
  // One event that ends notes of every kind: 16 channels of 128 keys, and per channel the
  // pedal let go, All Sound Off and All Notes Off.
  static constexpr uint64_t releaseKinds = 16 * 128 + 3 * 16;
  // Events refused because the buffer was full, since it was made (copies carry the count).
  uint64_t droppedEvents() const { return dropped; }
  uint64_t capacityInUse() const { return capacity; }
  // Holds every event's data bytes as midi_data_byte does.
  void holdDataBytes();
  bool onHeap() const { return events != inlineEvents; }

private:
  static constexpr int kStreams = 16 * (2 + 2 * 128);
  // How far back from its end a full buffer looks for an event to leave out, so that what an
  // event costs does not grow with the buffer.
  static constexpr uint64_t kLookBack = 16;

  void adoptCopy(const MidiEventBuffer& source);
  // The index of the event a full buffer leaves out for `coming`; size() when none.
  uint64_t roomFor(const MidiEvent& coming, int stream, int kind);
  uint64_t latestStale(const MidiEvent& coming, int comingStream);
  uint64_t latestValue() const;
  bool replacesLast(const MidiEvent& coming, int stream) const;
  // Whether a release that comes into a full buffer takes its kind's room (else it is folded).
  bool takeReleaseRoom(int kind);
  void placeEvent(const MidiEvent& event);
  // Whether a value lies among the events a full buffer looks through, and finding the latest.
  bool valueNearEnd() const { return lastValueEnd > 0 && lastValueEnd + kLookBack > count; }
  void findLastValue();
  // What the counts of values and the folded kinds learn of an event coming in or going out.
  void counted(const MidiEvent& event, int stream);
  void addStream(int stream);
  void dropStream(int stream);
  void uncounted(const MidiEvent& event);
  void unfold(const MidiEvent& event);
  void unfoldKind(int kind);

  MidiEvent* events;
  MidiEvent empty;
  uint64_t capacity;
  uint64_t count;
  MidiEvent inlineEvents[inlineCapacity + releaseKinds];
  uint64_t dropped = 0;
  // Per stream of values, how many the buffer holds; how many of them a later one makes stale.
  uint16_t streamCounts[kStreams] = {};
  uint64_t values = 0;
  uint64_t staleValues = 0;
  // One past the latest value, when it lies among the events a full buffer looks through; else 0.
  uint64_t lastValueEnd = 0;
  // The kinds of release that took their room past the capacity, and nothing since started
  // again what they end.
  uint64_t folded[(releaseKinds + 63) / 64] = {};
  bool anyFolded = false;
  // All clear between looks for a stale value.
  uint64_t seen[(kStreams + 63) / 64] = {};
};
