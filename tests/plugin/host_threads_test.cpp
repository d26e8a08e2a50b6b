// The controller host on real threads and the system clock: hosts that start and stop their
// idle thread in quick succession, and an audio thread running blocks while the script thread
// sets parameters, injects MIDI, edits learn links and asks for its safe handler.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "tests/plugin/plugin_rig.h"

namespace {

struct RealHost {
  FakeEngine engine;
  SimpleParameterStorage storage{FakeEngine::kExported};
  GUICommunicationBuffer channel;
  ZubVSTParameterController controller{nullptr, &storage, false};
  ZubSimpleGUICommunicationForSynth synthEnd{channel};
  SynthControllerHost host{fixture_support_path(), "", nullptr};

  RealHost() { host.attach(&engine, &controller, &synthEnd); }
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

}  // namespace
