// ZubDSPInterfaceModule ("zub_dsp_interface_module"): a whole engine as one module of a graph.
// It makes its engine from a sub-synth description, publishes one parameter per engine
// parameter, runs the engine every sub-block with its inputs, MIDI and the outer clock, fades
// it with a volume, bypasses it (silent or passthrough) while the volume rests at 0, and reports
// the engine's state floats to the outer synth.
#pragma once

#include <vector>

#include "modular/class_bridge/standard_module.h"
#include "parameters/smoothing.h"
#include "parameters/special_parameters.h"
#include "script/synth/zub_dsp_interface.h"

class CSyncInputPort;

class ZubDSPInterfaceModule : public StandardModule {
public:
  static constexpr char typeKey[] = "zub_dsp_interface_module";
  static constexpr int numInputs = 16;
  static constexpr int numOutputs = 3;
  // Value indices of the state floats in the outer synth's reports.
  static constexpr int kStateFloatIndex = 10000;

  void initialize(std::istream& creationText) override;
  void release() override;
  void process(int frames) override;
  void parameterChanged(int parameterId, int reason) override;
  void reset() override;
  bool handlesRequest(int code) override;
  bool request(int code, va_list* args) override;

  ZubDSPInterface* engine() const { return engine_; }

private:
  bool isActive() const;
  bool volumeRamps() const { return volume_.ramp.current != volume_.ramp.target; }
  void runEngine(int frames);
  void applyVolume(int frames);
  void bypass(int frames);
  void createEngine(const SubSynthDescription& description);

  SubSynthCreator creator_ = nullptr;
  SubSynthDestroyer destroyer_ = nullptr;
  ZubDSPInterface* engine_ = nullptr;
  CSyncInputPort* clockSource_ = nullptr;
  bool described_ = false;
  bool silenceWritten_ = false;
  bool idleResetDone_ = true;
  bool silentBypass_ = true;
  DirectSmoothParameter volume_;
  std::vector<DirectParameter> engineParameters_;
};

// "rate size name"; null when the record cannot be had. Adding a sub-synth calls it directly.
ModuleRecord* create_zub_dsp_interface_module(const char* creation_text);
