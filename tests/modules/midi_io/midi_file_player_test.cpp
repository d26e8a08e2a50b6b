// The single MIDI file player on files written here: its internal clock at the file's first
// tempo, the first note a pulse after the start, format 1's silent later tracks, looping with a
// controller reset, stopping by gate or parameter, the displays and files it cannot read.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/midi_io/midi_file_player.h"
#include "tests/support/record_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;

void append_be(Bytes& out, uint32_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

Bytes varlen(uint32_t value) {
  Bytes out{static_cast<uint8_t>(value & 0x7F)};
  while (value >>= 7) out.insert(out.begin(), static_cast<uint8_t>(0x80 | (value & 0x7F)));
  return out;
}

// A track of (delta, bytes) events with its end.
Bytes track(const std::vector<std::pair<uint32_t, Bytes>>& events) {
  Bytes body;
  for (const auto& [delta, bytes] : events) {
    const Bytes d = varlen(delta);
    body.insert(body.end(), d.begin(), d.end());
    body.insert(body.end(), bytes.begin(), bytes.end());
  }
  body.insert(body.end(), {0, 0xFF, 0x2F, 0});
  Bytes chunk{'M', 'T', 'r', 'k'};
  append_be(chunk, static_cast<uint32_t>(body.size()), 4);
  chunk.insert(chunk.end(), body.begin(), body.end());
  return chunk;
}

Bytes file(int format, const std::vector<Bytes>& tracks, int division = 96) {
  Bytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
  append_be(out, format, 2);
  append_be(out, static_cast<uint32_t>(tracks.size()), 2);
  append_be(out, division, 2);
  for (const Bytes& t : tracks) out.insert(out.end(), t.begin(), t.end());
  return out;
}

Bytes tempo(uint32_t bpm) {
  Bytes out{0xFF, 0x51, 3};
  append_be(out, 60000000 / bpm, 3);
  return out;
}

// frame (from the first block), status, data1, data2
using Played = std::tuple<int, int, int, int>;

class Player {
public:
  Player() : rig(StandardModuleBridge<MidiFilePlayer2Module>::create("44100 1024 player")) {}

  bool load(const Bytes& bytes) {
    return rig.record()->special_request(rig.record(), kCapabilityDataBuffer,
                                         reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<int>(bytes.size())) != 0;
  }
  MidiFilePlayer2Module& object() { return *StandardModuleBridge<MidiFilePlayer2Module>::object(rig.record()); }

  // Blocks of 1024 frames; the gate on input 2 as `gate(frame)` gives it.
  std::vector<Played> run(int blocks, float (*gate)(int) = nullptr) {
    std::vector<Played> played;
    for (int b = 0; b < blocks; ++b, frame += 1024) {
      for (int t = 0; t < 1024; ++t) rig.input(2)[t] = gate ? gate(frame + t) : 0.0f;
      rig.clearOutputs();
      rig.process(1024);
      const MidiEventBuffer& out = rig.outputEvents(1);
      for (uint64_t i = 0; i < out.size(); ++i) {
        const MidiEvent& e = out.at(i);
        played.emplace_back(frame + static_cast<int>(e.time), e.status, e.data1, e.data2);
      }
    }
    return played;
  }

  RecordRig rig;
  int frame = 0;
};

std::vector<Played> notes_of(const std::vector<Played>& played) {
  std::vector<Played> notes;
  for (const Played& p : played)
    if ((std::get<1>(p) & 0xE0) == 0x80) notes.push_back(p);
  return notes;
}

TEST(MidiFilePlayer, TheInternalClockPlaysAtTheFilesFirstTempo) {
  // A second tempo at tick 192 changes nothing: the clock keeps the first.
  for (uint32_t bpm : {120u, 90u}) {
    Player player;
    player.rig.setInt(MidiFilePlayer2Module::kClockSource, 0);
    ASSERT_TRUE(player.load(file(0, {track({{0, tempo(bpm)}, {0, {0x90, 60, 100}},
                                            {96, {0x80, 60, 0}}, {0, {0xFF, 0x51, 3, 7, 0xA1, 0x20}},
                                            {96, {0x90, 62, 90}}, {96, {0x80, 62, 0}}})})));
    EXPECT_EQ(player.object().tempoText.text, "4/4, (" + std::to_string(bpm) + " BPM)");
    player.rig.setInt(MidiFilePlayer2Module::kPlay, 1);
    const std::vector<Played> notes = notes_of(player.run(static_cast<int>(3.2 * 44100 * 60 / bpm / 1024)));
    ASSERT_GE(notes.size(), 4u) << bpm;
    const double quarter = 44100.0 * 60 / bpm;
    EXPECT_LT(std::get<0>(notes[0]), 100) << bpm;  // the first pulse plays tick 0 as tick 1
    // 95 more ticks of 2.5 pulses each: the pulse of tick 96 is the 238th.
    EXPECT_NEAR(std::get<0>(notes[1]) - std::get<0>(notes[0]), quarter * 238 / 240, 2) << bpm;
    for (int i = 2; i < 4; ++i)
      EXPECT_NEAR(std::get<0>(notes[i]) - std::get<0>(notes[i - 1]), quarter, 2) << i;
    EXPECT_EQ(std::get<2>(notes[2]), 62);
  }
}

TEST(MidiFilePlayer, OnlyTheConductorAndTheFirstMusicTrackSound) {
  Player player;
  player.rig.setInt(MidiFilePlayer2Module::kClockSource, 0);
  ASSERT_TRUE(player.load(file(1, {track({{0, tempo(120)}}),
                                   track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}}),
                                   track({{0, {0x91, 70, 100}}, {96, {0x81, 70, 0}}})})));
  player.rig.setInt(MidiFilePlayer2Module::kPlay, 1);
  const std::vector<Played> notes = notes_of(player.run(4));
  ASSERT_EQ(notes.size(), 1u);  // four blocks end before tick 96
  EXPECT_EQ(std::get<2>(notes[0]), 60);
}

TEST(MidiFilePlayer, TheSongLoopsWithItsControllersReset) {
  Player player;
  player.rig.setInt(MidiFilePlayer2Module::kClockSource, 0);
  // One 4/4 bar of 384 ticks: a note at tick 0 and its end at tick 96.
  ASSERT_TRUE(player.load(file(0, {track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}})})));
  player.rig.setInt(MidiFilePlayer2Module::kPlay, 1);
  const std::vector<Played> played = player.run(2 * 88200 / 1024 + 4);
  const std::vector<Played> notes = notes_of(played);
  ASSERT_GE(notes.size(), 3u);
  EXPECT_NEAR(std::get<0>(notes[2]) - std::get<0>(notes[0]), 88200, 100);  // 4 quarters at 120
  int resets = 0;
  for (const Played& p : played) resets += std::get<1>(p) == 0xE0;
  EXPECT_EQ(resets, 2);  // once a loop
}

float gate_until_half_a_second(int frame) { return frame < 22050 ? 1.0f : 0.0f; }

TEST(MidiFilePlayer, TheGateStartsAndStopsWithAllNotesOffAtTheNextBlock) {
  Player player;
  player.rig.setInt(MidiFilePlayer2Module::kClockSource, 0);
  ASSERT_TRUE(player.load(file(0, {track({{0, {0x90, 60, 100}}, {960, {0x80, 60, 0}}})})));
  player.run(1);  // the load's own All Notes Off
  const std::vector<Played> played = player.run(30, gate_until_half_a_second);
  EXPECT_EQ(std::get<2>(notes_of(played).at(0)), 60);
  EXPECT_EQ(player.object().play.getMidiInt(), 0);
  bool allOff = false;
  for (const Played& p : played)
    allOff = allOff || (p == Played{22528, 0xB0, 123, 0});  // frame 0 of the block after the fall
  EXPECT_TRUE(allOff);
}

TEST(MidiFilePlayer, PlayWithoutAFileFallsBackToStop) {
  Player player;
  RecordingWriter writer;
  player.rig.observe(&writer);
  player.rig.setInt(MidiFilePlayer2Module::kPlay, 1);
  player.run(1);
  EXPECT_EQ(player.object().play.getMidiInt(), 0);
  EXPECT_FALSE(player.load({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0}));  // division 0
  EXPECT_TRUE(player.object().song.slots.empty());
  EXPECT_FALSE(player.load({}));
  player.rig.setInt(MidiFilePlayer2Module::kPlay, 1);
  EXPECT_TRUE(notes_of(player.run(2)).empty());
  EXPECT_EQ(player.object().play.getMidiInt(), 0);
}

}  // namespace
