// Test doubles for the synth graph: a probe module that records what the engine does to it,
// a graph rig that logs the synth's hooks, and a queue over a fixed array.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modular/message_queue.h"
#include "modular/midi_state.h"
#include "tests/support/graph_rig.h"
#include "tests/support/record_rig.h"
#include "tests/support/test_module.h"

struct MidiStateDeleter {
  void operator()(t_midi_state* state) const { free_midi_state(state); }
};
using MidiStatePtr = std::unique_ptr<t_midi_state, MidiStateDeleter>;

struct Probe {
  ModuleRecord head;
  std::string label;
  std::vector<std::string>* log = nullptr;  // shared, in call order
  RangeParameter gain{1, "gain", 0, 127, 0};  // MIDI value and value coincide
  std::vector<int> frames;
  std::vector<int> asleepFrames;
  std::vector<long> firstEventTimes;  // the MIDI state's first event time at each process
  int midiAnswer = 0;
  bool audioOut = false, audioIn = false, hostSync = false;
  t_midi_state* midi = nullptr;
  float** outputs = nullptr;
  AudioInSource* input = nullptr;
  void* sync = nullptr;
  int resets = 0, starts = 0, stops = 0, loads = 0;
};

// A leaf with `inputs` and `outputs` ports; `asleep` also installs process_asleep.
ModuleRecord* create_probe(const std::string& label, int inputs = 0, int outputs = 0,
                           bool asleep = false);
Probe* probe(ModuleRecord* record);

// A graph rig whose hooks count and log what the block loop calls, and whose records report
// to its writer.
class TestSynth : public GraphRig {
public:
  using Build = std::function<bool(TestSynth& synth, ModuleRecord* root)>;
  explicit TestSynth(Build build = {}) : build_(std::move(build)) {
    chunks.reserve(64);
    observe(&writer);
  }
  // Frees the graph while the writer still takes reports.
  ~TestSynth() override { destroyGraph(); }

  void beginBlock(t_midi_state*, float**, int) override {
    ++beginBlocks;
    note("beginBlock");
  }
  void endBlock(t_midi_state*, float**, int) override {
    ++endBlocks;
    note("endBlock");
  }
  void beginChunk(t_midi_state*, float**, int n) override {
    chunks.push_back(n);
    note("beginChunk");
  }
  void endChunk(t_midi_state*, float**, int) override { note("endChunk"); }

  void setTimeSaver(bool on) { timeSaverEnabled = on; }
  t_midimap* map() { return controllerMap; }
  ModuleRecord* top() { return root(); }

  int beginBlocks = 0, endBlocks = 0;
  std::vector<int> chunks;
  RecordingWriter writer;
  std::vector<std::string>* log = nullptr;  // the hooks join the probes' log when set

protected:
  bool build(ModuleRecord* root) override { return !build_ || build_(*this, root); }

private:
  void note(const char* hook) {
    if (log) log->push_back(hook);
  }

  Build build_;
};

class ArrayQueue : public ZubSynthQueue {
public:
  bool read(t_message& message) override;
  void write(const t_message& message) override;

private:
  std::array<t_message, 64> slots_{};
  std::size_t head_ = 0, tail_ = 0;
};
