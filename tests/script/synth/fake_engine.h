// A small engine for the wrapper and the engine-interface module: named modules with numbered
// parameters answering the parameter and lookup requests, reports handed out as a block's
// reported values, a state text, a tone or a copy of its inputs as output, and a log of calls.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "modular/midi_events.h"
#include "modular/module_record.h"
#include "modular/sync_ports.h"
#include "script/synth/buffered_gui_queue_writer.h"
#include "script/synth/zub_dsp_interface.h"

class FakeEngine : public ZubDSPInterface {
public:
  struct Module {
    int id;
    std::map<std::string, int> parameterIds;
  };
  struct Set {
    int kind;
    int moduleId;
    int parameterId;
    float value;
    bool operator==(const Set&) const = default;
  };

  // Modules "filter" (600: cutoff 1, resonance 2), "vca" (601: gain 1, level 3), "mixer" (602:
  // level 1).
  FakeEngine();

  bool prepare(float samplingRate) override;
  void release() override { ++releases; }
  void reset(float samplingRate) override { resets.push_back(samplingRate); }
  uint64_t getParameterCount() override { return parameters.size(); }
  float getParameter(uint64_t index) override;
  void setParameter(uint64_t index, float value) override;
  uint64_t getStateFloatCount() override { return stateFloats.size(); }
  float getStateFloat(uint64_t index) override;
  // Output 0 and 1: `level` on every sample, or inputs 0 and 1 times `level` when copyInputs.
  bool process(MidiEventBuffer* inputEvents, MidiEventBuffer* outputEvents, float** inputs,
               float** outputs, uint64_t frames, uint64_t inputChannels,
               uint64_t outputChannels, const HostTimeInfo* timeInfo) override;
  int specialRequest(int code, void* data, uint64_t* size) override;

  std::vector<Module> modules;
  std::map<std::pair<int, int>, float> values;  // (module id, parameter id)
  std::vector<GuiReport> reports;               // handed out by request 9 after each block
  std::vector<Set> sets;
  std::vector<int> requests;  // codes in the order received
  std::vector<float> prepares;
  std::vector<float> resets;
  int releases = 0;
  bool prepareAnswer = true;
  std::string stateText = "main_synth ls\n{\n}\n";
  std::string loadedText;
  // The engine's own parameters and state floats, for the engine-interface module.
  std::vector<float> parameters;
  std::vector<std::pair<uint64_t, float>> parameterSets;
  std::vector<float> stateFloats;
  float level = 0.5f;
  bool copyInputs = false;
  // What the last block received.
  std::vector<MidiEvent> lastEvents;
  std::vector<bool> lastInputsGiven;
  HostTimeInfo lastTime{};
  uint64_t lastFrames = 0;
  uint64_t lastInputCount = 0;
  uint64_t lastOutputCount = 0;
  int blocks = 0;

private:
  const Module* find(int id) const;
};
