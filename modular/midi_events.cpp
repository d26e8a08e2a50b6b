// MIDI event kinds and the time-ordered event buffer.
#include "modular/midi_events.h"

#include <cstring>

int MidiEvent::kind() const {
  if (status >= 0x80 && status <= 0xEF) return 0;
  switch (status) {
    case 0xF1: case 0xF2: case 0xF3: case 0xF6:
      return 1;
    case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFE: case 0xFF:
      return 2;
    case 0xF0:
      return data1 >= 0x80 ? kEngineSpecial : 4;
    default:
      return 5;
  }
}

int MidiEvent::channel() const {
  switch (kind()) {
    case 0: return status & 0x0F;
    case kEngineSpecial: return data1 & 0x0F;
    default: return -1;
  }
}

bool MidiEvent::releasesNotes() const {
  constexpr uint8_t kSustain = 64, kAllSoundOff = 120, kAllNotesOff = 123;
  switch (status & 0xF0) {
    case 0x80:
      return true;
    case 0x90:
      return data2 == 0;
    case 0xB0:
      return (data1 == kSustain && data2 < 64) || data1 == kAllSoundOff || data1 == kAllNotesOff;
    default:
      return false;
  }
}

MidiEvent midi_held_event(MidiEvent event) {
  event.data1 = midi_data_byte(event.status, event.data1);
  event.data2 = midi_data_byte(event.status, event.data2);
  return event;
}

static MidiEvent* new_zeroed_events(uint64_t n) { return new MidiEvent[n](); }

namespace {

// Controller numbers whose values a later value of the same controller makes stale: the
// continuous controllers and their fine parts, but for bank select and data entry (their order
// with other messages means something) and the switches, parameter numbers and mode messages.
bool continuous_controller(uint8_t number) {
  return (number >= 1 && number <= 63 && number != 6 && number != 32 && number != 38) ||
         (number >= 70 && number <= 95 && number != 84) || (number >= 102 && number <= 119);
}

// One number per stream of values a later value replaces (per channel: the bend, channel
// pressure, each key's pressure, each continuous controller), or -1 for any other event.
constexpr int kStreamsPerChannel = 2 + 2 * 128;
constexpr int kStreams = 16 * kStreamsPerChannel;

int value_stream(const MidiEvent& event) {
  if (event.kind() != 0) return -1;
  const int base = (event.status & 0x0F) * kStreamsPerChannel;
  switch (event.status & 0xF0) {
    case 0xE0: return base;
    case 0xD0: return base + 1;
    case 0xA0: return base + 2 + (event.data1 & 0x7F);
    case 0xB0:
      return continuous_controller(event.data1) ? base + 2 + 128 + event.data1 : -1;
    default: return -1;
  }
}

}  // namespace

// The latest stale value (one a later value of its stream follows, or the coming one does);
// else, for an event that ends notes, the latest that ends none, and for a note-on the latest
// value of any stream; else the end (no room).
uint64_t MidiEventBuffer::roomFor(const MidiEvent& coming) const {
  uint64_t seen[(kStreams + 63) / 64] = {};
  const auto mark = [&](int stream) {
    const bool marked = (seen[stream / 64] >> (stream % 64)) & 1;
    seen[stream / 64] |= uint64_t{1} << (stream % 64);
    return marked;
  };
  const int comingStream = value_stream(coming);
  bool comingMarked = comingStream < 0;
  for (uint64_t i = count; i > 0; --i) {
    const MidiEvent& event = events[i - 1];
    if (!comingMarked && event.time <= coming.time) {
      mark(comingStream);
      comingMarked = true;
    }
    const int stream = value_stream(event);
    if (stream >= 0 && mark(stream)) return i - 1;
  }
  const bool noteOn = (coming.status & 0xF0) == 0x90;
  for (uint64_t i = count; i > 0; --i) {
    const MidiEvent& event = events[i - 1];
    if (coming.releasesNotes() ? !event.releasesNotes() : noteOn && value_stream(event) >= 0)
      return i - 1;
  }
  return count;
}

MidiEventBuffer::MidiEventBuffer(uint64_t requested)
    : events(inlineEvents), empty(), capacity(inlineCapacity), count(0), inlineEvents() {
  if (requested > inlineCapacity) {
    events = new_zeroed_events(requested);
    capacity = requested;
  }
}

MidiEventBuffer::MidiEventBuffer(const MidiEventBuffer& source)
    : events(inlineEvents), empty(), capacity(inlineCapacity), count(0), inlineEvents() {
  adoptCopy(source);
}

MidiEventBuffer& MidiEventBuffer::operator=(const MidiEventBuffer& source) {
  if (this == &source) return *this;
  if (onHeap()) delete[] events;
  events = inlineEvents;
  capacity = inlineCapacity;
  count = 0;
  adoptCopy(source);
  return *this;
}

MidiEventBuffer::~MidiEventBuffer() {
  if (onHeap()) delete[] events;
}

void MidiEventBuffer::adoptCopy(const MidiEventBuffer& source) {
  if (source.count > inlineCapacity) {
    events = new_zeroed_events(source.capacity);
    capacity = source.capacity;
  }
  count = source.count;
  dropped = source.dropped;
  std::memcpy(events, source.events, count * sizeof(MidiEvent));
}

void MidiEventBuffer::insert(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2,
                             uint8_t spare, float value) {
  // Running-status senders end notes of the first channel with velocity 0.
  if (data2 == 0 && status == 0x90) {
    status = 0x80;
    data2 = 64;
  }
  if (count == capacity) {
    ++dropped;
    const uint64_t room = roomFor(MidiEvent{time, status, data1, data2, spare, value});
    if (room == count) return;
    remove(room);
  }
  uint64_t place = count;
  while (place > 0 && events[place - 1].time > time) {
    events[place] = events[place - 1];
    --place;
  }
  events[place] = MidiEvent{time, status, data1, data2, spare, value};
  ++count;
}

void MidiEventBuffer::append(const MidiEvent& event) {
  insert(event.time, event.status, event.data1, event.data2, event.spare, event.value);
}

const MidiEvent& MidiEventBuffer::at(uint64_t index) const {
  return index < count ? events[index] : empty;
}

MidiEvent& MidiEventBuffer::at(uint64_t index) {
  if (index < count) return events[index];
  // Callers may write through the answer; the spare stays all-zero for the next caller.
  empty = MidiEvent();
  return empty;
}

void MidiEventBuffer::remove(uint64_t index) {
  if (index >= count) return;
  std::memmove(events + index, events + index + 1, (count - index - 1) * sizeof(MidiEvent));
  --count;
}

bool MidiEventBuffer::move(uint64_t from, uint64_t to) {
  if (from >= count || to >= count) return false;
  const MidiEvent moving = events[from];
  if (to > from) {
    std::memmove(events + from, events + from + 1, (to - from) * sizeof(MidiEvent));
  } else if (to < from) {
    std::memmove(events + to + 1, events + to, (from - to) * sizeof(MidiEvent));
  }
  events[to] = moving;
  return true;
}

void MidiEventBuffer::holdDataBytes() {
  for (uint64_t i = 0; i < count; ++i) events[i] = midi_held_event(events[i]);
}

void MidiEventBuffer::advance(uint32_t frames) {
  if (count == 0) return;
  if (events[count - 1].time < frames) {
    count = 0;
    return;
  }
  uint64_t first = 0;
  while (events[first].time < frames) ++first;
  const uint64_t kept = count - first;
  for (uint64_t i = 0; i < kept; ++i) {
    events[i] = events[first + i];
    events[i].time -= frames;
  }
  count = kept;
}

void MidiEventBuffer::clampTimes(uint32_t last) {
  for (uint64_t i = count; i > 0 && events[i - 1].time > last; --i) events[i - 1].time = last;
}
