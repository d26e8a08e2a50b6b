// The single MIDI file player on files written here: its internal clock at the file's first
// tempo, the first note a pulse after the start, format 1's silent later tracks, looping with a
// controller reset, stopping by gate or parameter (a message that does not wait for a load), the
// displays and files it cannot read, and messages and blocks that allocate nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/sync_ports.h"
#include "modules/midi_io/midi_file_player.h"
#include "tests/support/allocation_counter.h"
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

// One 1024-frame block of a player; its output events, timed from the first block.
void play_block(RecordRig& rig, int frame, std::vector<Played>& played) {
  rig.clearOutputs();
  rig.process(1024);
  const MidiEventBuffer& out = rig.outputEvents(1);
  for (uint64_t i = 0; i < out.size(); ++i) {
    const MidiEvent& e = out.at(i);
    played.emplace_back(frame + static_cast<int>(e.time), e.status, e.data1, e.data2);
  }
}

class Player {
public:
  Player() : rig(StandardModuleBridge<MidiFilePlayer2Module>::create("44100 1024 player")) {}

  bool load(const Bytes& bytes) {
    return rig.record()->special_request(rig.record(), kCapabilityDataBuffer,
                                         reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<int>(bytes.size())) != 0;
  }
  MidiFilePlayer2Module& object() { return *StandardModuleBridge<MidiFilePlayer2Module>::object(rig.record()); }

  // Blocks of 1024 frames; the gate on input 2 and the clock on input 1 as `gate(frame)` and
  // `clock(frame)` give them.
  std::vector<Played> run(int blocks, float (*gate)(int) = nullptr, float (*clock)(int) = nullptr) {
    std::vector<Played> played;
    for (int b = 0; b < blocks; ++b, frame += 1024) {
      for (int t = 0; t < 1024; ++t) {
        rig.input(1)[t] = clock ? clock(frame + t) : 0.0f;
        rig.input(2)[t] = gate ? gate(frame + t) : 0.0f;
      }
      play_block(rig, frame, played);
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

// A pulse every ten frames: a quarter of 240 pulses is 2400 frames, whatever the file's tempo.
float pulse_every_ten_frames(int frame) { return frame % 10 < 5 ? 1.0f : 0.0f; }

TEST(MidiFilePlayer, TheExternalClockStepsAQuarterInTwoHundredFortyPulses) {
  Player player;  // the clock source starts external
  ASSERT_TRUE(player.load(file(0, {track({{0, tempo(90)}, {0, {0x90, 60, 100}},
                                          {96, {0x90, 62, 90}}, {96, {0x90, 64, 80}}})})));
  player.rig.setInt(MidiFilePlayer2Module::kPlay, 1);
  EXPECT_TRUE(notes_of(player.run(2)).empty());  // no pulse, no step
  const std::vector<Played> notes = notes_of(player.run(8, nullptr, pulse_every_ten_frames));
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(std::get<0>(notes[0]), 2050);  // the first pulse plays tick 0
  EXPECT_EQ(std::get<0>(notes[1]) - std::get<0>(notes[0]), 2380);  // 238 pulses to tick 96
  EXPECT_EQ(std::get<0>(notes[2]) - std::get<0>(notes[1]), 2400);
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

// A load on another thread: holds the player's lock from construction until release() (or a
// few seconds, so that a call that waits for it fails instead of hanging).
class LockHolder {
public:
  explicit LockHolder(t_mutex* lock) : thread_([this, lock] { hold(lock); }) {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [this] { return held_; });
  }
  ~LockHolder() { release(); }
  bool held() const { return !released_; }
  void release() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      releasing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

private:
  void hold(t_mutex* lock) {
    mutex_lock(lock);
    std::unique_lock<std::mutex> guard(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(guard, std::chrono::seconds(5), [this] { return releasing_; });
    released_ = true;
    mutex_unlock(lock);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, releasing_ = false;
  std::atomic<bool> released_{false};
  std::thread thread_;
};

// "play" arrives between blocks on the audio thread while a load may hold the lock for its whole
// parse: the message returns at once and its stop or start happens in the first block after.
TEST(MidiFilePlayer, PlayMessagesDoNotWaitForALoadAndActAtTheFirstFreeBlock) {
  Player player;
  player.rig.setInt(MidiFilePlayer2Module::kClockSource, 0);
  ASSERT_TRUE(player.load(file(0, {track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}},
                                          {96, {0x90, 62, 100}}, {96, {0x80, 62, 0}}})})));
  player.rig.setInt(MidiFilePlayer2Module::kPlay, 1);
  ASSERT_EQ(notes_of(player.run(4)).size(), 1u);
  {
    LockHolder load(player.object().lock);
    player.rig.setInt(MidiFilePlayer2Module::kPlay, 0);
    EXPECT_TRUE(load.held());
    EXPECT_TRUE(player.run(2).empty());
  }
  const int stopBlock = player.frame;
  EXPECT_EQ(player.run(1), (std::vector<Played>{{stopBlock, 0xB0, 123, 0}}));
  EXPECT_EQ(player.object().position, 0u);
  {
    LockHolder load(player.object().lock);
    player.rig.setInt(MidiFilePlayer2Module::kPlay, 1);
    EXPECT_TRUE(load.held());
    EXPECT_TRUE(player.run(2).empty());
  }
  const int startBlock = player.frame;
  const std::vector<Played> notes = notes_of(player.run(1));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(std::get<2>(notes[0]), 60);
  EXPECT_LT(std::get<0>(notes[0]) - startBlock, 100);
}

TEST(MidiFilePlayer, MessagesAndBlocksNeitherAllocateNorFree) {
  Player player;
  player.rig.setInt(MidiFilePlayer2Module::kClockSource, 0);
  ASSERT_TRUE(player.load(file(0, {track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}})})));
  player.rig.setInt(MidiFilePlayer2Module::kPlay, 1);
  player.run(2);
  AllocationCounter counter;
  for (int b = 0; b < 100; ++b) {
    if (b % 40 == 30) player.rig.setInt(MidiFilePlayer2Module::kPlay, 0);
    if (b % 40 == 32) player.rig.setInt(MidiFilePlayer2Module::kPlay, 1);
    player.rig.get(MidiFilePlayer2Module::kPlay);
    player.rig.clearOutputs();
    player.rig.process(1024);
  }
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(counter.frees(), 0u);
}

}  // namespace

namespace {

class Multi {
public:
  Multi() : rig(StandardModuleBridge<MultiMidiFilePlayerModule>::create("44100 1024 multi")) {
    rig.setInt(MultiMidiFilePlayerModule::kClockSource, 0);
  }

  bool load(int slot, const Bytes& bytes) {
    Bytes data{static_cast<uint8_t>(slot)};
    data.insert(data.end(), bytes.begin(), bytes.end());
    return rig.record()->special_request(rig.record(), kCapabilityDataBuffer,
                                         reinterpret_cast<const char*>(data.data()),
                                         static_cast<int>(data.size())) != 0;
  }
  MultiMidiFilePlayerModule& object() {
    return *StandardModuleBridge<MultiMidiFilePlayerModule>::object(rig.record());
  }

  // Blocks of 1024 frames; `control` events go to input 2 at the block's first frame.
  std::vector<Played> run(int blocks, std::vector<uint8_t> control = {}) {
    std::vector<Played> played;
    for (int b = 0; b < blocks; ++b, frame += 1024) {
      MidiEventBuffer& in = rig.inputEvents(2);
      in.clear();
      if (b == 0)
        for (size_t i = 0; i < control.size(); i += 2) in.insert(0, control[i], control[i + 1], 0);
      play_block(rig, frame, played);
    }
    return played;
  }

  RecordRig rig;
  int frame = 0;
};

// Quarter notes of one key for a bar.
Bytes four_quarters(int note, int velocity = 100) {
  std::vector<std::pair<uint32_t, Bytes>> events;
  for (int q = 0; q < 4; ++q) {
    events.push_back({0, {0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)}});
    events.push_back({96, {0x80, static_cast<uint8_t>(note), 0}});
  }
  return file(0, {track(events)});
}

std::vector<int> note_on_frames(const std::vector<Played>& played) {
  std::vector<int> frames;
  for (const Played& p : played)
    if (std::get<1>(p) == 0x90 && std::get<3>(p) > 0) frames.push_back(std::get<0>(p));
  return frames;
}

TEST(MultiMidiFilePlayer, StartPlaysThePendingSequenceAtItsSpeed) {
  for (float speed : {1.0f, 2.0f, 0.0f}) {
    Multi multi;
    ASSERT_TRUE(multi.load(0, four_quarters(60)));
    multi.rig.setPhysical(MultiMidiFilePlayerModule::kSpeed, speed);
    EXPECT_TRUE(note_on_frames(multi.run(4)).empty());  // stopped until a Start
    const std::vector<int> on = note_on_frames(multi.run(50, {0xFA, 0}));
    if (speed == 0.0f) {
      EXPECT_LE(on.size(), 1u);
      continue;
    }
    ASSERT_GE(on.size(), 3u) << speed;
    EXPECT_NEAR(on[2] - on[1], 22050 / speed, 2) << speed;
  }
}

TEST(MultiMidiFilePlayer, IntensityScalesAndDropsSoftNotes) {
  Multi multi;
  ASSERT_TRUE(multi.load(0, file(0, {track({{0, {0x90, 60, 9}}, {10, {0x90, 62, 100}},
                                            {10, {0x80, 60, 0}}, {10, {0x80, 62, 0}}})})));
  multi.rig.setPhysical(MultiMidiFilePlayerModule::kIntensity, 0.5f);
  std::vector<Played> notes = notes_of(multi.run(8, {0xFA, 0}));
  ASSERT_GE(notes.size(), 3u);
  EXPECT_EQ(std::get<2>(notes[0]), 62);
  EXPECT_EQ(std::get<3>(notes[0]), 50);
  EXPECT_EQ(std::get<1>(notes[1]), 0x80);
  EXPECT_EQ(std::get<2>(notes[1]), 60);  // the note-off passes unchanged
}

TEST(MultiMidiFilePlayer, SongSelectSwitchesOnTheNextBeat) {
  Multi multi;
  ASSERT_TRUE(multi.load(0, four_quarters(60)));
  ASSERT_TRUE(multi.load(3, four_quarters(72)));
  multi.run(2, {0xFA, 0});
  const std::vector<Played> played = multi.run(60, {0xF3, 3});
  std::vector<int> keys;
  for (const Played& p : played)
    if (std::get<1>(p) == 0x90) keys.push_back(std::get<2>(p));
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys.back(), 72);
  EXPECT_EQ(multi.object().currentSlot, 3);
  EXPECT_EQ(multi.object().currentSequence.value, 3.0f);
}

TEST(MultiMidiFilePlayer, ASelectEarlyInABeatSwitchesAtTheNextStepElseAtTheNextBeat) {
  // A quarter is 22050 frames; the select comes 9 ticks into the first beat (within its
  // eighth) or 53 ticks into it.
  const struct {
    int blocksBefore;
    int from, to;  // where the new sequence's first note falls
  } cases[] = {{2, 2048, 2048 + 400}, {12, 22050 - 300, 22050 + 300}};
  for (const auto& c : cases) {
    Multi multi;
    ASSERT_TRUE(multi.load(0, four_quarters(60)));
    ASSERT_TRUE(multi.load(3, four_quarters(72)));
    multi.run(c.blocksBefore, {0xFA, 0});
    int first = -1;
    for (const Played& p : multi.run(30, {0xF3, 3}))
      if (first < 0 && std::get<1>(p) == 0x90 && std::get<2>(p) == 72) first = std::get<0>(p);
    EXPECT_GE(first, c.from) << c.blocksBefore;
    EXPECT_LE(first, c.to) << c.blocksBefore;
  }
}

TEST(MultiMidiFilePlayer, BeatsShorterThanATickStillCountBarsFromOne) {
  // 4/32768 at one tick a quarter: 8192 beats a tick, past the int range after 2^18 ticks.
  Multi multi;
  ASSERT_TRUE(multi.load(0, file(0, {track({{0, {0xFF, 0x58, 4, 4, 15, 24, 8}},
                                            {0, {0x90, 60, 100}}, {0x0FFFFFFF, {0x80, 60, 0}}})},
                                 1)));
  multi.rig.setPhysical(MultiMidiFilePlayerModule::kSpeed, 1e6f);
  multi.run(12, {0xFA, 0});
  const MultiMidiFilePlayerModule& m = multi.object();
  ASSERT_GT(m.position, uint64_t{1} << 18);
  EXPECT_FLOAT_EQ(m.barDisplay.value, static_cast<float>(m.position * 8192 / 4 + 1));
  EXPECT_EQ(m.beatDisplay.value, 1.0f);
}

TEST(MultiMidiFilePlayer, RequestsLoadClearAndRefuse) {
  Multi multi;
  const Bytes seven{7, 'M', 'T', 'h', 'd'};
  EXPECT_EQ(multi.rig.record()->special_request(multi.rig.record(), kCapabilityDataBuffer,
                                                reinterpret_cast<const char*>(seven.data()), 5),
            0);
  ASSERT_TRUE(multi.load(2, four_quarters(60)));
  EXPECT_FALSE(multi.object().songs[2].slots.empty());
  EXPECT_TRUE(multi.load(2, {}));  // the slot byte alone clears it
  EXPECT_TRUE(multi.object().songs[2].slots.empty());
  EXPECT_FALSE(multi.load(1, {1, 2, 3}));
  // A linked transport sets the tick rate from its tempo; other records unlink.
  t_transport_head clock{};
  char key[] = "transport";
  clock.head.type_key = key;
  clock.tempo = 60;
  clock.sampling_rate = 44100;
  EXPECT_EQ(multi.rig.record()->special_request(multi.rig.record(), kCapabilityPointer, &clock.head), 0);
  EXPECT_EQ(multi.object().transport, &clock.head);
  ASSERT_TRUE(multi.load(0, four_quarters(60)));
  const std::vector<int> on = note_on_frames(multi.run(100, {0xFA, 0}));
  ASSERT_GE(on.size(), 2u);
  EXPECT_NEAR(on[1] - on[0], 44100, 2 * 44100 / 96);  // a quarter at the transport's 60 BPM
  // A transport at any tempo it can be given advances at most a tick a frame, in no more time.
  clock.tempo = 1e30f;
  multi.run(1, {0xFC, 0, 0xFA, 0});
  const std::vector<int> fast = note_on_frames(multi.run(1));
  ASSERT_GE(fast.size(), 10u);
  for (size_t i = 1; i < fast.size(); ++i) EXPECT_NEAR(fast[i] - fast[i - 1], 96, 1) << i;
}

}  // namespace
