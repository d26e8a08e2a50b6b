// The small engine's answers.
#include "tests/script/synth/fake_engine.h"

#include <cstring>

#include "modular/midi_events.h"

// Answers engine calls from plain data a test can set, and logs what each call passed in.
// Parameter requests share the values map, keyed by module and parameter id, so a set is what a
// later get returns. Lookups go through the modules listed here, whose order the find-module
// request relies on.
FakeEngine::FakeEngine()
    : modules{{600, {{"cutoff", 1}, {"resonance", 2}}},
              {601, {{"gain", 1}, {"level", 3}}},
              {602, {{"level", 1}}}} {}

bool FakeEngine::prepare(float samplingRate) {
  prepares.push_back(samplingRate);
  return prepareAnswer;
}

float FakeEngine::getParameter(uint64_t index) {
  return index < parameters.size() ? parameters[index] : 0.0f;
}

void FakeEngine::setParameter(uint64_t index, float value) {
  parameterSets.emplace_back(index, value);
  // An index past the end is still logged above but changes nothing.
  if (index < parameters.size()) parameters[index] = value;
}

float FakeEngine::getStateFloat(uint64_t index) {
  return index < stateFloats.size() ? stateFloats[index] : 0.0f;
}

bool FakeEngine::process(MidiEventBuffer* inputEvents, MidiEventBuffer*, float** inputs,
                         float** outputs, uint64_t frames, uint64_t inputChannels,
                         uint64_t outputChannels, const HostTimeInfo* timeInfo) {
  ++blocks;
  lastFrames = frames;
  lastInputCount = inputChannels;
  lastOutputCount = outputChannels;
  // Copied, so a test can read it after the block; a null time gives a value-initialized one.
  lastTime = timeInfo ? *timeInfo : HostTimeInfo{};
  lastEvents.clear();
  for (uint64_t i = 0; inputEvents && i < inputEvents->size(); ++i)
    lastEvents.push_back(inputEvents->at(i));
  lastInputsGiven.assign(inputChannels, false);
  for (uint64_t c = 0; inputs && c < inputChannels; ++c) lastInputsGiven[c] = inputs[c] != nullptr;
  // Two channels are written whatever outputChannels says, so outputs must hold two buffers of at
  // least frames samples.
  for (int c = 0; c < 2; ++c) {
    for (uint64_t i = 0; i < frames; ++i) {
      // A missing input counts as a constant 1: at level 0.5 the output is 0.5, while a copied
      // sample of 0.8 gives 0.4.
      const float source = copyInputs && inputs && inputs[c] ? inputs[c][i] : 1.0f;
      outputs[c][i] = source * level;
    }
  }
  return true;
}

const FakeEngine::Module* FakeEngine::find(int id) const {
  for (const Module& module : modules)
    if (module.id == id) return &module;
  return nullptr;
}

int FakeEngine::specialRequest(int code, void* data, uint64_t* size) {
  requests.push_back(code);
  switch (code) {
    case special_request::kLoadState:
      loadedText = static_cast<const char*>(data);
      return 0;
    case special_request::kSaveState:
      // The terminator must fit too: the default text has 18 characters, so a size of 18 is
      // refused and 19 is enough.
      if (stateText.size() >= *size) return -1;
      std::memcpy(data, stateText.c_str(), stateText.size() + 1);
      return 0;
    case special_request::kSetModuleParameter: {
      const auto* message = static_cast<const t_parameter_message*>(data);
      sets.push_back({message->kind, message->module_id, message->parameter_id,
                      message->value.as_float});
      // Stored without checking the module id, though a get for an unknown module still fails.
      values[{message->module_id, message->parameter_id}] = message->value.as_float;
      return 0;
    }
    case special_request::kGetModuleParameter: {
      auto* message = static_cast<t_parameter_message*>(data);
      if (!find(message->module_id)) {
        message->kind = kMessageMidiInt;
        message->value.as_int = 0;
        return -1;
      }
      // A physical request keeps its kind; any other is answered as a MIDI float.
      if (message->kind != kMessagePhysical) message->kind = kMessageMidiFloat;
      // A parameter never set reads 0, and the lookup adds it to the map.
      message->value.as_float = values[{message->module_id, message->parameter_id}];
      return 0;
    }
    case special_request::kFindModule: {
      const std::string name = static_cast<const char*>(data);
      const char* names[] = {"filter", "vca", "mixer"};
      for (int i = 0; i < 3; ++i)
        if (name == names[i]) return modules[i].id;
      return -1;
    }
    case special_request::kFindParameter: {
      const auto* query = static_cast<const ModuleParameterQuery*>(data);
      const Module* module = find(query->moduleId);
      if (!module) return 0;
      auto found = module->parameterIds.find(query->parameterName);
      // 0 means not found, which works because the ids listed in the constructor start at 1.
      return found == module->parameterIds.end() ? 0 : found->second;
    }
    case special_request::kReportedValues:
      *static_cast<const GuiReport**>(data) = reports.data();
      // The caller gets a pointer into reports, not a copy, so it holds only until that vector
      // reallocates.
      return static_cast<int>(reports.size());
    default:
      return 0;
  }
}
