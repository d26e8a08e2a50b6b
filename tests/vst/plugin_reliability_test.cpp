// The plug-in under the loads a long session brings: the audio path neither allocates nor locks
// once it runs, every block size and rate plays, host automation may come from another thread
// while audio runs, and the state reads back byte for byte after all of it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/signal.h"
#include "tests/support/audio_thread_calls.h"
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
    event = vst_midi_event(offset, status, note, velocity);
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

// Data bytes with their top bit set (a host that does not mask them), statuses of every kind and
// offsets outside the block: the block plays on and its output stays finite.
TEST(PluginAudioPath, HostEventsOfAnyBytesAndOffsetsPlayOn) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  plugin.host.start(44100, kBlock);
  HandDrivenBlocks blocks(plugin.effect());
  for (int round = 0; round < 16; ++round) {
    const uint8_t status = static_cast<uint8_t>(0x80 + 16 * (round % 8));
    blocks.note(round % 2 ? -5 : kBlock + 9, status, 0xFF, 0xFF);
    blocks.note(round, 0x90, static_cast<uint8_t>(0x80 | round), 0x90);
    blocks.note(0, 0x90, 60, 100);
    blocks.run();
  }
  EXPECT_GT(blocks.peak(), 0.0);
  const Tracks out = plugin.host.render(4096, kBlock);
  EXPECT_TRUE(all_finite(out[0]));
}

// The instrument has no inputs, so the input array a host hands is not its to read: here it lies
// on a page that may not be read at all.
TEST(PluginAudioPath, TheHostsInputArrayIsNotRead) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  plugin.host.start(44100, kBlock);
  const long page = sysconf(_SC_PAGESIZE);
  void* unreadable = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unreadable, MAP_FAILED);
  std::vector<float> left(kBlock), right(kBlock);
  float* outputs[2] = {left.data(), right.data()};
  plugin.host.noteOn(0, 60, 100);
  plugin.host.processBlock(kBlock);  // the note reaches the plug-in's MIDI buffer
  plugin.effect()->process_replacing(plugin.effect(), static_cast<float**>(unreadable), outputs,
                                     kBlock);
  EXPECT_GT(peak_level(left), 0.0);
  munmap(unreadable, page);
}

TEST(PluginAudioPath, TheCountersSeeCallsMadeInsideTheLoadedLibrary) {
  if (!AudioThreadCalls::counts()) GTEST_SKIP() << "a sanitizer build counts no calls";
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  AudioThreadCalls counted;
  EXPECT_FALSE(plugin.host.getChunk().empty());  // the script's text, a fresh chunk buffer
  EXPECT_GT(counted.memoryCalls(), 0u);
  EXPECT_GT(counted.lockCalls(), 0u);  // the controller lock
}

// An instance started with its first round played (its blocks may set up) and not counted.
struct StartedPlugin {
  explicit StartedPlugin(const std::string& folder) : plugin(folder), blocks(plugin.effect()) {
    if (!plugin.created()) return;
    plugin.host.start(44100, kBlock);
    play_round(plugin.host, blocks, 0, memory, locks);
    memory = locks = 0;
  }
  PluginUnderTest plugin;
  HandDrivenBlocks blocks;
  std::size_t memory = 0, locks = 0;
};

TEST(PluginAudioPath, ProcessReplacingNeitherAllocatesNorLocksOnceItRuns) {
  StartedPlugin started(example_support_folder());
  ASSERT_TRUE(started.plugin.created());
  for (int round = 1; round < 20; ++round)
    play_round(started.plugin.host, started.blocks, round, started.memory, started.locks);
  EXPECT_EQ(started.memory, 0u);
  EXPECT_EQ(started.locks, 0u);
  EXPECT_GT(started.blocks.peak(), 0.01);  // the notes did sound
}

// The script reads the engine's parameters back while blocks run: the blocks read them for it,
// through the engine's converter, and still neither allocate nor lock.
TEST(PluginAudioPath, BlocksThatReadParametersBackForTheScriptNeitherAllocateNorLock) {
  StartedPlugin started(fixture_support_folder());
  ASSERT_TRUE(started.plugin.created());
  const std::string readBack = "read back";
  std::atomic<bool> done{false};
  std::thread script([&] {
    started.plugin.host.setChunk(std::vector<uint8_t>(readBack.begin(), readBack.end()));
    done = true;
  });
  while (!done.load()) {
    AudioThreadCalls counted;
    started.blocks.run();
    started.memory += counted.memoryCalls();
    started.locks += counted.lockCalls();
  }
  script.join();
  EXPECT_EQ(started.memory, 0u);
  EXPECT_EQ(started.locks, 0u);
}

}  // namespace

namespace {

// Host automation from a thread of its own while the test thread runs blocks: each pass sets one
// parameter and reads another, as a host's automation lane and its generic editor do.
class AutomationThread {
public:
  // move(i) sets the values of pass i.
  template <class Move>
  AutomationThread(Move move)
      : thread_([this, move] {
          for (int i = 0; running_.load(); ++i) {
            move(i);
            passes_.fetch_add(1);
          }
        }) {}
  ~AutomationThread() { stop(); }
  AutomationThread(const AutomationThread&) = delete;
  AutomationThread& operator=(const AutomationThread&) = delete;

  // Ends the thread; the number of passes it made.
  int stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    return passes_.load();
  }

private:
  std::atomic<bool> running_{true};
  std::atomic<int> passes_{0};
  std::thread thread_;
};

// The state reads back byte for byte, in the instance and in a fresh one given it.
void expect_state_round_trips(VstTestHost& host) {
  const std::vector<uint8_t> state = host.getChunk();
  ASSERT_FALSE(state.empty());
  EXPECT_EQ(host.setChunk(state), static_cast<intptr_t>(state.size()));
  EXPECT_EQ(host.getChunk(), state);
  PluginUnderTest fresh;
  ASSERT_TRUE(fresh.created());
  EXPECT_NE(fresh.host.getChunk(), state);  // the automation moved the values off the defaults
  EXPECT_EQ(fresh.host.setChunk(state), static_cast<intptr_t>(state.size()));
  EXPECT_EQ(fresh.host.getChunk(), state);
}

// Every block size from 1 to 4096 frames in turn, notes struck every 0.3 s, while a second
// thread automates every parameter; afterwards the state reads back byte for byte.
TEST(PluginReliability, EveryBlockSizeWithAutomationFromAnotherThread) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  VstTestHost& host = plugin.host;
  constexpr int32_t kLargest = 4096;
  host.start(48000, kLargest);
  AutomationThread automation([&host](int i) {
    host.setParameter(i % 3, static_cast<float>(i % 101) / 100);
    host.getParameter((i + 1) % 3);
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
  EXPECT_GT(automation.stop(), 100);
  EXPECT_TRUE(finite);
  EXPECT_EQ(denormals, 0);
  EXPECT_GT(peak, 0.01);
  EXPECT_LE(peak, 1.0);
  expect_state_round_trips(host);
}

// One instance switched through every rate a host may run at (mains off, the new rate, mains
// on: the graph is built again each time) while a second thread automates decay and volume: at
// every rate a struck note sounds in tune, and the state reads back byte for byte after it all.
TEST(PluginReliability, OneInstanceThroughEveryRateWithAutomationFromAnotherThread) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  VstTestHost& host = plugin.host;
  AutomationThread automation([&host](int i) {
    // Decay at least about a second and volume at least about -17 dB: the note rings to be heard.
    host.setParameter(1 + i % 2, 0.5f + static_cast<float>(i % 51) / 100);
    host.getParameter(i % 3);
  });
  constexpr int32_t kBlock = 512;
  for (double rate : {22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
    host.stop();
    host.start(rate, kBlock);
    host.noteOn(host.position(), 60, 100);
    const Tracks out = host.render(static_cast<int64_t>(0.6 * rate), kBlock);
    ASSERT_TRUE(all_finite(out[0])) << rate;
    EXPECT_EQ(count_denormals(out[0]), 0) << rate;
    EXPECT_LE(peak_level(out[0]), 1.0) << rate;
    const std::vector<float> ringing(out[0].begin() + static_cast<long>(0.05 * rate),
                                     out[0].end());
    const auto peaks = spectral_peaks(ringing, rate, 30, -50);
    const SpectralPeak* fundamental = nearest_peak(peaks, example_frequency(60));
    ASSERT_NE(fundamental, nullptr) << rate;
    EXPECT_NEAR(cents_between(fundamental->frequency, example_frequency(60)), 0, 10) << rate;
  }
  EXPECT_GT(automation.stop(), 100);
  expect_state_round_trips(host);
}

}  // namespace
