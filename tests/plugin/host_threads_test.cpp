// The controller host on real threads and the system clock: hosts that start and stop their
// idle thread in quick succession, an audio thread running blocks while the script thread
// sets parameters, injects MIDI, edits learn links and asks for its safe handler, and script
// calls into the engine that must never land inside a block.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sanitizers.h"
#include "platform/threads.h"
#include "script/synth/old_school_synth_wrapper.h"
#include "tests/plugin/plugin_rig.h"

namespace {

// Counts the engine calls that land while a block is inside the engine; each block and call
// lingers a little so that an unguarded overlap is all but certain to be seen.
class OverlapEngine : public FakeEngine {
public:
  bool process(MidiEventBuffer* inputEvents, MidiEventBuffer* outputEvents, float** inputs,
               float** outputs, uint64_t frames, uint64_t inputChannels,
               uint64_t outputChannels, const HostTimeInfo* timeInfo) override {
    enter();
    inBlock_.store(true);
    ++blockEntries;
    linger();
    const bool result = FakeEngine::process(inputEvents, outputEvents, inputs, outputs, frames,
                                            inputChannels, outputChannels, timeInfo);
    inBlock_.store(false);
    inside_.fetch_sub(1);
    return result;
  }
  void setParameter(uint64_t index, float value) override {
    enter();
    linger();
    FakeEngine::setParameter(index, value);
    inside_.fetch_sub(1);
  }
  float getParameter(uint64_t index) override {
    note();
    return FakeEngine::getParameter(index);
  }
  void reset(float rate) override {
    note();
    FakeEngine::reset(rate);
  }
  int specialRequest(int code, void* data, uint64_t* size) override {
    note();
    return FakeEngine::specialRequest(code, data, size);
  }

  std::atomic<int> calls{0};
  std::atomic<int> overlaps{0};
  // Engine entries (blocks, parameter sets and reads, resets, requests) made while another
  // thread was inside the engine, whatever either was doing.
  std::atomic<int> crossings{0};
  std::atomic<int> blockEntries{0};

private:
  static void linger() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  void enter() {
    if (inside_.fetch_add(1) > 0) ++crossings;
  }
  void note() {
    enter();
    ++calls;
    if (inBlock_.load()) ++overlaps;
    linger();
    if (inBlock_.load()) ++overlaps;
    inside_.fetch_sub(1);
  }

  std::atomic<bool> inBlock_{false};
  std::atomic<int> inside_{0};
};

// The system's clock and sleeps, counting the handshake's pauses (a suspend's tries, a call's
// waits) made on one thread.
class CountedPauses : public ControllerHostTiming {
public:
  void pause(int microseconds) override {
    if (std::this_thread::get_id() == counted.load()) ++count;
    ControllerHostTiming::pause(microseconds);
  }
  std::atomic<std::thread::id> counted{};
  std::atomic<int> count{0};
};

struct RealHost {
  CountedPauses timing;
  OverlapEngine engine;
  // The engine library of the plug-in's controller script, over the same engine.
  OldSchoolSynthWrapper wrapper{&engine, nullptr, "overlap"};
  SimpleParameterStorage storage{FakeEngine::kExported};
  GUICommunicationBuffer channel;
  ZubVSTParameterController controller{nullptr, &storage, false};
  ZubSimpleGUICommunicationForSynth synthEnd{channel};
  SynthControllerHost host{fixture_support_path(), "", &timing};

  RealHost() {
    run_locked([&] {
      wrapper.specialRequest(special_request::kRegisterScriptLibrary, host.luaState(), nullptr);
    });
    host.attach(&engine, &controller, &synthEnd);
  }
  template <class Work>
  void run_locked(Work work) {
    mutex_lock(host.controllerLock());
    work();
    mutex_unlock(host.controllerLock());
  }
  void run(const char* chunk) {
    LuaEvaluator(host.luaState(), host.controllerLock()).evaluate0(chunk);
  }
};

TEST(RealThreads, HostsStartAndStopTheirIdleThreadInQuickSuccession) {
  for (int cycle = 0; cycle < 40; ++cycle) {
    RealHost rig;
    if (cycle % 2) rig.host.setSampleRate(48000.0f);
  }
  SUCCEED();
}

TEST(RealThreads, ScriptWorkBesideRunningBlocksLeavesTheSoundIntact) {
  RealHost rig;
  rig.host.setSampleRate(44100.0f);
  rig.run("learnSwitch(1, 2)");
  std::atomic<bool> finite{true};
  std::thread audio([&] {
    std::vector<float> left(512), right(512);
    float* outputs[2] = {left.data(), right.data()};
    MidiEventBuffer events;
    for (int b = 0; b < 2000; ++b) {
      events.insert(0, 0x90, 60 + b % 7, 100);
      events.insert(7, 0xB0, 1, b % 128);
      rig.host.process(&events, nullptr, nullptr, outputs, 512, true, 0, 2, nullptr);
      events.clear();
      for (float x : left)
        if (!std::isfinite(x)) finite = false;
    }
  });
  for (int k = 0; k < 300; ++k) {
    rig.run("synth.setParameter(1, math.random()) synth.setParameter(4, math.random())");
    rig.run("echoNote(64, 0.001)");
    if (k % 50 == 0) rig.run("forgetLinks() learnSwitch(1, 2)");
  }
  audio.join();
  EXPECT_TRUE(finite.load());
}

// Each script call that reads or changes the engine's graph, made over and over while another
// thread runs blocks as fast as it can: not one lands inside a block, and the sound stays finite.
TEST(RealThreads, ScriptCallsIntoTheEngineNeverLandInsideABlock) {
  const char* const chunks[] = {
      "synth.refreshParameters()",
      "engineRequest(0, 'main_synth ls\\n{\\n}\\n')",
      "engineRequest(4)",
      "oldSchoolSynth.loadPreset('main_synth ls\\n{\\n}\\n')",
      "oldSchoolSynth.softReset()",
      "synth.reset()",
      "engineRequest(1, string.rep(' ', 64), 64)",
      "oldSchoolSynth.savePreset()",
  };
  for (const char* chunk : chunks) {
    RealHost rig;
    rig.host.setSampleRate(44100.0f);
    std::atomic<bool> stop{false};
    std::atomic<bool> finite{true};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
      std::vector<float> left(256), right(256);
      float* outputs[2] = {left.data(), right.data()};
      MidiEventBuffer events;
      while (!stop.load()) {
        events.insert(0, 0x90, 60 + blocks.load() % 7, 100);
        rig.host.process(&events, nullptr, nullptr, outputs, 256, true, 0, 2, nullptr);
        events.clear();
        ++blocks;
        for (float x : left)
          if (!std::isfinite(x)) finite = false;
      }
    });
    while (blocks.load() < 2) std::this_thread::yield();
    const int callsBefore = rig.engine.calls.load();
    const int blocksBefore = blocks.load();
    for (int k = 0; k < 100; ++k) rig.run(chunk);
    const int blocksDuring = blocks.load() - blocksBefore;
    stop = true;
    audio.join();
    EXPECT_GE(rig.engine.calls.load() - callsBefore, 100) << chunk;
    EXPECT_EQ(rig.engine.overlaps.load(), 0) << chunk;
    EXPECT_GT(blocksDuring, 0) << chunk;
    EXPECT_TRUE(finite.load()) << chunk;
  }
}

// A host that suspends while a script's call waits for the blocks to let it in: the suspend
// takes the blocks out at its first try, pausing not once (waiting for the call would be a
// pause of 5 ms for each try until the call parked the blocks itself), and the call runs.
TEST(RealThreads, ASuspendDuringAWaitingScriptCallReturnsAtOnceAndTheCallRuns) {
  const char* const chunks[] = {
      "synth.reset()",
      "engineRequest(0, 'main_synth ls\\n{\\n}\\n')",
      "oldSchoolSynth.loadPreset('main_synth ls\\n{\\n}\\n')",
      "oldSchoolSynth.savePreset()",
      "synth.refreshParameters()",
  };
  for (const char* chunk : chunks) {
    RealHost rig;
    rig.host.setSampleRate(44100.0f);
    std::vector<float> left(256), right(256);
    float* outputs[2] = {left.data(), right.data()};
    // A block has just run: the call waits for the next one to end.
    rig.host.process(nullptr, nullptr, nullptr, outputs, 256, true, 0, 2, nullptr);
    const int callsBefore = rig.engine.calls.load();
    // Slot 135 tells the test that the call is about to wait.
    const std::string call = std::string("synth.setDSPAtomicSlot(135, 1) ") + chunk;
    std::thread script([&] { rig.run(call.c_str()); });
    while (rig.host.slot(135) != 1.0f) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rig.timing.counted = std::this_thread::get_id();
    rig.host.suspend();
    rig.timing.counted = std::thread::id();
    script.join();
    EXPECT_EQ(rig.timing.count.load(), 0) << chunk;
    EXPECT_GT(rig.engine.calls.load(), callsBefore) << chunk;
  }
}

// Closing an instance whose idle thread runs a script that never returns, active or not: the
// close itself stops the script, without freeing the state under it; the close does not wait
// for the callback budget, whose stop the standard error would tell.
TEST(RealThreads, ClosingDuringAnEndlessIdleScriptStopsItAndReturnsPromptly) {
  for (const bool active : {false, true}) {
    auto rig = std::make_unique<RealHost>();
    if (active) rig->host.setSampleRate(44100.0f);
    rig->run("onIdle = function() synth.setDSPAtomicSlot(135, 1) while true do end end");
    while (rig->host.slot(135) != 1.0f) std::this_thread::yield();
    testing::internal::CaptureStderr();
    rig.reset();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told.find("ran longer than"), std::string::npos)
        << (active ? "active: " : "inactive: ") << told;
  }
}

// A C call that neither a budget nor a cancellation reaches: it counts no work and passes no
// cancellation point.
int spin_in_c(lua_State* state) {
  const double until = clock_seconds() + lua_tonumber(state, 1);
  while (clock_seconds() < until) {
  }
  return 0;
}

// Closing while the idle thread is inside such a call: the stop gives up after thread_stop's wait
// and says so, so that the owner keeps what the thread uses; the thread comes back to the host,
// meets the stop word and ends, and a later stop finds it ended. ThreadSanitizer loses track of a
// thread that the cancellation ends inside a call it intercepts (the idle pause's sleep): it sees
// no order between that thread's last accesses and the close after it, and reports races that
// the thread's end under its record's lock rules out.
TEST(RealThreads, AnIdleThreadThatCannotBeEndedKeepsWhatItUses) {
  if (KESTREL_THREAD_SANITIZER)
    GTEST_SKIP() << "ThreadSanitizer follows no thread that a cancellation ends";
  RealHost rig;
  rig.run_locked([&] { lua_register(rig.host.luaState(), "spinInC", spin_in_c); });
  rig.run("onIdle = function()\n"
          "  synth.setDSPAtomicSlot(135, 1) spinInC(6.5) synth.setDSPAtomicSlot(135, 2)\n"
          "end");
  while (rig.host.slot(135) != 1.0f) std::this_thread::yield();
  const double start = clock_seconds();
  EXPECT_FALSE(rig.host.stopIdleThread());
  EXPECT_GT(clock_seconds() - start, 5.5);
  while (rig.host.slot(135) != 2.0f) std::this_thread::yield();
  EXPECT_TRUE(rig.host.stopIdleThread());
}

// A host that suspends and resumes over and over while the script thread keeps setting and
// reading parameters: a resume's work on the engine never meets a script call inside it.
TEST(RealThreads, AResumeNeverEntersTheEngineBesideAScriptCall) {
  RealHost rig;
  std::atomic<bool> stop{false};
  std::thread script([&] {
    while (!stop.load()) rig.run("synth.setParameter(3, math.random()) synth.refreshParameters()");
  });
  for (int cycle = 0; cycle < 100; ++cycle) {
    rig.host.setSampleRate(cycle % 2 ? 44100.0f : 48000.0f);
    rig.host.suspend();
  }
  stop = true;
  script.join();
  EXPECT_EQ(rig.engine.crossings.load(), 0);
}

// Hosts call for blocks before the first resume and after a suspend. Those blocks stay out of
// the engine and play silence, so the script's loads and resets and a resume's own reset, which
// take the blocks to be out while the host is inactive, never land inside one.
TEST(RealThreads, BlocksWhileTheHostIsInactiveStayOutOfTheEngine) {
  const struct {
    const char* name;
    bool resumedBefore;
    const char* chunk;  // else a resume and a suspend
  } cases[] = {
      {"load before the first resume", false,
       "oldSchoolSynth.loadPreset('main_synth ls\\n{\\n}\\n')"},
      {"load after a suspend", true, "oldSchoolSynth.loadPreset('main_synth ls\\n{\\n}\\n')"},
      {"soft reset after a suspend", true, "oldSchoolSynth.softReset()"},
      {"reset before the first resume", false, "synth.reset()"},
      {"resume", false, nullptr},
  };
  for (const auto& c : cases) {
    RealHost rig;
    if (c.resumedBefore) {
      rig.host.setSampleRate(44100.0f);
      rig.host.suspend();
    }
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> silent{true};
    std::thread audio([&] {
      std::vector<float> left(256, 1.0f), right(256, 1.0f);
      float* outputs[2] = {left.data(), right.data()};
      MidiEventBuffer events;
      while (!stop.load()) {
        events.insert(0, 0x90, 60, 100);
        rig.host.process(&events, nullptr, nullptr, outputs, 256, true, 0, 2, nullptr);
        events.clear();
        ++blocks;
        for (float x : left)
          if (x != 0.0f) silent = false;
      }
    });
    while (blocks.load() < 2) std::this_thread::yield();
    for (int k = 0; k < 100; ++k) {
      if (c.chunk) {
        rig.run(c.chunk);
        continue;
      }
      rig.host.setSampleRate(44100.0f);
      rig.host.suspend();
    }
    // The blocks of the last stretch, once inactive for good.
    const int entriesInactive = rig.engine.blockEntries.load();
    const int blocksBefore = blocks.load();
    while (blocks.load() < blocksBefore + 20) std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_EQ(rig.engine.overlaps.load(), 0) << c.name;
    EXPECT_EQ(rig.engine.crossings.load(), 0) << c.name;
    EXPECT_EQ(rig.engine.blockEntries.load(), entriesInactive) << c.name;
    if (!c.chunk) continue;
    EXPECT_EQ(rig.engine.blockEntries.load(), 0) << c.name;
    EXPECT_TRUE(silent.load()) << c.name;
  }
}

}  // namespace
