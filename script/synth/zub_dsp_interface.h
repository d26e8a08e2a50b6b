// The abstract engine the plug-in drives: prepared at a rate, fed parameters by index, run block
// by block with the block's MIDI events, audio and host time, reset, and asked numbered special
// requests. The base answers as an engine that holds nothing.
#pragma once

#include <cstdint>

class CTypeRepository;
class MidiEventBuffer;
class ZubDSPInterface;
struct HostTimeInfo;
struct lua_State;

// Codes of `specialRequest`; scripts pass the same numbers.
namespace special_request {
constexpr int kLoadState = 0;
constexpr int kSaveState = 1;
constexpr int kSetModuleParameter = 2;
constexpr int kGetModuleParameter = 3;
constexpr int kSoftReset = 4;
constexpr int kFindModule = 5;
constexpr int kFindParameter = 6;
constexpr int kParameterScaleNote = 7;
constexpr int kReportedValues = 9;
constexpr int kRegisterScriptLibrary = 10;
constexpr int kRegisterSubSynthType = 1000;
constexpr int kBindGraphLibrary = 1001;
constexpr int kModuleData = 1002;
}  // namespace special_request

// The data of request 6.
struct ModuleParameterQuery {
  int32_t moduleId;
  const char* parameterName;
};

// The data of request 7: whether a module parameter takes values on a scale; `note` is set to what
// a script is told when it does not (static text), or null.
struct ParameterScaleQuery {
  int32_t moduleId;
  int32_t parameterId;
  int32_t physical;
  const char* note;
};

// A kind of engine that a graph may nest: the creator answers a new engine or null; the
// destroyer disposes of what its creator made.
using SubSynthCreator = ZubDSPInterface* (*)(const char* creationText, lua_State* state,
                                             CTypeRepository* repository);
using SubSynthDestroyer = void (*)(ZubDSPInterface* engine);

// The data of request 1000.
struct SubSynthType {
  const char* name;
  SubSynthCreator creator;
  SubSynthDestroyer destroyer;
};

// What a sub-synth module gets with request 17 when a script adds it; lives for that request.
struct SubSynthDescription {
  const char* typeName;
  SubSynthCreator creator;
  SubSynthDestroyer destroyer;
  const char* creationText;
  lua_State* state;
  CTypeRepository* repository;
};

class ZubDSPInterface {
public:
  virtual ~ZubDSPInterface() = default;

  virtual bool prepare(float samplingRate);
  virtual void release() {}
  virtual uint64_t getParameterCount() { return 0; }
  // The parameters shown to the host.
  virtual uint64_t getExportedParameterCount() { return getParameterCount(); }
  virtual float getParameter(uint64_t index);
  virtual void setParameter(uint64_t index, float value);
  // Values the host side reads after each block.
  virtual uint64_t getStateFloatCount() { return 0; }
  virtual float getStateFloat(uint64_t index);
  virtual void reset(float samplingRate);
  // The base clears outputs 0 and 1 when both are given and answers false.
  virtual bool process(MidiEventBuffer* inputEvents, MidiEventBuffer* outputEvents,
                       float** inputs, float** outputs, uint64_t frames,
                       uint64_t inputChannels, uint64_t outputChannels,
                       const HostTimeInfo* timeInfo);
  virtual int specialRequest(int code, void* data, uint64_t* size);

  bool open(float samplingRate) { return prepare(samplingRate); }
  void close() { release(); }
};
