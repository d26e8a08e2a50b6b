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

// The four types tested are channel messages whatever the channel (kind 0).
inline int value_stream(const MidiEvent& event) {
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

// The kinds of release: each key of each channel, then per channel the pedal let go, All Sound
// Off and All Notes Off; -1 for an event that ends no notes.
constexpr int kKeyKinds = 16 * 128, kPedalKinds = kKeyKinds, kSoundOffKinds = kKeyKinds + 16,
              kNotesOffKinds = kKeyKinds + 32;

int release_kind(const MidiEvent& event) {
  if (!event.releasesNotes()) return -1;
  const int channel = event.status & 0x0F;
  if ((event.status & 0xF0) != 0xB0) return channel * 128 + (event.data1 & 0x7F);
  switch (event.data1) {
    case 64: return kPedalKinds + channel;
    case 120: return kSoundOffKinds + channel;
    default: return kNotesOffKinds + channel;
  }
}

bool test_bit(const uint64_t* bits, int n) { return (bits[n / 64] >> (n % 64)) & 1; }
void set_bit(uint64_t* bits, int n) { bits[n / 64] |= uint64_t{1} << (n % 64); }
void clear_bit(uint64_t* bits, int n) { bits[n / 64] &= ~(uint64_t{1} << (n % 64)); }

}  // namespace

void MidiEventBuffer::unfoldKind(int kind) { clear_bit(folded, kind); }

// A note-on starts again what its key's note-off, All Sound Off and All Notes Off ended, the
// pedal pressed what its letting go ended; an engine event may start any note of its channel.
void MidiEventBuffer::unfold(const MidiEvent& event) {
  if (!anyFolded) return;
  const int channel = event.channel();
  if (channel < 0) return;
  const int type = event.status & 0xF0;
  const bool engine = event.kind() == MidiEvent::kEngineSpecial;
  if (engine) {
    folded[2 * channel] = folded[2 * channel + 1] = 0;
  } else if (type == 0x90) {
    unfoldKind(channel * 128 + (event.data1 & 0x7F));
  }
  if (engine || (type == 0xB0 && event.data1 == 64)) unfoldKind(kPedalKinds + channel);
  if (engine || type == 0x90) {
    unfoldKind(kSoundOffKinds + channel);
    unfoldKind(kNotesOffKinds + channel);
  }
}

void MidiEventBuffer::addStream(int stream) {
  if (stream < 0) return;
  ++values;
  if (streamCounts[stream] > 0) ++staleValues;
  if (streamCounts[stream] < UINT16_MAX) ++streamCounts[stream];
}

void MidiEventBuffer::dropStream(int stream) {
  if (stream < 0 || streamCounts[stream] == 0) return;
  --values;
  if (streamCounts[stream] > 1) --staleValues;
  --streamCounts[stream];
}

// A value neither starts nor ends notes.
void MidiEventBuffer::counted(const MidiEvent& event, int stream) {
  if (stream >= 0) {
    addStream(stream);
  } else if (anyFolded && release_kind(event) < 0) {
    unfold(event);
  }
}

void MidiEventBuffer::uncounted(const MidiEvent& event) {
  const int stream = value_stream(event);
  if (stream >= 0) {
    dropStream(stream);
  } else if (anyFolded && release_kind(event) >= 0) {
    unfoldKind(release_kind(event));
  }
}

void MidiEventBuffer::findLastValue() {
  lastValueEnd = 0;
  for (uint64_t i = count; i > 0 && i + kLookBack > count; --i) {
    if (value_stream(events[i - 1]) >= 0) {
      lastValueEnd = i;
      return;
    }
  }
}

// The latest stale value (one a later value of its stream follows, or the coming one does) among
// the last kLookBack events, or the end.
uint64_t MidiEventBuffer::latestStale(const MidiEvent& coming, int comingStream) {
  int marked[kLookBack + 1];
  int markedCount = 0;
  // Whether the stream was marked before.
  const auto mark = [&](int stream) {
    if (test_bit(seen, stream)) return true;
    set_bit(seen, stream);
    marked[markedCount++] = stream;
    return false;
  };
  bool comingMarked = comingStream < 0;
  const uint64_t last = count > kLookBack ? count - kLookBack : 0;
  uint64_t found = count;
  for (uint64_t i = count; i > last && found == count; --i) {
    const MidiEvent& event = events[i - 1];
    if (!comingMarked && event.time <= coming.time) {
      mark(comingStream);
      comingMarked = true;
    }
    const int stream = value_stream(event);
    if (stream >= 0 && mark(stream)) found = i - 1;
  }
  for (int m = 0; m < markedCount; ++m) clear_bit(seen, marked[m]);
  return found;
}

uint64_t MidiEventBuffer::latestValue() const {
  const uint64_t last = count > kLookBack ? count - kLookBack : 0;
  for (uint64_t i = count; i > last; --i)
    if (value_stream(events[i - 1]) >= 0) return i - 1;
  return count;
}

// A stale value; else, for a note-on, the latest value of any stream; else the end (no room).
// Past the capacity only values and releases come in: what else comes could start a note again
// (a note-on, the pedal pressed) whose release would find no room.
// Looked for only where a value lies near the end and the counts of values say one is stale.
uint64_t MidiEventBuffer::roomFor(const MidiEvent& coming, int stream, int kind) {
  if ((count > capacity && kind < 0 && stream < 0) || !valueNearEnd()) return count;
  const bool comingFollowsOne = stream >= 0 && streamCounts[stream] > 0;
  const uint64_t stale =
      staleValues > 0 || comingFollowsOne ? latestStale(coming, stream) : count;
  if (stale < count || kind >= 0) return stale;
  return (coming.status & 0xF0) == 0x90 ? latestValue() : count;
}

// One of a kind past the capacity, so that the room kept for each kind bounds the count; a
// second of a kind with nothing between that starts again what it ends would end nothing more.
bool MidiEventBuffer::takeReleaseRoom(int kind) {
  if (kind < 0 || test_bit(folded, kind) || count >= capacity + releaseKinds) return false;
  set_bit(folded, kind);
  anyFolded = true;
  return true;
}

MidiEventBuffer::MidiEventBuffer(uint64_t requested)
    : events(inlineEvents), empty(), capacity(inlineCapacity), count(0), inlineEvents() {
  if (requested > inlineCapacity) {
    events = new_zeroed_events(requested + releaseKinds);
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
    events = new_zeroed_events(source.capacity + releaseKinds);
    capacity = source.capacity;
  }
  count = source.count;
  dropped = source.dropped;
  std::memcpy(events, source.events, count * sizeof(MidiEvent));
  std::memcpy(streamCounts, source.streamCounts, sizeof(streamCounts));
  values = source.values;
  staleValues = source.staleValues;
  lastValueEnd = source.lastValueEnd;
  std::memcpy(folded, source.folded, sizeof(folded));
  anyFolded = source.anyFolded;
}

void MidiEventBuffer::insert(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2,
                             uint8_t spare, float value) {
  // Running-status senders end notes of the first channel with velocity 0.
  if (data2 == 0 && status == 0x90) {
    status = 0x80;
    data2 = 64;
  }
  const MidiEvent coming{time, status, data1, data2, spare, value};
  if (count >= capacity) {
    ++dropped;
    const int stream = value_stream(coming);
    if (replacesLast(coming, stream)) {
      events[count - 1] = coming;
      return;
    }
    const int kind = stream >= 0 ? -1 : release_kind(coming);
    const uint64_t room = roomFor(coming, stream, kind);
    if (room < count) {
      remove(room);
    } else if (takeReleaseRoom(kind)) {
      --dropped;
    } else {
      return;
    }
  }
  placeEvent(coming);
}

// The last event is the stale value the coming one follows: it takes its place at once (the
// usual case of a host's curve at every frame), the counts unchanged.
bool MidiEventBuffer::replacesLast(const MidiEvent& coming, int stream) const {
  if (count == 0 || stream < 0) return false;
  const MidiEvent& last = events[count - 1];
  return last.time <= coming.time && value_stream(last) == stream;
}

void MidiEventBuffer::placeEvent(const MidiEvent& event) {
  uint64_t place = count;
  while (place > 0 && events[place - 1].time > event.time) {
    events[place] = events[place - 1];
    --place;
  }
  events[place] = event;
  ++count;
  const int stream = value_stream(event);
  counted(event, stream);
  if (place + 1 < count) {
    findLastValue();
  } else if (stream >= 0) {
    lastValueEnd = count;
  }
}

void MidiEventBuffer::clear() {
  for (uint64_t i = 0; values > 0 && i < count; ++i) {
    const int stream = value_stream(events[i]);
    if (stream >= 0) streamCounts[stream] = 0;
  }
  values = staleValues = lastValueEnd = 0;
  if (anyFolded) std::memset(folded, 0, sizeof(folded));
  anyFolded = false;
  count = 0;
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
  uncounted(events[index]);
  std::memmove(events + index, events + index + 1, (count - index - 1) * sizeof(MidiEvent));
  --count;
  findLastValue();
}

bool MidiEventBuffer::move(uint64_t from, uint64_t to) {
  if (from >= count || to >= count) return false;
  const MidiEvent moving = events[from];
  // What moves may now lie after a release it starts again, or a release before its equal.
  if (release_kind(moving) >= 0) {
    unfoldKind(release_kind(moving));
  } else {
    unfold(moving);
  }
  if (to > from) {
    std::memmove(events + from, events + from + 1, (to - from) * sizeof(MidiEvent));
  } else if (to < from) {
    std::memmove(events + to + 1, events + to, (from - to) * sizeof(MidiEvent));
  }
  events[to] = moving;
  findLastValue();
  return true;
}

void MidiEventBuffer::holdDataBytes() {
  for (uint64_t i = 0; i < count; ++i) {
    dropStream(value_stream(events[i]));
    events[i] = midi_held_event(events[i]);
    addStream(value_stream(events[i]));
  }
  findLastValue();
}

void MidiEventBuffer::advance(uint32_t frames) {
  if (count == 0) return;
  if (events[count - 1].time < frames) {
    clear();
    return;
  }
  uint64_t first = 0;
  while (events[first].time < frames) uncounted(events[first++]);
  const uint64_t kept = count - first;
  for (uint64_t i = 0; i < kept; ++i) {
    events[i] = events[first + i];
    events[i].time -= frames;
  }
  count = kept;
  findLastValue();
}

void MidiEventBuffer::clampTimes(uint32_t last) {
  for (uint64_t i = count; i > 0 && events[i - 1].time > last; --i) events[i - 1].time = last;
}
