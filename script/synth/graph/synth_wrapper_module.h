// SynthWrapperModule: a class module that runs a whole inner synth inside the outer graph, as an
// audio module fed by the outer synth's requests or, in effect mode, as an effect on its own
// ports. It is the inner synth's GUI writer, so inner reports reach it, and it maps outer
// parameters onto inner ones in both directions. Subclasses create the inner synth.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "modular/class_bridge/standard_module.h"
#include "modular/message_queue.h"
#include "script/synth/graph/engine_queue.h"

class AudioInSource;
class Parameter;
class Synth;
struct t_midi_state;

class SynthWrapperModule : public StandardModule, public ZubGuiQueueWriter {
public:
  struct Mapping {
    int outerId;
    Parameter* outer;
    int innerModuleId;
    int innerParameterId;
    ModuleRecord* inner;
    bool valid;
    bool oneWay;  // inner reports are not reflected back
    void* data;   // the subclass's, never read here
  };

  void release() override;
  void process(int frames) override;
  void parameterChanged(int parameterId, int reason) override;
  void reset() override;
  bool handlesRequest(int code) override;
  bool request(int code, va_list* args) override;
  // A change of one of this module's own parameters that no mapping takes; notSet is true when
  // the parameter was added or loaded rather than set.
  virtual void ownParameterChanged(int parameterId, Parameter* parameter, bool notSet);
  // Reports of the inner modules.
  void write(const t_message& message) override;

  void addMapping(Parameter* outer, ModuleRecord* inner, int innerParameterId, bool oneWay);
  Parameter* addProxyParameter(int outerId, ModuleRecord* inner, int innerParameterId);
  Parameter* addNamedProxyParameter(int outerId, const char* name, ModuleRecord* inner,
                                    int innerParameterId, bool oneWay);
  Parameter* addUnmappedCopy(int outerId, const char* name, ModuleRecord* inner,
                             int innerParameterId);
  // labels ends with a null pointer.
  Parameter* addEnumProxy(int outerId, const char* text, ModuleRecord* inner,
                          int innerParameterId, const char* const* labels);
  // Driver kinds 0 linear, 1 exponential, 2 square, 3 cube, 4 quad; another kind gives null.
  Parameter* addDriverProxy(int outerId, const char* name, ModuleRecord* inner,
                            int innerParameterId, int driverKind, float minimum, float maximum,
                            int unit, int flags, bool oneWay);
  void setMappingData(int outerId, void* data);
  void setInnerParameterMidi(float value, ModuleRecord* inner, int innerParameterId);
  void setParameterLoadClass(int parameterId, bool on);
  void setParameterHidden(int parameterId, bool on);
  Parameter* invertParameter(Parameter* parameter);

  const Mapping* mappingOf(int outerId) const;

protected:
  SynthWrapperModule() = default;
  ~SynthWrapperModule();

  Synth* innerSynth = nullptr;  // the subclass's
  bool effectMode = false;
  int leftInput = 0, rightInput = 0, leftOutput = 0, rightOutput = 0;  // from 1; 0: none
  t_midi_state* midiState = nullptr;
  AudioInSource* audioInput = nullptr;
  float* outputBuffers[2] = {};
  NoOpSynthQueue noOpQueue;

private:
  Parameter* own(Parameter* copy, int flags);
  void enter(Parameter* outer, ModuleRecord* inner, int innerParameterId, bool oneWay);

  std::map<int, Mapping*> byOuter_;
  std::map<unsigned, Mapping*> byInner_;
  std::vector<std::unique_ptr<Mapping>> mappings_;
  std::vector<Parameter*> owned_;
};
