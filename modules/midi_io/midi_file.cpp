// The Standard MIDI File reader: chunk search, header, tracks of channel, system, real-time, meta
// and sysex events, and the song length rounded up to a bar; every read stays inside the bytes
// and the chunk, and a damaged track keeps what came before the fault.
#include "modules/midi_io/midi_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/midi_bytes.h"

namespace {

// Turns the bytes of a Standard MIDI File into a MidiSong and steps through a copy of it. read()
// finds the header chunk, sizes the song from it, then hands each track chunk to readTrack(),
// where readEvent() picks the channel, meta or sysex reader by the next byte. These share one
// cursor and three tick counters fed by each delta time: one restarts at a stored event, one at a
// stored tempo or signature, one runs for the whole track. padToBar() needs the track lengths and
// the last signature, so it comes last. MidiSongPlayback then merges the slots by their deltas.
constexpr uint32_t kLargestVarlen = 0x0FFFFFFF;
constexpr uint8_t kEndOfTrack = 0x2F;
constexpr uint8_t kTempo = 0x51;
constexpr uint8_t kTimeSignature = 0x58;
// Denominators beyond 1/32768 are no time signature.
constexpr uint8_t kLargestDenominatorPower = 15;

// 0xFF is left out: in a file it opens a meta event and is not the reset message it is on a wire.
bool is_realtime(uint8_t b) { return b >= 0xF8 && b <= 0xFE; }

// Counts the data bytes after a status: 0x90 gives 2, 0xC5 gives 1, 0xF6 gives 0. The order
// matters, since the second test may ask only for less than 0xE0 because the first has already
// claimed what lies below 0xC0.
int data_bytes(uint8_t status) {
  if (status < 0xC0 || (status >= 0xE0 && status < 0xF0) || status == 0xF2) return 2;
  if (status < 0xE0 || status == 0xF1 || status == 0xF3) return 1;
  return 0;
}

// Compares against the room left before adding, so a sum past 32 bits stops at 4294967295 instead
// of wrapping to a small tick.
void add_ticks(uint32_t& counter, uint32_t ticks) {
  counter = counter > std::numeric_limits<uint32_t>::max() - ticks
                ? std::numeric_limits<uint32_t>::max()
                : counter + ticks;
}

// Most significant byte first: 01 80 gives 1·256 + 128 = 384. The caller vouches for the bytes,
// and a count above 4 would push the first ones out.
uint32_t big_endian(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

// Seven bits per byte, the top bit meaning that more follow: 81 48 gives 1·128 + 72 = 200. Holding
// the value at each step keeps the shift inside 64 bits however long the run of bytes is.
uint32_t read_midi_varlen(const uint8_t* bytes, size_t& position, size_t end) {
  uint64_t value = 0;
  while (position < end) {
    const uint8_t b = bytes[position++];
    value = std::min<uint64_t>(value << 7 | (b & 0x7F), kLargestVarlen);
    if (!(b & 0x80)) return static_cast<uint32_t>(value);
  }
  return 0;
}

bool four_cc_equal(const char* a, const char* b) { return std::memcmp(a, b, 4) == 0; }

void MidiSong::reset() {
  meta.clear();
  slots.clear();
  trackLengths.clear();
  formatFlag = 0;
  slotCount = 0;
  division = kResetDivision;
  length = 0;
}

// A format 1 file of 5 tracks gets 4 slots but 5 track lengths. Must come before the first
// addEvent(), which indexes the slots without a check.
void MidiSong::setHeader(uint16_t format, uint16_t tracks, uint16_t newDivision) {
  slotCount = format == 1 && tracks > 1 ? tracks - 1 : tracks;
  formatFlag = format != 0;
  slots.assign(slotCount, {});
  trackLengths.assign(tracks, 0);
  division = newDivision;
}

void MidiSong::addEvent(int slot, const SongEvent& event) { slots[slot].push_back(event); }

void MidiSong::addMetaEvent(const SongMetaEvent& event) { meta.push_back(event); }

// Each delta counts from the record before it, so the first non-zero one ends tick 0, and of
// several tempos there the last wins. 500000 microseconds per quarter give 60000000 / 500000 = 120
// BPM; a denominator power of 3 gives 8.
void MidiSong::tempoAndSignature(float& bpm, int& numerator, int& denominator) const {
  bpm = 120.0f;
  numerator = 4;
  denominator = 4;
  for (const SongMetaEvent& m : meta) {
    if (m.delta != 0) return;
    if (m.kind == SongMetaEvent::kTempo) {
      bpm = 60000000.0f / static_cast<float>(m.microsPerQuarter);
    } else {
      numerator = m.numerator;
      denominator = 1 << m.denominatorPower;
    }
  }
}

// Holds its own copy of the song, so reloading or resetting the source leaves the playback intact.
MidiSongPlayback::MidiSongPlayback(const MidiSong& source) : song_(source) { rewind(); }

// Primes each slot with its first delta, widened to 64 bits so that -1 stays apart from a 32-bit
// delta.
void MidiSongPlayback::rewind() {
  next_.assign(song_.slots.size(), 0);
  pending_.resize(song_.slots.size());
  for (size_t i = 0; i < song_.slots.size(); ++i)
    pending_[i] = song_.slots[i].empty() ? -1 : int64_t{song_.slots[i][0].delta};
  tick_ = 0;
}

// Takes the smallest pending delta and lowers the others by it, so they stay relative to the new
// tick: with 10 and 25 pending at tick 0, the first slot's event comes out at tick 10 and the
// second slot has 15 left.
bool MidiSongPlayback::nextEventBefore(uint64_t limit, SongEvent& event, int& slot) {
  int best = -1;
  for (size_t i = 0; i < pending_.size(); ++i)
    if (pending_[i] >= 0 && (best < 0 || pending_[i] < pending_[best])) best = static_cast<int>(i);
  // Checked before anything moves, so a refused event stays pending for a later call with a higher
  // limit.
  if (best < 0 || tick_ + static_cast<uint64_t>(pending_[best]) >= limit) return false;
  const int64_t taken = pending_[best];
  const std::vector<SongEvent>& list = song_.slots[best];
  event = list[next_[best]++];
  pending_[best] = next_[best] < list.size() ? int64_t{list[next_[best]].delta} : -1;
  for (size_t i = 0; i < pending_.size(); ++i)
    if (static_cast<int>(i) != best && pending_[i] >= 0) pending_[i] -= taken;
  tick_ += static_cast<uint64_t>(taken);
  slot = best;
  return true;
}

void MidiFileReader::note(const std::string& problem) {
  if (problem_.empty()) problem_ = problem;
}

// The chunk of the tag from the current position on; the length is cut to the bytes there are.
bool MidiFileReader::findChunk(const char* tag, uint32_t& found) {
  // A chunk header is a 4-byte tag and a 4-byte length. On a match the cursor stands on the first
  // payload byte; chunks of another tag are stepped over.
  while (in_.position + 8 <= in_.size) {
    const uint8_t* header = in_.bytes + in_.position;
    const uint32_t length = big_endian(header + 4, 4);
    in_.position += 8;
    const size_t left = in_.size - in_.position;
    if (four_cc_equal(reinterpret_cast<const char*>(header), tag)) {
      if (length > left) note(std::string(tag) + " chunk runs past the end of the file");
      found = static_cast<uint32_t>(std::min<size_t>(length, left));
      return true;
    }
    in_.position += std::min<size_t>(length, left);
  }
  in_.position = in_.size;
  return false;
}

// Restarting the count only here makes the ticks of events that are not stored add up: 10 ticks to
// a text event and 5 more to a note give the note a delta of 15.
void MidiFileReader::storeEvent(int slot, uint8_t status, uint8_t data1, uint8_t data2) {
  if (slot < song_->slotCount) song_->addEvent(slot, {eventTicks_, status, data1, data2});
  eventTicks_ = 0;
}

// Expects at least one byte before `end`, which readTrack() checks. After 90 3C 40, the bytes 3E
// 40 repeat status 0x90: the first byte is then already data, so only one more is read.
bool MidiFileReader::readChannelEvent(size_t end, int slot) {
  const uint8_t first = in_.bytes[in_.position++];
  if (is_realtime(first)) {
    storeEvent(slot, first, 0, 0);
    return true;
  }
  uint8_t data[2] = {0, 0};
  int have = 0;
  uint8_t status = first;
  if (first & 0x80) {
    runningStatus_ = first;
  } else if (runningStatus_ == 0) {
    note("data bytes without a status");
    return false;
  } else {
    status = runningStatus_;
    data[have++] = first;
  }
  const int needed = data_bytes(status);
  while (have < needed) {
    if (in_.position >= end) {
      note("an event runs past the end of its track");
      return false;
    }
    const uint8_t b = in_.bytes[in_.position++];
    // A real-time byte may sit between data bytes. It is stored first and takes the ticks, so the
    // interrupted event follows with a delta of 0.
    if (is_realtime(b)) storeEvent(slot, b, 0, 0);
    else data[have++] = midi_data_byte(status, b);
  }
  storeEvent(slot, status, data[0], data[1]);
  return true;
}

// readEvent() has already passed the 0xFF. True lets readTrack() go on, also after a meta event
// that was ignored or refused; only a length past the track's end gives false.
bool MidiFileReader::readMetaEvent(size_t end, int slot) {
  if (in_.position >= end) return true;
  const uint8_t type = in_.bytes[in_.position++];
  const uint32_t length = read_midi_varlen(in_.bytes, in_.position, end);
  if (length > end - in_.position) {
    note("a meta event runs past the end of its track");
    in_.position = end;
    return false;
  }
  const uint8_t* data = in_.bytes + in_.position;
  // Moved past the payload before it is looked at, so each return below leaves the cursor on the
  // next event.
  in_.position += length;
  if (type == kEndOfTrack && length == 0) endOfTrack_ = true;
  if (slot != 0) return true;
  SongMetaEvent record{};
  if (type == kTempo && length == 3) {
    record.kind = SongMetaEvent::kTempo;
    record.microsPerQuarter = big_endian(data, 3);
    if (record.microsPerQuarter == 0) {
      note("a tempo of 0 microseconds per quarter note");
      return true;
    }
  } else if (type == kTimeSignature && length == 4) {
    record = {0, SongMetaEvent::kTimeSignature, 0, data[0], data[1], data[2], data[3]};
    // A numerator of 0 would leave the players taking beats modulo 0; the power limit keeps 1 <<
    // power inside an int.
    if (record.numerator == 0 || record.denominatorPower > kLargestDenominatorPower) {
      note("a time signature of no bar");
      return true;
    }
    lastSignature_ = record;
    lastSignatureTick_ = trackTicks_;
  } else {
    return true;
  }
  // metaTicks_ restarts only with a stored record, so the ticks of refused ones pass into the next
  // delta.
  record.delta = static_cast<int32_t>(std::min<uint32_t>(metaTicks_, std::numeric_limits<int32_t>::max()));
  song_->addMetaEvent(record);
  metaTicks_ = 0;
  return true;
}

// Stores the status alone, with zero data; the payload is skipped. An empty message stores nothing
// and its ticks pass on to the next event.
bool MidiFileReader::readSysex(size_t end, int slot) {
  const uint8_t status = in_.bytes[in_.position++];
  const uint32_t length = read_midi_varlen(in_.bytes, in_.position, end);
  if (length > end - in_.position) {
    note("a system exclusive message runs past the end of its track");
    return false;
  }
  in_.position += length;
  if (length > 0) storeEvent(slot, status, 0, 0);
  return true;
}

bool MidiFileReader::readEvent(size_t end, int slot) {
  const uint8_t next = in_.bytes[in_.position];
  if (next == 0xF0 || next == 0xF7) return readSysex(end, slot);
  if (next == 0xFF) {
    ++in_.position;
    return readMetaEvent(end, slot);
  }
  return readChannelEvent(end, slot);
}

// Each delta feeds the counters before its event is read, so the stored length includes the ticks
// before the end mark. Reaching the chunk's end without that mark counts as a fault.
bool MidiFileReader::readTrack(size_t end, int slot) {
  endOfTrack_ = false;
  eventTicks_ = metaTicks_ = trackTicks_ = 0;
  bool intact = true;
  while (intact && in_.position < end && !endOfTrack_) {
    const uint32_t delta = read_midi_varlen(in_.bytes, in_.position, end);
    add_ticks(eventTicks_, delta);
    add_ticks(metaTicks_, delta);
    add_ticks(trackTicks_, delta);
    // A delta time with no event after it: readEvent() needs a byte to look at.
    if (in_.position >= end) break;
    intact = readEvent(end, slot);
  }
  if (!endOfTrack_) {
    note("a track without its end");
    intact = false;
  }
  song_->trackLengths[slot] = trackTicks_;
  // Whatever is left of the chunk, after its end or its fault, is skipped.
  in_.position = end;
  return intact;
}

// The length rounded up to a whole bar of the last time signature, counted from where it stood.
void MidiFileReader::padToBar() {
  uint32_t longest = 0;
  for (uint32_t length : song_->trackLengths) longest = std::max(longest, length);
  // 6/8 at 480 ticks per quarter: 6·4·480 >> 3 = 1440 ticks a bar. A song of 2000 ticks with that
  // signature at tick 0 has 560 left over and grows to 2000 + 1440 - 560 = 2880; one of 2880
  // stays.
  const uint64_t bar = (uint64_t{lastSignature_.numerator} * 4 * song_->division) >>
                       lastSignature_.denominatorPower;
  song_->length = longest;
  // A tiny division with a large denominator can shift down to 0, which the modulo below could not
  // take.
  if (bar == 0) return;
  const uint64_t from = longest >= lastSignatureTick_ ? longest - lastSignatureTick_ : 0;
  const uint64_t rest = from % bar;
  if (rest != 0)
    song_->length = static_cast<uint32_t>(
        std::min<uint64_t>(longest + bar - rest, std::numeric_limits<uint32_t>::max()));
}

bool MidiFileReader::read(const uint8_t* bytes, size_t size, MidiSong& song) {
  song.reset();
  song_ = &song;
  in_ = {bytes, bytes ? size : 0, 0};
  problem_.clear();
  runningStatus_ = 0;
  lastSignature_ = {0, SongMetaEvent::kTimeSignature, 0, 4, 2, 24, 8};
  lastSignatureTick_ = 0;
  uint32_t headerLength = 0;
  // findChunk() has cut the length to the bytes present, so 6 or more means the three header
  // fields can be read.
  if (!findChunk("MThd", headerLength) || headerLength < 6) {
    note("no MIDI file header");
    song.reset();
    return false;
  }
  const uint8_t* header = in_.bytes + in_.position;
  const uint16_t format = static_cast<uint16_t>(big_endian(header, 2));
  const uint16_t tracks = static_cast<uint16_t>(big_endian(header + 2, 2));
  const uint16_t division = static_cast<uint16_t>(big_endian(header + 4, 2));
  in_.position += headerLength;
  if (division == 0) {
    note("a division of 0 ticks per quarter note");
    song.reset();
    return false;
  }
  song.setHeader(format, tracks, division);
  bool complete = true;
  for (int k = 0; k < tracks; ++k) {
    uint32_t length = 0;
    // The tracks read so far stay in the song and padToBar() still runs, but the result is false.
    if (!findChunk("MTrk", length)) {
      note("a track chunk is missing");
      complete = false;
      break;
    }
    // In format 1, tracks 0 and 1 both go to slot 0 and track 2 to slot 1; otherwise track and
    // slot agree.
    readTrack(in_.position + length, format == 1 && k >= 1 ? k - 1 : k);
  }
  padToBar();
  return complete;
}
