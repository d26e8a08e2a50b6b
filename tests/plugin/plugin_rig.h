// Shared set-up of the plug-in tests: a fake engine that records what reaches it and renders a
// tone per held note, a timing object that runs the idle thread pass by pass on a moved clock,
// and a controller host attached to both with the fixture controller script.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modular/midi_events.h"
#include "plugin/gui_communication.h"
#include "plugin/parameter_storage.h"
#include "plugin/synth_controller_host.h"
#include "script/runtime/lua_evaluator.h"
#include "script/synth/zub_dsp_interface.h"

// Four parameters, the first three host-visible; parameter 0 is the tone's level.
class FakeEngine : public ZubDSPInterface {
public:
  static constexpr uint64_t kParameters = 4;
  static constexpr uint64_t kExported = 3;
  static constexpr size_t kLogSize = 1024;

  struct Received {
    uint64_t block;
    MidiEvent event;
  };

  bool prepare(float rate) override;
  uint64_t getParameterCount() override { return kParameters; }
  uint64_t getExportedParameterCount() override { return kExported; }
  float getParameter(uint64_t index) override { return index < kParameters ? values[index] : 0; }
  void setParameter(uint64_t index, float value) override;
  uint64_t getStateFloatCount() override { return 2; }
  float getStateFloat(uint64_t index) override { return 10.0f + index; }
  void reset(float rate) override;
  bool process(MidiEventBuffer* inputEvents, MidiEventBuffer* outputEvents, float** inputs,
               float** outputs, uint64_t frames, uint64_t inputChannels,
               uint64_t outputChannels, const HostTimeInfo* timeInfo) override;
  int specialRequest(int code, void* data, uint64_t* size) override;

  // Events received in blocks from the first one on, in order.
  std::vector<Received> received() const;

  // Called at the start of every block, as an engine's own work there.
  std::function<void()> eachBlock;
  // Called at the start of every special request, as the engine's work on it.
  std::function<void()> eachRequest;
  std::array<float, kParameters> values{0.5f, 0.25f, 2.0f, 7.0f};
  std::array<int, kParameters> sets{};
  int resets = 0;
  float resetRate = 0.0f;
  float preparedRate = 0.0f;
  uint64_t blocks = 0;
  std::vector<uint64_t> blockFrames = std::vector<uint64_t>(4096);
  std::vector<double> blockPositions = std::vector<double>(4096);
  int lastCode = -1;
  std::string lastText;
  bool lastHadSize = false;
  uint64_t lastSize = 0;

private:
  void renderTo(float** outputs, uint64_t from, uint64_t to);

  std::array<Received, kLogSize> log_{};
  size_t logged_ = 0;
  double phase_ = 0.0;
  double frequency_ = 0.0;
  float rate_ = 44100.0f;
};

// The idle thread waits in idlePause until the test grants it passes; the clock moves only when
// a test (or a pause) moves it.
class FakeTiming : public ControllerHostTiming {
public:
  double now() override;
  void pause(int microseconds) override;
  void idlePause(int milliseconds) override;
  void stopping() override;

  void advance(double seconds);
  // Lets the idle thread run n more passes and waits until it has finished them.
  void runIdlePasses(int n);
  // Waits until the idle thread is blocked in its first pause.
  void waitForIdleThread();

  // Called (outside the clock's lock) at every wait of a handshake, before the clock moves.
  std::function<void()> eachPause;
  // Waits of a handshake only yield: no time passes unless a test moves the clock.
  bool stillClock = false;

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  double clock_ = 1000.0;
  int granted_ = 0;
  int finished_ = 0;
  bool stopping_ = false;
};

// Records what the plug-in object would tell the host.
class RecordingHost : public PluginHostReports {
public:
  void beginEdit(uint64_t index) override { log.push_back("begin " + std::to_string(index)); }
  void endEdit(uint64_t index) override { log.push_back("end " + std::to_string(index)); }
  void automate(uint64_t index, float normalized) override {
    log.push_back("automate " + std::to_string(index) + " " + std::to_string(normalized));
  }
  void updateDisplay() override { log.push_back("update display"); }
  std::vector<std::string> log;
};

// The fixture support script of the controller-host tests (named apart from the plug-in's own
// plugin_support_path: both would be one symbol in a program that uses the plug-in object).
const char* fixture_support_path();

class HostRig : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Attached, not yet active.
  void attach();
  void activate(float rate = 44100.0f) { host->setSampleRate(rate); }

  // Runs the chunk in the controller state under the controller lock.
  LuaValueList run(const std::string& chunk);
  double number(const std::string& chunk);
  bool truth(const std::string& chunk);

  // One block of the given length; the outputs are kept in left and right.
  bool block(uint64_t frames, bool realtime = true, const HostTimeInfo* time = nullptr);
  MidiEventBuffer& hostEvents() { return events; }
  float slot(int index) { return host->slot(index); }

  FakeEngine engine;
  // Made anew with each host: a stopped host leaves its timing free-running.
  std::unique_ptr<FakeTiming> timing;
  RecordingHost reports;
  SimpleParameterStorage storage{FakeEngine::kExported};
  GUICommunicationBuffer channel;
  std::unique_ptr<ZubVSTParameterController> controller;
  std::unique_ptr<ZubSimpleGUICommunicationForSynth> synthEnd;
  std::unique_ptr<SynthControllerHost> host;
  MidiEventBuffer events;
  std::vector<float> left = std::vector<float>(8192);
  std::vector<float> right = std::vector<float>(8192);
};
