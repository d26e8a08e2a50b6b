// The plug-in under the loads a long session brings: the audio path neither allocates nor locks
// once it runs, every block size and rate plays, host automation may come from another thread
// while audio runs, and the state reads back byte for byte after all of it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/signal.h"
#include "tests/vst/audio_thread_calls.h"
#include "tests/vst/plugin_under_test.h"

namespace {

constexpr int32_t kBlock = 256;

// A host's block driven by hand: the event list and buffers are made before any counting.
class HandDrivenBlocks {
public:
  explicit HandDrivenBlocks(t_vst_effect* effect)
      : effect_(effect), left_(kBlock), right_(kBlock), list_(kEvents + 2) {}

  void note(int32_t offset, uint8_t status, uint8_t note, uint8_t velocity) {
    t_vst_midi_event& event = events_[pending_];
    event = {};
    event.type = kVstEventMidi;
    event.byte_size = sizeof event;
    event.delta_frames = offset;
    event.midi_data[0] = status;
    event.midi_data[1] = note;
    event.midi_data[2] = velocity;
    list_[2 + pending_] = reinterpret_cast<intptr_t>(&event);
    ++pending_;
  }
  // effProcessEvents with the notes given since the last block, then processReplacing.
  void run() {
    if (pending_) {
      t_vst_events* list = reinterpret_cast<t_vst_events*>(list_.data());
      list->count = pending_;
      list->reserved = 0;
      effect_->dispatcher(effect_, kPluginProcessEvents, 0, 0, list, 0);
      pending_ = 0;
    }
    float* outputs[2] = {left_.data(), right_.data()};
    effect_->process_replacing(effect_, nullptr, outputs, kBlock);
    peak_ = std::max(peak_, peak_level(left_));
  }
  double peak() const { return peak_; }

private:
  static constexpr int kEvents = 16;
  t_vst_effect* effect_;
  std::vector<float> left_, right_;
  // The count, the reserved word, then the event pointers.
  std::vector<intptr_t> list_;
  t_vst_midi_event events_[kEvents] = {};
  int pending_ = 0;
  double peak_ = 0;
};

// Notes struck and released and every parameter moved (round r varies the notes and values);
// what the blocks asked of the allocator and the locks is added up.
void play_round(VstTestHost& host, HandDrivenBlocks& blocks, int round, std::size_t& memory,
                std::size_t& locks) {
  for (int b = 0; b < 40; ++b) {
    if (b % 10 == 0) blocks.note(b % 7, 0x90, static_cast<uint8_t>(48 + (round + b) % 24), 100);
    if (b % 10 == 5) blocks.note(3, 0x80, static_cast<uint8_t>(48 + (round + b - 5) % 24), 0);
    if (b % 4 == 0) host.setParameter(b / 4 % 3, static_cast<float>((round * 7 + b) % 11) / 10);
    AudioThreadCalls counted;
    blocks.run();
    memory += counted.memoryCalls();
    locks += counted.lockCalls();
  }
}

TEST(PluginAudioPath, TheCountersSeeCallsMadeInsideTheLoadedLibrary) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  AudioThreadCalls counted;
  EXPECT_FALSE(plugin.host.getChunk().empty());  // the script's text, a fresh chunk buffer
  EXPECT_GT(counted.memoryCalls(), 0u);
  EXPECT_GT(counted.lockCalls(), 0u);  // the controller lock
}

TEST(PluginAudioPath, ProcessReplacingNeitherAllocatesNorLocksOnceItRuns) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  plugin.host.start(44100, kBlock);
  HandDrivenBlocks blocks(plugin.effect());
  std::size_t memory = 0, locks = 0;
  play_round(plugin.host, blocks, 0, memory, locks);  // the first blocks may set up
  memory = locks = 0;
  for (int round = 1; round < 20; ++round) play_round(plugin.host, blocks, round, memory, locks);
  EXPECT_EQ(memory, 0u);
  EXPECT_EQ(locks, 0u);
  EXPECT_GT(blocks.peak(), 0.01);  // the notes did sound
}

}  // namespace

namespace {

// Every block size from 1 to 4096 frames in turn, notes struck every 0.3 s, while a second
// thread automates every parameter; afterwards the state reads back byte for byte.
TEST(PluginReliability, EveryBlockSizeWithAutomationFromAnotherThread) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  VstTestHost& host = plugin.host;
  constexpr int32_t kLargest = 4096;
  host.start(48000, kLargest);
  std::atomic<bool> running{true};
  std::atomic<int> automated{0};
  std::thread automation([&] {
    for (int i = 0; running.load(); ++i) {
      host.setParameter(i % 3, static_cast<float>(i % 101) / 100);
      host.getParameter((i + 1) % 3);
      automated.fetch_add(1);
    }
  });
  const int64_t strike = 48000 * 3 / 10;
  bool finite = true;
  double peak = 0;
  int denormals = 0;
  for (int32_t frames = 1; frames <= kLargest; ++frames) {
    const int64_t at = host.position();
    if (at / strike != (at + frames) / strike) {
      host.noteOn(at + frames - 1, 48 + static_cast<int>(at / strike % 24), 90);
      host.noteOff(at + frames - 1 + strike / 2, 48 + static_cast<int>(at / strike % 24));
    }
    host.processBlock(frames);
    const std::vector<float> left(host.output(0), host.output(0) + frames);
    finite = finite && all_finite(left);
    denormals += count_denormals(left);
    peak = std::max(peak, peak_level(left));
  }
  running = false;
  automation.join();
  EXPECT_TRUE(finite);
  EXPECT_EQ(denormals, 0);
  EXPECT_GT(peak, 0.01);
  EXPECT_LE(peak, 1.0);
  EXPECT_GT(automated.load(), 100);
  const std::vector<uint8_t> state = host.getChunk();
  ASSERT_FALSE(state.empty());
  EXPECT_EQ(host.setChunk(state), static_cast<intptr_t>(state.size()));
  EXPECT_EQ(host.getChunk(), state);
}

}  // namespace
