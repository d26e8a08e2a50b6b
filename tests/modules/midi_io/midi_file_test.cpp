// The Standard MIDI File reader on files written here byte by byte: formats 0 and 1, running
// status, real-time bytes, damaged tracks, bar rounding, the playback order, and the bad files
// it refuses or clips.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "modules/midi_io/midi_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the lowest 7 bits first, then puts each higher group in front with its top bit set, so
// only the last byte has that bit clear. 200 becomes 0x81 0x48, and 0 still gives one byte.
Bytes varlen(uint32_t value) {
  Bytes out{static_cast<uint8_t>(value & 0x7F)};
  while (value >>= 7) out.insert(out.begin(), static_cast<uint8_t>(0x80 | (value & 0x7F)));
  return out;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// A nonzero `announced` replaces the true body size in the length field, which lets a test promise
// more bytes than it delivers; 0 means the real size. `tag` needs at least four characters.
void chunk(Bytes& file, const char* tag, const Bytes& body, uint32_t announced = 0) {
  file.insert(file.end(), tag, tag + 4);
  const uint32_t length = announced ? announced : static_cast<uint32_t>(body.size());
  // The length goes out with its most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<uint8_t>(length >> shift));
  append(file, body);
}

// Format and track count fill only the low byte of their fields, so both must stay below 256. The
// division uses both bytes: 960 is written as 0x03 0xC0.
Bytes header(int format, int tracks, int division) {
  Bytes file;
  chunk(file, "MThd", {0, static_cast<uint8_t>(format), 0, static_cast<uint8_t>(tracks),
                       static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)});
  return file;
}

// A track body: delta, then the event's bytes, for each event.
Bytes body(const std::vector<std::pair<uint32_t, Bytes>>& events, bool ended = true) {
  Bytes out;
  for (const auto& [delta, bytes] : events) {
    append(out, varlen(delta));
    append(out, bytes);
  }
  // With `ended` false the end-of-track event is left out, so the chunk simply stops after its
  // last event.
  if (ended) append(out, {0, 0xFF, 0x2F, 0});
  return out;
}

const Bytes kTempo90{0xFF, 0x51, 3, 0x0A, 0x2C, 0x2B};  // 666667 us: 90 BPM
// The denominator is stored as a power of two: the 2 after the 3 means 4.
const Bytes kThreeFour{0xFF, 0x58, 4, 3, 2, 24, 8};

using Event = std::tuple<uint32_t, int, int, int>;

// Tuples let a whole slot be compared with a literal list in one expectation.
std::vector<Event> events_of(const std::vector<SongEvent>& list) {
  std::vector<Event> out;
  for (const SongEvent& e : list) out.emplace_back(e.delta, e.status, e.data1, e.data2);
  return out;
}

// The outcome of one read. The song is kept when the read fails too, because tests also look at
// what a refused file left in it.
struct Read {
  bool ok;
  MidiSong song;
  std::string problem;
};

// A new reader and a new song for each call, so no problem text or event carries over between
// files.
Read read(const Bytes& file) {
  Read result;
  MidiFileReader reader;
  result.ok = reader.read(file.data(), file.size(), result.song);
  result.problem = reader.problem();
  return result;
}

TEST(MidiFile, AFormatZeroFileReadsItsEventsAndMeta) {
  Bytes file = header(0, 1, 96);
  chunk(file, "MTrk", body({{0, kTempo90}, {0, kThreeFour}, {0, {0x90, 60, 100}},
                            {48, {0xFF, 0x01, 2, 'h', 'i'}}, {48, {0x80, 60, 0}}}));
  const Read r = read(file);
  ASSERT_TRUE(r.ok) << r.problem;
  EXPECT_EQ(r.song.slotCount, 1);
  EXPECT_EQ(r.song.formatFlag, 0);
  // The text event is not kept, but its 48 ticks are: the note-off comes 48 + 48 = 96 ticks after
  // the note-on.
  EXPECT_EQ(events_of(r.song.slots[0]),
            (std::vector<Event>{{0, 0x90, 60, 100}, {96, 0x80, 60, 0}}));
  ASSERT_EQ(r.song.meta.size(), 2u);
  float bpm = 0;
  int numerator = 0, denominator = 0;
  r.song.tempoAndSignature(bpm, numerator, denominator);
  // The tempo is stored in whole microseconds, so 60000000 / 666667 is just under 90 and needs a
  // tolerance.
  EXPECT_NEAR(bpm, 90.0f, 1e-3);
  EXPECT_EQ(numerator, 3);
  EXPECT_EQ(denominator, 4);
  EXPECT_EQ(r.song.trackLengths[0], 96u);
  EXPECT_EQ(r.song.length, 288u);  // one 3/4 bar of 96 ticks a quarter
}

TEST(MidiFile, AFormatOneFileSharesSlotZeroWithItsConductor) {
  Bytes file = header(1, 3, 120);
  chunk(file, "MTrk", body({{0, kTempo90}, {10, {0x90, 1, 1}}}));
  chunk(file, "MTrk", body({{5, {0x91, 60, 90}}, {200, {0x81, 60, 0}}}));
  chunk(file, "MTrk", body({{0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20}}, {7, {0x92, 64, 80}}}));
  const Read r = read(file);
  ASSERT_TRUE(r.ok) << r.problem;
  EXPECT_EQ(r.song.slotCount, 2);
  EXPECT_EQ(r.song.formatFlag, 1);
  // The first music track is appended behind the conductor's events with its deltas untouched, not
  // merged by time: its first note keeps delta 5 although the conductor's note has delta 10.
  EXPECT_EQ(events_of(r.song.slots[0]),
            (std::vector<Event>{{10, 0x90, 1, 1}, {5, 0x91, 60, 90}, {200, 0x81, 60, 0}}));
  EXPECT_EQ(events_of(r.song.slots[1]), (std::vector<Event>{{7, 0x92, 64, 80}}));
  EXPECT_EQ(r.song.meta.size(), 1u);  // the tempo of the second music track is not the song's
  // 5 + 200 ticks of the music track, without the conductor's 10. With no signature in the file,
  // the song then fills one 4/4 bar of 4 * 120 = 480.
  EXPECT_EQ(r.song.trackLengths[0], 205u);
  EXPECT_EQ(r.song.length, 480u);
}

TEST(MidiFile, RunningStatusRealTimeBytesAndSysexKeepTheirPlaces) {
  Bytes file = header(0, 1, 96);
  chunk(file, "MTrk", body({{0, {0x90, 60, 100}},
                            {4, {0xFF, 0x01, 1, 'x'}},
                            {4, {62, 90}},            // running status across the meta event
                            {4, {0x90, 64, 0xF8, 70}},  // a clock between the data bytes
                            {2, {0xF0, 2, 0x43, 0xF7}},
                            {2, {0xF8}}}));
  const Read r = read(file);
  ASSERT_TRUE(r.ok) << r.problem;
  // Note 62 gets 8 ticks because the dropped text event passes on its 4. The clock found inside
  // note 64 comes out ahead of it and takes the delta, leaving the note 0. A system exclusive
  // message is reduced to its status byte, without its data.
  EXPECT_EQ(events_of(r.song.slots[0]),
            (std::vector<Event>{{0, 0x90, 60, 100}, {8, 0x90, 62, 90}, {4, 0xF8, 0, 0},
                                {0, 0x90, 64, 70}, {2, 0xF0, 0, 0}, {2, 0xF8, 0, 0}}));
}

// A damaged or hand-made file may carry data bytes with the top bit set: they are held to 7
// bits, so no reader of the song indexes a 128-entry table past its end.
TEST(MidiFile, DataBytesAreHeldToSevenBits) {
  Bytes file = header(0, 1, 96);
  chunk(file, "MTrk", body({{0, {0x90, 0xC8, 0xD0}}, {1, {0xE1, 0x80, 0x81}}, {1, {0xC2, 0xF5}}}));
  const Read r = read(file);
  ASSERT_TRUE(r.ok) << r.problem;
  // Clearing the top bit turns 0xC8 into 0x48 and 0xF5 into 0x75. Even 0xF5, a status value
  // elsewhere, counts as data where a data byte is due. 0xC2 takes a single data byte, so its
  // second is 0.
  EXPECT_EQ(events_of(r.song.slots[0]),
            (std::vector<Event>{{0, 0x90, 0x48, 0x50}, {1, 0xE1, 0, 1}, {1, 0xC2, 0x75, 0}}));
}

TEST(MidiFile, DamagedTracksKeepWhatCameBeforeAndTheNextChunksAreRead) {
  // In format 2 each track has a slot of its own, so damage in one can be told from its
  // neighbours. The unknown chunk does not use up one of the three announced tracks.
  Bytes file = header(2, 3, 96);
  chunk(file, "MTrk", body({{0, {0x90, 60, 100}}, {10, {0x80, 60, 0}}}, false));
  Bytes tail = body({{0, {0x90, 61, 100}}});
  append(tail, {0x00, 0x90, 1, 2});  // after its end: skipped
  chunk(file, "MTrk", tail);
  chunk(file, "XTRA", {1, 2, 3});  // an unknown chunk is passed over
  chunk(file, "MTrk", body({{0, {0x90, 62, 100}}, {3, {0x90, 63}}}, false));  // cut inside a note
  const Read r = read(file);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(events_of(r.song.slots[0]), (std::vector<Event>{{0, 0x90, 60, 100}, {10, 0x80, 60, 0}}));
  EXPECT_EQ(events_of(r.song.slots[1]), (std::vector<Event>{{0, 0x90, 61, 100}}));
  EXPECT_EQ(events_of(r.song.slots[2]), (std::vector<Event>{{0, 0x90, 62, 100}}));
  EXPECT_EQ(r.problem, "a track without its end");
  Bytes statusless = header(0, 1, 96);
  // The first event starts with a data byte, and no earlier status exists for it to run on.
  chunk(statusless, "MTrk", body({{0, {60, 100}}}));
  EXPECT_EQ(read(statusless).problem, "data bytes without a status");
}

TEST(MidiFile, TheSongLengthIsRoundedUpToABarOfTheLastSignature) {
  const struct {
    int division;
    bool threeFour;
    // A 3/4 bar at 960 is 2880 ticks, so 5000 rounds up to two bars, 5760, and exactly 5760 gains
    // no extra bar. At 96 in 4/4 a single tick fills 384, while a song whose only event is at tick
    // 0 has length 0.
    uint32_t longest, length;
  } cases[] = {{960, true, 5000, 5760}, {960, true, 5760, 5760}, {96, false, 1, 384},
               {96, false, 0, 0}};
  for (const auto& c : cases) {
    Bytes file = header(0, 1, c.division);
    std::vector<std::pair<uint32_t, Bytes>> events;
    if (c.threeFour) events.push_back({0, kThreeFour});
    events.push_back({c.longest, {0x90, 60, 1}});
    chunk(file, "MTrk", body(events));
    const Read r = read(file);
    EXPECT_EQ(r.song.length, c.length) << c.longest;
  }
}

TEST(MidiFile, BadFilesAreRefusedOrClippedWithAReason) {
  Bytes zeroDivision = header(0, 1, 0);
  chunk(zeroDivision, "MTrk", body({{0, {0x90, 60, 1}}}));
  Bytes noBar = header(0, 1, 96);
  chunk(noBar, "MTrk", body({{0, {0xFF, 0x58, 4, 0, 2, 24, 8}}, {100, {0x90, 60, 1}}}));
  Bytes hugeDenominator = header(0, 1, 96);
  chunk(hugeDenominator, "MTrk", body({{0, {0xFF, 0x58, 4, 4, 200, 24, 8}}}));
  Bytes noTempo = header(0, 1, 96);
  chunk(noTempo, "MTrk", body({{0, {0xFF, 0x51, 3, 0, 0, 0}}}));
  Bytes cut = header(0, 1, 96);
  chunk(cut, "MTrk", body({{0, {0x90, 60, 1}}, {0, {0x90, 61, 1}}}), 1000);
  // Removes the 4 bytes of the end event and the 2 data bytes of the second note. Its delta and
  // status remain, so only the first note is complete.
  cut.resize(cut.size() - 6);
  Bytes hugeDelta = header(0, 1, 96);
  // Written by hand because `varlen` would not produce these bytes: a five-byte delta with all
  // value bits set. It is held to 28 bits and reported as no problem.
  chunk(hugeDelta, "MTrk", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 1, 0, 0xFF, 0x2F, 0});
  Bytes missingTrack = header(1, 3, 96);
  chunk(missingTrack, "MTrk", body({}));
  Bytes shortHeader;
  chunk(shortHeader, "MThd", {0, 0, 0, 1});
  Bytes longMeta = header(0, 1, 96);
  // The text claims 0x7F bytes but only one follows; the system exclusive message below does the
  // same.
  chunk(longMeta, "MTrk", {0, 0xFF, 0x01, 0x7F, 'a'});
  Bytes longSysex = header(0, 1, 96);
  chunk(longSysex, "MTrk", {0, 0xF0, 0x7F, 1});
  const struct {
    const Bytes* file;
    bool ok;
    const char* problem;
  } cases[] = {{&zeroDivision, false, "a division of 0 ticks per quarter note"},
               {&noBar, true, "a time signature of no bar"},
               {&hugeDenominator, true, "a time signature of no bar"},
               {&noTempo, true, "a tempo of 0 microseconds per quarter note"},
               {&cut, true, "MTrk chunk runs past the end of the file"},
               {&hugeDelta, true, ""},
               {&missingTrack, false, "a track chunk is missing"},
               {&shortHeader, false, "no MIDI file header"},
               {&longMeta, true, "a meta event runs past the end of its track"},
               {&longSysex, true, "a system exclusive message runs past the end of its track"}};
  for (const auto& c : cases) {
    const Read r = read(*c.file);
    EXPECT_EQ(r.ok, c.ok) << c.problem;
    EXPECT_EQ(r.problem, c.problem);
    // A rejected tempo or signature must not be stored, or `tempoAndSignature` could pick it up
    // later.
    EXPECT_TRUE(r.song.meta.empty()) << c.problem;
  }
  EXPECT_EQ(read(noBar).song.length, 384u);  // the 4/4 of a file without signature
  EXPECT_EQ(events_of(read(cut).song.slots[0]), (std::vector<Event>{{0, 0x90, 60, 1}}));
  EXPECT_EQ(read(hugeDelta).song.slots[0][0].delta, 0x0FFFFFFFu);
  // Format 1 with three announced tracks has two slots, since the conductor shares the first; they
  // exist although the tracks never came.
  EXPECT_EQ(read(missingTrack).song.slots.size(), 2u);
  EXPECT_FALSE(read({}).ok);
}

TEST(MidiFile, PlaybackHandsOutEverySlotInTimeOrder) {
  Bytes file = header(2, 2, 96);
  chunk(file, "MTrk", body({{10, {0x90, 1, 1}}, {10, {0x90, 2, 1}}}));
  chunk(file, "MTrk", body({{5, {0x90, 3, 1}}, {15, {0x90, 4, 1}}, {1, {0x90, 5, 1}}}));
  MidiSongPlayback playback(read(file).song);
  std::vector<std::pair<uint64_t, int>> order;  // tick and note
  SongEvent event{};
  int slot = -1;
  // The limit is exclusive: the earliest event lies at tick 5 and is not given out. The refused
  // call must not consume it, as the loop below expects it first.
  EXPECT_FALSE(playback.nextEventBefore(5, event, slot));
  while (playback.nextEventBefore(100, event, slot)) order.emplace_back(playback.currentTick(), event.data1);
  // Deltas add up within each slot, giving ticks 10 and 20 in slot 0 and 5, 20 and 21 in slot 1.
  // On the tie at 20 the lower slot goes first.
  EXPECT_EQ(order, (std::vector<std::pair<uint64_t, int>>{{5, 3}, {10, 1}, {20, 2}, {20, 4}, {21, 5}}));
  EXPECT_FALSE(playback.nextEventBefore(UINT64_MAX, event, slot));  // every slot is spent
  // Rewinding must restore every slot's place as well as the tick, so slot 1 leads again with its
  // event at 5.
  playback.rewind();
  ASSERT_TRUE(playback.nextEventBefore(6, event, slot));
  EXPECT_EQ(slot, 1);
}

TEST(MidiFile, VariableLengthNumbersStayInsideTheirChunk) {
  const struct {
    Bytes bytes;
    size_t end;
    // {0x81, 0x00} is 1 * 128 + 0, but with `end` at 1 the number is cut after its first byte and
    // reads as 0. Six bytes are still consumed within bounds and held to 0x0FFFFFFF.
    uint32_t value;
  } cases[] = {{{0x00}, 1, 0},           {{0x7F}, 1, 127},          {{0x81, 0x00}, 2, 128},
               {{0xFF, 0xFF, 0xFF, 0x7F}, 4, 0x0FFFFFFF},          {{0x81, 0x00}, 1, 0},
               {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 6, 0x0FFFFFFF}};
  for (const auto& c : cases) {
    size_t position = 0;
    EXPECT_EQ(read_midi_varlen(c.bytes.data(), position, c.end), c.value);
    EXPECT_LE(position, c.end);
  }
  EXPECT_TRUE(four_cc_equal("MTrk", "MTrk"));
  EXPECT_FALSE(four_cc_equal("MTrk", "MThd"));
}

}  // namespace
