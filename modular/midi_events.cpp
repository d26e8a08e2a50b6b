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
    if (!MidiEvent{time, status, data1, data2, spare, value}.releasesNotes()) return;
    uint64_t latest = count;
    while (latest > 0 && events[latest - 1].releasesNotes()) --latest;
    if (latest == 0) return;
    remove(latest - 1);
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
