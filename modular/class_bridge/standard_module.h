// The class-module interface and StandardModule, the base of every class-based module: the
// object's side of its pairing with a module record (ports, flags, parameters, observer, the
// ramps it resets) and the block split at the edges of a gate input.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <istream>
#include <vector>

#include "modular/module_record.h"

class MidiEventBuffer;
class Parameter;
struct SmoothRamp;

// The engine reaches a class module only through the record callbacks of the bridge, which
// destroys it through its concrete destructor: no virtual destructor, and none through the base.
class ModuleInterface {
public:
  // The creation text after the sampling rate and the buffer size.
  virtual void initialize(std::istream& creationText) { (void)creationText; }
  virtual void release() {}
  virtual void process(int frames) = 0;
  // reason: 0 added, 1 loaded from state, 2 set by a parameter message.
  virtual void parameterChanged(int parameterId, int reason) { (void)parameterId, (void)reason; }
  virtual void stateLoaded() {}
  virtual void reset() {}
  virtual bool handlesRequest(int code) { (void)code; return false; }
  // args stands at the first argument after the code; true when handled.
  virtual bool request(int code, va_list* args) { (void)code, (void)args; return false; }
  virtual void deferredCall(intptr_t a, int b, intptr_t c) { (void)a, (void)b, (void)c; }

protected:
  ModuleInterface() = default;
  ~ModuleInterface() = default;
};

// The record's callback while its time-saver group sleeps; StandardModule::enableSleepProcess
// installs it. It reaches the object at the bridge's fixed place behind the record.
void standard_module_process_asleep(ModuleRecord* record, int frames);

class StandardModule : public ModuleInterface {
public:
  // Sub-blocks a gate split can make: one per frame of the engine's largest block.
  static constexpr int kMaxSegments = kMaxBlockFrames;
  // A sample at or above this is high for the split.
  static constexpr float kSplitThreshold = 0.5f;

  void reset() override;
  // Runs while the record sleeps (only when sleep processing is on).
  virtual void preProcess(int frames) { (void)frames; }

  float* inputBuffer(int n) const;
  float* outputBuffer(int n) const;
  MidiEventBuffer* inputEvents(int n) const;
  MidiEventBuffer* outputEvents(int n) const;
  bool isInputConnected(int n) const;
  bool isOutputConnected(int n) const;
  void setInputCarriesEvents(int n);
  void setOutputCarriesEvents(int n);
  void setAllPortsCarryEvents();
  void enableSleepProcess(bool on);
  void setVersion(int version);
  // Adds to the record's parameter list (flags of t_parameter_list) and gathers its ramps.
  void addParameter(Parameter* parameter, int flags);
  void reportParameter(const Parameter* parameter);
  void reportValue(int index, float value);
  // The bridge's block callbacks: normal false is the asleep path.
  void processBlock(int frames, bool normal);

  ModuleRecord* hostRecord = nullptr;
  uint32_t samplingRate = 44100;
  std::vector<SmoothRamp*> ramps;  // not owned: they belong to the parameters
  int rampCount = 0;
  int (*defaultLoadState)(ModuleRecord* record, std::istream& stream) = nullptr;
  bool sleepProcessEnabled = false;
  int splitInput = 0;  // gate input counted from 1; 0 renders the block whole
  int blockOffset = 0;

protected:
  StandardModule() = default;
  ~StandardModule() = default;

private:
  void render(int frames, bool normal);
  int splitSegments(const float* gate, int frames, int* lengths) const;
};
