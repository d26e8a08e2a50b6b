// OldSchoolSynthWrapper: the engine the plug-in and every nested sub-synth drive. It forwards
// blocks, resets and requests to an inner engine and presents the flat parameter list and the
// state floats that the script converter `multiParameterConverter` defines for that engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "script/runtime/script_failures.h"
#include "script/synth/zub_dsp_interface.h"

// A script state's owner that runs the state's scripts beside the audio thread (the controller
// host) stores one under this registry key: oldSchoolSynth's loadPreset, savePreset and softReset
// then reach the engine through it, where no block is in the engine.
inline constexpr const char* kEngineRequestGateKey = "EngineRequestGateInstance";
// The room for the engine's state text (oldSchoolSynth.savePreset): a longer one is not saved.
inline constexpr uint64_t kEngineStateCapacity = 4194304;

class EngineRequestGate {
public:
  virtual ~EngineRequestGate() = default;
  // The engine's answer to the request, made while no block runs.
  virtual int heldRequest(ZubDSPInterface* engine, int code, void* data, uint64_t* size) = 0;
};

class OldSchoolSynthWrapper : public ZubDSPInterface {
public:
  // Prepares the inner engine at 44100, sets up the converter and reads the state floats. The
  // inner engine and the state stay the caller's.
  OldSchoolSynthWrapper(ZubDSPInterface* inner, lua_State* state, const char* name);
  ~OldSchoolSynthWrapper() override;
  OldSchoolSynthWrapper(const OldSchoolSynthWrapper&) = delete;
  OldSchoolSynthWrapper& operator=(const OldSchoolSynthWrapper&) = delete;

  // The inner engine's answer to its last prepare, so that the owner learns of a graph that
  // failed to build also when the rate was already in use.
  bool prepare(float samplingRate) override;
  void release() override;
  uint64_t getParameterCount() override;
  uint64_t getExportedParameterCount() override;
  float getParameter(uint64_t index) override;
  void setParameter(uint64_t index, float value) override;
  uint64_t getStateFloatCount() override { return stateValues_.size(); }
  float getStateFloat(uint64_t index) override;
  void reset(float samplingRate) override;
  // Runs with the thread marked as the audio thread for script pools, and ends with one bounded
  // collector step when the state is pooled.
  bool process(MidiEventBuffer* inputEvents, MidiEventBuffer* outputEvents, float** inputs,
               float** outputs, uint64_t frames, uint64_t inputChannels,
               uint64_t outputChannels, const HostTimeInfo* timeInfo) override;
  int specialRequest(int code, void* data, uint64_t* size) override;

  // An error a converter function raised (a row's value function among them), with its file
  // and line: kept without allocating, on whichever thread the call ran, for the owner to tell;
  // one at a time, later ones dropped until it is taken. Any thread may take it.
  bool takeConverterError(std::string& text) { return converterErrors_.take(text); }

  ZubDSPInterface* innerInterface() const { return inner_; }
  lua_State* scriptState() const { return state_; }
  const std::string& name() const { return name_; }

private:
  void setUpConverter();
  void readRequiredStateFloats();
  void takeReportedValues();
  // The pooled state's collector step, paced by the audio played rather than by calls: a host
  // that splits blocks into a few frames would otherwise pay a step for each.
  void stepCollector(uint64_t frames);
  // Calls multiParameterConverter[function](inner engine, arguments...) in protected mode and
  // leaves its results on the stack; false (stack as found) when it is missing or fails, and from
  // the first call the block budget stopped on (the converter is not called again).
  bool callConverter(const char* function, std::initializer_list<double> arguments, int results);
  // False when the function fails or answers no number.
  bool numberFrom(const char* function, std::initializer_list<double> arguments, double& number);
  uint64_t countFrom(const char* function);

  ZubDSPInterface* inner_;
  lua_State* state_;
  float samplingRate_ = 44100.0f;
  bool prepared_ = false;
  uint64_t framesSinceStep_ = 0;
  int kilobytesAtStep_ = 0;
  // Set where the thread that stopped it runs (the audio thread, mostly), read on every thread.
  std::atomic<bool> converterStopped_{false};
  std::vector<float> stateValues_;
  std::vector<int> moduleIds_;
  std::vector<int> parameterIds_;
  std::string name_;
  ScriptErrorSlot converterErrors_;
};
