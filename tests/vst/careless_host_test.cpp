// The plug-in before a careless host: parameters set beyond 0..1 and from a second thread, event
// lists with deltas of hours, negative ones and more events than the buffer holds, a key struck
// again right after a resume, a rate changed without a suspend, chunks that are damaged, and a
// session of all of it at once with changing blocks and rates. Each case asserts finite output,
// sound where a note plays and silence where none does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/signal.h"
#include "tests/support/x11/host_window.h"
#include "tests/vst/display_suite.h"
#include "tests/vst/example_pitch.h"
#include "tests/vst/plugin_under_test.h"

namespace {

constexpr double kCarelessRate = 44100;
// The example instrument's parameters.
constexpr int32_t kToneParameter = 0;
constexpr int32_t kDecayParameter = 1;
constexpr int32_t kVolumeParameter = 2;
// A note that plays peaks well above this; silence stays far below the other.
constexpr double kSounds = 0.01;
constexpr double kSilent = 1e-4;

// One effProcessEvents list of any deltas and bytes, as a careless host fills it.
class RawEvents {
public:
  void add(int32_t delta, uint8_t status, uint8_t data1, uint8_t data2) {
    events_.push_back(vst_midi_event(delta, status, data1, data2));
  }
  // Sends the list and empties it.
  void sendTo(t_vst_effect* effect) {
    // The count, the reserved word, then the event pointers.
    std::vector<intptr_t> words(2 + events_.size(), 0);
    auto* list = reinterpret_cast<t_vst_events*>(words.data());
    list->count = static_cast<int32_t>(events_.size());
    for (size_t i = 0; i < events_.size(); ++i)
      words[2 + i] = reinterpret_cast<intptr_t>(&events_[i]);
    effect->dispatcher(effect, kPluginProcessEvents, 0, 0, list, 0);
    events_.clear();
  }

private:
  std::vector<t_vst_midi_event> events_;
};

void send_note_on(t_vst_effect* effect, int note, int32_t delta = 0) {
  RawEvents list;
  list.add(delta, 0x90, static_cast<uint8_t>(note), 100);
  list.sendTo(effect);
}

// The left track of the next seconds, in blocks of the given size.
std::vector<float> play_for(VstTestHost& host, double seconds, int32_t block = 256) {
  return host.render(static_cast<int64_t>(seconds * host.rate()), block)[0];
}

// Every key and pedal of every channel let go, a channel a block, then a while for the last
// notes to die away.
void release_everything(VstTestHost& host) {
  for (int channel = 0; channel < 16; ++channel) {
    RawEvents list;
    list.add(0, static_cast<uint8_t>(0xB0 | channel), 64, 0);
    list.add(0, static_cast<uint8_t>(0xE0 | channel), 0, 64);
    for (int note = 0; note < 128; ++note)
      list.add(0, static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(note), 0);
    list.sendTo(host.effect());
    host.processBlock(64);
  }
  play_for(host, 2.0);
}

struct StartedExample {
  explicit StartedExample(double rate = kCarelessRate, int32_t maxBlock = 256) {
    if (plugin.created()) plugin.host.start(rate, maxBlock);
  }
  PluginUnderTest plugin;
  VstTestHost& host = plugin.host;
  t_vst_effect* effect() const { return plugin.effect(); }
};

bool within_unit(float value) { return value >= 0.0f && value <= 1.0f; }

TEST(CarelessHost, ParametersAnswerWhatTheyHoldWithinZeroToOne) {
  StartedExample example;
  ASSERT_TRUE(example.plugin.created());
  VstTestHost& host = example.host;
  const int32_t count = example.effect()->num_params;
  ASSERT_GT(count, 0);
  for (int32_t index = 0; index < count; ++index)
    for (float sent : {2.0f, -1e-7f, 1e9f, -5.0f, 1.5f, 0.5f}) {
      host.setParameter(index, sent);
      const float answered = host.getParameter(index);
      EXPECT_TRUE(within_unit(answered)) << index << " " << sent << " answered " << answered;
      EXPECT_EQ(host.getParameter(index), answered) << index;
    }
  // Not-a-number and infinities are no values: the parameter keeps what it held.
  host.setParameter(0, 0.25f);
  const float held = host.getParameter(0);
  for (float sent : {std::nanf(""), INFINITY, -INFINITY}) {
    host.setParameter(0, sent);
    EXPECT_EQ(host.getParameter(0), held) << sent;
  }
  // Another thread sets values beyond the range while this one reads.
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    const float values[] = {2.0f, -1e-7f, 0.5f, -3.0f, 7.0f, 1.0f};
    for (int i = 0; !stop.load(); ++i) host.setParameter(i % count, values[i % 6]);
  });
  int outside = 0;
  for (int i = 0; i < 100000; ++i)
    if (!within_unit(host.getParameter(i % count))) ++outside;
  stop.store(true);
  setter.join();
  EXPECT_EQ(outside, 0);
}

// 1,100 note-offs due in hours once filled the buffer for good, through a suspend and resume.
TEST(CarelessHost, EventsFarBeyondTheBlockLeaveNoneWaiting) {
  StartedExample example;
  ASSERT_TRUE(example.plugin.created());
  VstTestHost& host = example.host;
  RawEvents far;
  for (int i = 0; i < 1100; ++i) far.add(2000000000 - i, 0x80, static_cast<uint8_t>(i % 128), 0);
  far.sendTo(example.effect());
  EXPECT_LT(peak_level(play_for(host, 2)), kSilent);
  host.stop();
  host.start(kCarelessRate, 256);
  send_note_on(example.effect(), 60);
  const std::vector<float> struck = play_for(host, 0.5);
  EXPECT_TRUE(all_finite(struck));
  EXPECT_GT(peak_level(struck), kSounds);
}

// A resume starts with no events: what a host sent while the instance was off is stale, whether
// it went on calling process meanwhile (a bypass) or not.
TEST(CarelessHost, EventsSentWhileOffPlayInNoBlock) {
  for (int blocksWhileOff : {0, 4}) {
    StartedExample example;
    ASSERT_TRUE(example.plugin.created());
    example.host.stop();
    send_note_on(example.effect(), 60);
    for (int block = 0; block < blocksWhileOff; ++block) example.host.processBlock(256);
    example.host.start(kCarelessRate, 256);
    const std::vector<float> out = play_for(example.host, 0.3);
    EXPECT_TRUE(all_finite(out)) << blocksWhileOff;
    EXPECT_LT(peak_level(out), kSilent) << blocksWhileOff;
  }
}

// A bypassing host's audio thread sends events and blocks on while its GUI thread turns the
// instance off and on (and changes the rate meanwhile, with and without a suspend).
TEST(CarelessHost, BlocksAndEventsGoOnAcrossSuspendAndResume) {
  StartedExample example;
  ASSERT_TRUE(example.plugin.created());
  t_vst_effect* effect = example.effect();
  std::atomic<bool> stop{false};
  bool finite = true;
  std::thread audio([&] {
    std::vector<float> left(256), right(256);
    float* outputs[2] = {left.data(), right.data()};
    for (int i = 0; !stop.load(); ++i) {
      RawEvents list;
      list.add(i % 256, static_cast<uint8_t>(i % 2 ? 0x90 : 0x80),
               static_cast<uint8_t>(60 + i % 12), 100);
      list.sendTo(effect);
      effect->process_replacing(effect, nullptr, outputs, 256);
      finite = finite && all_finite(left) && all_finite(right);
      // The gap a host leaves between its periods, in which a suspend takes the instance.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  for (int cycle = 0; cycle < 12; ++cycle) {
    const float rate = cycle % 2 ? 48000.0f : 44100.0f;
    example.host.dispatch(kPluginMainsChanged, 0, 0);
    example.host.dispatch(kPluginSetSampleRate, 0, 0, nullptr, rate);
    example.host.dispatch(kPluginMainsChanged, 0, 1);
    example.host.dispatch(kPluginSetSampleRate, 0, 0, nullptr, 2 * rate);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop.store(true);
  audio.join();
  EXPECT_TRUE(finite);
}

// An event at or past the block's end plays at its last frame, a negative delta at its first.
TEST(CarelessHost, DeltasOutsideTheBlockPlayWithinIt) {
  for (int32_t delta : {256, 1000000, 2147483647, -1, -1000000000}) {
    StartedExample example;
    ASSERT_TRUE(example.plugin.created());
    send_note_on(example.effect(), 60, delta);
    const std::vector<float> out = play_for(example.host, 0.1);
    EXPECT_TRUE(all_finite(out)) << delta;
    EXPECT_GT(peak_level(out), kSounds) << delta;
  }
}

// A list longer than the buffer keeps the events that end notes: none sticks. The decay is at its
// longest, so a note that stuck would still ring loud.
TEST(CarelessHost, AnOverflowingListKeepsItsNoteOffsAndPedalRelease) {
  for (bool pedal : {false, true}) {
    StartedExample example;
    ASSERT_TRUE(example.plugin.created());
    VstTestHost& host = example.host;
    host.setParameter(kDecayParameter, 1.0f);
    RawEvents list;
    if (pedal) list.add(0, 0xB0, 64, 127);
    for (int k = 0; k < 8; ++k) list.add(k, 0x90, static_cast<uint8_t>(48 + 3 * k), 100);
    list.sendTo(example.effect());
    play_for(host, 0.2);
    // The keys go up under the pedal, which holds them.
    for (int k = 0; pedal && k < 8; ++k) list.add(0, 0x80, static_cast<uint8_t>(48 + 3 * k), 0);
    if (pedal) list.sendTo(example.effect());
    const std::vector<float> before = play_for(host, 0.1);
    for (int i = 0; i < 1100; ++i) list.add(i % 200, 0xB0, 1, static_cast<uint8_t>(i % 128));
    if (pedal) list.add(255, 0xB0, 64, 0);
    for (int k = 0; !pedal && k < 8; ++k) list.add(255, 0x80, static_cast<uint8_t>(48 + 3 * k), 0);
    list.sendTo(example.effect());
    const std::vector<float> after = play_for(host, 1.0);
    ASSERT_TRUE(all_finite(after));
    const double ringing = rms(after, static_cast<int>(0.8 * kCarelessRate),
                               static_cast<int>(1.0 * kCarelessRate));
    EXPECT_GT(rms(before, 0, static_cast<int>(before.size())), 1000 * ringing)
        << (pedal ? "pedal" : "note-offs");
  }
}

// The key stays down across the suspend; the resume's reset must not leave it down in the
// keyboard, where the next strike would count as no new note.
TEST(CarelessHost, AKeyStruckAgainRightAfterAResumeSounds) {
  StartedExample example;
  ASSERT_TRUE(example.plugin.created());
  VstTestHost& host = example.host;
  for (int cycle = 0; cycle < 3; ++cycle) {
    send_note_on(example.effect(), 60);
    EXPECT_GT(peak_level(play_for(host, 0.2)), kSounds) << cycle;
    host.stop();
    host.start(kCarelessRate, 256);
    send_note_on(example.effect(), 60);
    const std::vector<float> again = play_for(host, 0.2);
    EXPECT_TRUE(all_finite(again));
    EXPECT_GT(peak_level(again), kSounds) << cycle;
  }
}

// A rate set while active, without a suspend, plays from the next block: A4 at its pitch.
TEST(CarelessHost, ARateChangeWithoutASuspendTakesEffectAtOnce) {
  for (double rate : {22050.0, 96000.0, 192000.0}) {
    StartedExample example;
    ASSERT_TRUE(example.plugin.created());
    play_for(example.host, 0.05);
    example.host.dispatch(kPluginSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    send_note_on(example.effect(), 69);
    // The test host still counts in its start's rate: the frames are the new rate's.
    const std::vector<float> out =
        example.host.render(static_cast<int64_t>(0.6 * rate), 256)[0];
    ASSERT_TRUE(all_finite(out)) << rate;
    expect_example_pitch(excerpt(out, rate, 0.05, 0.55), rate, 69);
  }
}

// Damaged chunks change nothing; the saved one still reloads byte for byte.
TEST(CarelessHost, DamagedChunksChangeNothingAndGoodOnesRoundTrip) {
  StartedExample example;
  ASSERT_TRUE(example.plugin.created());
  VstTestHost& host = example.host;
  host.setParameter(0, 0.3f);
  const std::vector<uint8_t> saved = host.getChunk();
  ASSERT_GT(saved.size(), 8u);
  std::vector<std::vector<uint8_t>> damaged;
  damaged.emplace_back(saved.begin(), saved.end() - 3);
  damaged.push_back(saved);
  damaged.back()[0] ^= 0x20;
  damaged.push_back(saved);
  damaged.back().insert(damaged.back().end() - 1, {'n', 'a', 'n'});
  std::mt19937 random(52);
  damaged.emplace_back(70000);
  for (uint8_t& byte : damaged.back()) byte = static_cast<uint8_t>(random());
  damaged.push_back({0});
  for (size_t i = 0; i < damaged.size(); ++i) {
    EXPECT_EQ(host.setChunk(damaged[i]), 0) << i;
    EXPECT_EQ(host.getChunk(), saved) << i;
  }
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(host.setChunk(saved), static_cast<intptr_t>(saved.size()));
    EXPECT_EQ(host.getChunk(), saved);
  }
  send_note_on(example.effect(), 64);
  EXPECT_GT(peak_level(play_for(host, 0.2)), kSounds);
}

// Instances made and closed in turn and side by side each play their own note.
TEST(CarelessHost, InstancesOpenedClosedAndSideBySidePlay) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    StartedExample single;
    ASSERT_TRUE(single.plugin.created());
    send_note_on(single.effect(), 60 + cycle);
    EXPECT_GT(peak_level(play_for(single.host, 0.1)), kSounds) << cycle;
  }
  StartedExample first(48000), second(96000), third(22050);
  send_note_on(second.effect(), 67);
  for (int block = 0; block < 20; ++block)
    for (StartedExample* example : {&first, &second, &third}) example->host.processBlock(256);
  EXPECT_LT(peak_level(play_for(first.host, 0.1)), kSilent);
  EXPECT_GT(peak_level(play_for(second.host, 0.1)), kSounds);
  EXPECT_LT(peak_level(play_for(third.host, 0.1)), kSilent);
}

// What a sloppy session throws at one instance, drawn from a seeded source: block sizes of 1 to
// 4096 changing every call, rates from 22.05 to 192 kHz changed with and without a suspend,
// random MIDI of every status with out-of-order, negative and huge deltas, parameters from a
// second thread, chunks saved and reloaded meanwhile, long pauses between blocks and blocks from
// two threads in turn.
class SloppySession {
public:
  explicit SloppySession(uint32_t seed) : random_(seed) {}
  bool created() const { return example_.plugin.created(); }
  VstTestHost& host() { return example_.host; }

  void run(int rounds) {
    std::atomic<bool> stop{false};
    std::thread automation([&] {
      std::mt19937 values(7);
      for (int i = 0; !stop.load(); ++i) {
        host().setParameter(i % 3, std::uniform_real_distribution<float>(-0.5f, 1.5f)(values));
        if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    for (int round = 0; round < rounds; ++round) {
      if (round % 5 == 4) changeRate(round % 10 == 4);
      if (round % 6 == 3) saveAndReload();
      if (round == rounds / 2) std::this_thread::sleep_for(std::chrono::milliseconds(600));
      // Every other round's blocks come from a thread of their own.
      if (round % 2) {
        std::thread other([&] { playRound(); });
        other.join();
      } else {
        playRound();
      }
    }
    stop.store(true);
    automation.join();
  }
  bool finite() const { return finite_; }
  int unsavedChunks() const { return unsaved_; }

private:
  static constexpr double kRates[] = {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

  void changeRate(bool suspendFirst) {
    const double rate = kRates[random_() % std::size(kRates)];
    if (suspendFirst) {
      host().stop();
      host().start(rate, 4096);
    } else {
      host().dispatch(kPluginSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    }
  }
  // An autosave while the automation runs: the chunk is whole and reloads.
  void saveAndReload() {
    const std::vector<uint8_t> chunk = host().getChunk();
    if (chunk.empty() || host().setChunk(chunk) != static_cast<intptr_t>(chunk.size()))
      ++unsaved_;
  }
  void playRound() {
    for (int block = 0; block < 8; ++block) {
      const int32_t frames = static_cast<int32_t>(1 + random_() % 4096);
      const int events = static_cast<int>(random_() % 12);
      for (int e = 0; e < events; ++e) list_.add(delta(frames), status(), byte(), byte());
      list_.sendTo(host().effect());
      host().processBlock(frames);
      for (int c = 0; c < 2; ++c)
        finite_ = finite_ && std::all_of(host().output(c), host().output(c) + frames,
                                         [](float x) { return std::isfinite(x); });
    }
  }
  int32_t delta(int32_t frames) {
    switch (random_() % 4) {
      case 0: return -static_cast<int32_t>(random_() % 1000000000);
      case 1: return static_cast<int32_t>(random_() % 2147483647u);
      default: return static_cast<int32_t>(random_() % static_cast<uint32_t>(frames));
    }
  }
  uint8_t status() {
    static const uint8_t kStatuses[] = {0x90, 0x90, 0x80, 0xB0, 0xE0, 0xC0, 0xD0, 0xA0, 0xF8};
    return static_cast<uint8_t>(kStatuses[random_() % std::size(kStatuses)] | random_() % 16);
  }
  uint8_t byte() { return static_cast<uint8_t>(random_() % 256); }

  StartedExample example_{kCarelessRate, 4096};
  std::mt19937 random_;
  RawEvents list_;
  bool finite_ = true;
  int unsaved_ = 0;
};

// A number from the environment, or the default; a longer session by hand (under the sanitizers,
// say) sets KESTREL_CARELESS_ROUNDS and KESTREL_CARELESS_SEED.
int environment_number(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

TEST(CarelessHost, ASloppySessionStaysFiniteAndEndsInTuneOrSilent) {
  SloppySession session(static_cast<uint32_t>(environment_number("KESTREL_CARELESS_SEED", 52)));
  ASSERT_TRUE(session.created());
  session.run(environment_number("KESTREL_CARELESS_ROUNDS", 24));
  EXPECT_TRUE(session.finite());
  EXPECT_EQ(session.unsavedChunks(), 0);
  VstTestHost& host = session.host();
  // Settled again: off and on at a known rate, every key up, the wheel centred, the parameters
  // where a note is heard with its fundamental strong.
  host.stop();
  host.start(kCarelessRate, 4096);
  host.setParameter(kToneParameter, 0.55f);
  host.setParameter(kDecayParameter, 0.5f);
  host.setParameter(kVolumeParameter, 0.8f);
  release_everything(host);
  const std::vector<float> quiet = play_for(host, 0.3, 4096);
  EXPECT_TRUE(all_finite(quiet));
  EXPECT_LT(peak_level(quiet), kSilent);
  send_note_on(host.effect(), 60);
  const std::vector<float> note = play_for(host, 0.6, 4096);
  EXPECT_TRUE(all_finite(note));
  EXPECT_GT(peak_level(note), kSounds);
  expect_example_pitch(excerpt(note, kCarelessRate, 0.05, 0.55), kCarelessRate, 60);
}

// Editors opened and closed many times while blocks run, the host idling with the editor open.
class CarelessEditorCycles : public VirtualDisplaySuite {
protected:
  static constexpr int kSide = 480;
  void SetUp() override {
    if (!displayRunning()) GTEST_SKIP() << "no Xvfb";
  }
  void idle(StartedExample& example, int milliseconds) {
    VirtualDisplaySuite::idle(example.host, milliseconds);
  }
};

TEST_F(CarelessEditorCycles, EditorCyclesWithIdlesAndBlocksBetweenThem) {
  StartedExample example;
  ASSERT_TRUE(example.plugin.created());
  HostWindow window(kSide, kSide);
  ASSERT_TRUE(window.valid());
  send_note_on(example.effect(), 60);
  for (int cycle = 0; cycle < 4; ++cycle) {
    ASSERT_EQ(example.host.dispatch(kPluginEditorOpen, 0, 0, window.handle()), 1) << cycle;
    idle(example, 30);
    EXPECT_GT(peak_level(play_for(example.host, 0.02)), 0.0) << cycle;
    idle(example, 30);
    example.host.dispatch(kPluginEditorClose);
  }
  EXPECT_TRUE(all_finite(play_for(example.host, 0.1)));
}

}  // namespace
