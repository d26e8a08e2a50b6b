// The synth wrapper's processing, requests and the mapping between outer and inner parameters.
#include "script/synth/graph/synth_wrapper_module.h"

#include <algorithm>
#include <iterator>

#include "dsp/ramp.h"
#include "modular/audio_in_source.h"
#include "modular/parameter.h"
#include "modular/record_noise.h"
#include "modular/sync_ports.h"
#include "modular/synth.h"
#include "parameters/drivers.h"
#include "parameters/enum_parameter.h"
#include "parameters/mix_parameters.h"
#include "parameters/parameter_t.h"

namespace {

// Not loaded from state, not saved, not set by messages.
constexpr int kProxyFlags = kParameterNotLoaded | kParameterNotSaved | kParameterNotSettable;

// Packs both ids into one key for byInner_: the module id fills the upper 16 bits and the
// parameter id the lower 16, so module 3 with parameter 5 gives 0x30005. The mask keeps a negative
// parameter id from spilling into the module's half.
unsigned inner_key(int moduleId, int parameterId) {
  return (static_cast<unsigned>(moduleId) << 16) + (static_cast<unsigned>(parameterId) & 0xffffu);
}

// Walks the record's linked list. The answer is null for a null record, a record without a list or
// an id that is not there, and the callers below test for that instead of checking the record
// first.
t_parameter_entry* entry_of(const ModuleRecord* record, int parameterId) {
  if (!record || !record->parameters) return nullptr;
  for (t_parameter_entry* entry = record->parameters->first; entry; entry = entry->next)
    if (entry->parameter && entry->parameter->getId() == parameterId) return entry;
  return nullptr;
}

// Ends the parameter's ramps by putting the current value on the target with no frames remaining.
// A missing ramp is skipped.
void settle(Parameter* parameter) {
  for (int i = 0; i < parameter->getSmoothedValueCount(); ++i) {
    if (SmoothRamp* ramp = parameter->getSmoothedValue(i)) {
      ramp->current = ramp->target;
      ramp->remaining = 0;
    }
  }
}

// Sets or clears just the given bits and leaves the entry's others as they are. A parameter that
// is not in the record changes nothing.
void set_flags(ModuleRecord* record, int parameterId, int flags, bool on) {
  if (t_parameter_entry* entry = entry_of(record, parameterId))
    entry->flags = on ? (entry->flags | flags) : (entry->flags & ~flags);
}

template <class Driver>
Parameter* make_driver_parameter(int id, const char* name, float minimum, float maximum,
                                 int unit) {
  auto* parameter = new Parameter_T<Driver, ParameterFloatValue>();
  parameter->init(id, minimum, maximum, minimum, name, unit);
  // 64 is the middle of the 0 to 127 controller range, so the parameter starts where its driver's
  // curve puts the middle rather than at the minimum. It follows init because the range must be
  // known by then.
  parameter->setMidiInt(64);
  return parameter;
}

using DriverMaker = Parameter* (*)(int, const char*, float, float, int);
// Indexed by the driverKind of addDriverProxy, so the order must stay that of the kinds listed in
// the header. The bounds check there uses this array's size, so an added row is accepted without
// another change.
constexpr DriverMaker kDriverMakers[] = {
    make_driver_parameter<LinearDriver>, make_driver_parameter<ExponentialDriver>,
    make_driver_parameter<SquareDriver>, make_driver_parameter<CubeDriver>,
    make_driver_parameter<QuadDriver>};

}  // namespace

// Within a destructor the virtual call stops at this class, so a subclass's release does not run
// from here. What a subclass made, the inner synth included, it has to free itself.
SynthWrapperModule::~SynthWrapperModule() { release(); }

// Emptying the list lets release run twice, once explicitly and once from the destructor, without
// deleting a parameter again.
void SynthWrapperModule::release() {
  for (Parameter* parameter : owned_) delete parameter;
  owned_.clear();
}

void SynthWrapperModule::process(int frames) {
  if (!innerSynth) return;
  // Held until the function returns, so it spans whichever of the inner process calls below is
  // taken.
  const InnerGraphPlace place(hostRecord);
  if (!effectMode) {
    // The inner synth gets a copy of the two pointers, so outputBuffers moves by exactly one
    // sub-block below. With 64 frames each, the second call writes from frame 64, until
    // kCapabilityAudioOut sets the pointers again.
    float* outputs[2] = {outputBuffers[0], outputBuffers[1]};
    innerSynth->process(midiState, outputs, frames, audioInput);
    // The outer synth's next sub-block writes after this one.
    for (float*& buffer : outputBuffers)
      if (buffer) buffer += frames;
    return;
  }
  // Port numbers count from 1, so 0 becomes a null buffer here instead of a port lookup.
  float* outputs[2] = {leftOutput > 0 ? outputBuffer(leftOutput) : nullptr,
                       rightOutput > 0 ? outputBuffer(rightOutput) : nullptr};
  float* left = leftInput > 0 ? inputBuffer(leftInput) : nullptr;
  // The left input decides whether there is audio at all: without it the inner synth gets no
  // source, even when the right one is connected.
  if (!left) {
    innerSynth->process(midiState, outputs, frames, nullptr);
    return;
  }
  float* right = rightInput > 0 ? inputBuffer(rightInput) : nullptr;
  FloatBufferAudioInSource source;
  source.channels[0] = left;
  // With no right buffer the left one serves both channels, so a mono signal reaches the inner
  // synth on both sides.
  source.channels[1] = right ? right : left;
  innerSynth->process(midiState, outputs, frames, &source);
}

// The outward half of the mapping: a mapped outer parameter hands its new value to the inner
// synth, and one without a mapping goes to ownParameterChanged if the host record has it.
void SynthWrapperModule::parameterChanged(int parameterId, int reason) {
  const auto found = byOuter_.find(parameterId);
  if (found == byOuter_.end()) {
    if (Parameter* parameter = module_find_parameter(hostRecord, parameterId))
      ownParameterChanged(parameterId, parameter, reason != kParameterSet);
    return;
  }
  Mapping& mapping = *found->second;
  if (!mapping.outer || !mapping.inner || !innerSynth) return;
  // A text travels as text. A text parameter that holds none yet falls through to the controller
  // value like the rest.
  if (mapping.outer->isText() && mapping.outer->getText())
    innerSynth->setParameterText(mapping.innerModuleId, mapping.innerParameterId,
                                 *mapping.outer->getText());
  else
    innerSynth->setParameterMidi(mapping.innerModuleId, mapping.innerParameterId,
                                 mapping.outer->getMidi());
  // The value was handed over whole, so the outer parameter has no ramp left to run.
  settle(mapping.outer);
}

void SynthWrapperModule::reset() {
  if (innerSynth) innerSynth->reset();
}

// In effect mode the sound comes and goes through this module's own ports, so the outer synth's
// audio requests are declined.
bool SynthWrapperModule::handlesRequest(int code) {
  if (code == kCapabilityMidiIn || code == kCapabilityHostSync) return true;
  if (code == kCapabilityAudioIn || code == kCapabilityAudioOut) return !effectMode;
  return false;
}

// The code decides the type of the one argument, so each case must read exactly the type its
// sender passed.
bool SynthWrapperModule::request(int code, va_list* args) {
  switch (code) {
    case kCapabilityMidiIn:
      midiState = va_arg(*args, t_midi_state*);
      return true;
    case kCapabilityAudioIn: {
      AudioInSource* source = va_arg(*args, AudioInSource*);
      if (!effectMode) audioInput = source;
      return false;
    }
    case kCapabilityAudioOut: {
      float** pair = va_arg(*args, float**);
      // The two pointers are copied rather than the address of the pair, because process moves its
      // own pair forward after each sub-block.
      if (!effectMode && pair) std::copy(pair, pair + 2, outputBuffers);
      return false;
    }
    case kCapabilityHostSync: {
      CSyncInputPort* clock = va_arg(*args, CSyncInputPort*);
      if (innerSynth) innerSynth->sendClockToModules(clock);
      return false;
    }
    default:
      return false;
  }
}

void SynthWrapperModule::ownParameterChanged(int, Parameter*, bool) {}

// The inward half of the mapping: a report of an inner parameter is looked up by its packed key
// and put on the outer one. Reports without a mapping, or with a one-way one, end here.
void SynthWrapperModule::write(const t_message& message) {
  const auto found = byInner_.find(inner_key(message.module_id, message.parameter_id));
  if (found == byInner_.end() || !found->second->valid || found->second->oneWay) return;
  Parameter* outer = found->second->outer;
  if (!outer) return;
  // Cleared for a message kind not handled here, and for a text that is null or meant for a
  // parameter that takes none, so that no unchanged value is reported.
  bool changed = true;
  if (message.kind == kMessageMidiInt) outer->setMidiInt(message.value.as_int);
  else if (message.kind == kMessageMidiFloat) outer->setMidi(message.value.as_float);
  else if (message.kind == kMessageText && message.value.text && outer->isText())
    outer->setText(*message.value.text);
  else changed = false;
  if (changed) reportParameter(outer);
  settle(outer);
}

// Each mapping lives in its own allocation, so the raw pointers in both maps stay good while
// mappings_ grows. A second mapping of the same outer id replaces the first in byOuter_. When two
// outer parameters share an inner one, the later receives its reports.
void SynthWrapperModule::enter(Parameter* outer, ModuleRecord* inner, int innerParameterId,
                               bool oneWay) {
  mappings_.push_back(std::make_unique<Mapping>(Mapping{outer->getId(), outer, inner->module_id,
                                                        innerParameterId, inner,
                                                        innerParameterId > 0, oneWay, nullptr}));
  Mapping* mapping = mappings_.back().get();
  byOuter_[mapping->outerId] = mapping;
  if (mapping->valid) byInner_[inner_key(inner->module_id, innerParameterId)] = mapping;
}

void SynthWrapperModule::addMapping(Parameter* outer, ModuleRecord* inner, int innerParameterId,
                                    bool oneWay) {
  // Id 0 means no inner parameter. A negative id is still entered, but is found by its outer id
  // alone and gets no starting value.
  if (innerParameterId == 0 || !inner || !outer) return;
  enter(outer, inner, innerParameterId, oneWay);
  // The inner parameter takes the outer's current value at once, so both start equal and the value
  // the inner module had is overwritten. A fresh driver proxy thus sends its starting 64.
  if (innerParameterId > 0 && innerSynth)
    innerSynth->setParameterMidi(inner->module_id, innerParameterId, outer->getMidi());
}

Parameter* SynthWrapperModule::own(Parameter* copy, int flags) {
  owned_.push_back(copy);
  addParameter(copy, flags);
  return copy;
}

// The copy has no name and carries the proxy flags, whereas addNamedProxyParameter keeps the inner
// entry's flags. Null means the inner module lacks the parameter, and nothing was added.
Parameter* SynthWrapperModule::addProxyParameter(int outerId, ModuleRecord* inner,
                                                 int innerParameterId) {
  const t_parameter_entry* entry = entry_of(inner, innerParameterId);
  if (!entry) return nullptr;
  Parameter* copy = own(entry->parameter->cloneAs(outerId, ""), kProxyFlags);
  addMapping(copy, inner, innerParameterId, false);
  return copy;
}

Parameter* SynthWrapperModule::addNamedProxyParameter(int outerId, const char* name,
                                                      ModuleRecord* inner, int innerParameterId,
                                                      bool oneWay) {
  const t_parameter_entry* entry = entry_of(inner, innerParameterId);
  if (!entry) return nullptr;
  Parameter* copy = own(entry->parameter->cloneAs(outerId, name), entry->flags);
  addMapping(copy, inner, innerParameterId, oneWay);
  return copy;
}

// Without a mapping, changes of this copy arrive at ownParameterChanged, where a subclass decides
// what they do.
Parameter* SynthWrapperModule::addUnmappedCopy(int outerId, const char* name, ModuleRecord* inner,
                                               int innerParameterId) {
  const t_parameter_entry* entry = entry_of(inner, innerParameterId);
  return entry ? own(entry->parameter->cloneAs(outerId, name), entry->flags) : nullptr;
}

// The labels are copied into strings, and a null array gives an empty list. The mapping is
// one-way, so inner reports do not move the choice.
Parameter* SynthWrapperModule::addEnumProxy(int outerId, const char* text, ModuleRecord* inner,
                                            int innerParameterId, const char* const* labels) {
  std::vector<std::string> names;
  for (; labels && *labels; ++labels) names.emplace_back(*labels);
  auto* parameter = new EnumParameter();
  parameter->init(outerId, 0, text, names);
  own(parameter, 0);
  addMapping(parameter, inner, innerParameterId, true);
  return parameter;
}

Parameter* SynthWrapperModule::addDriverProxy(int outerId, const char* name, ModuleRecord* inner,
                                              int innerParameterId, int driverKind, float minimum,
                                              float maximum, int unit, int flags, bool oneWay) {
  // Checked before anything is made, so a refused kind leaves no parameter behind.
  if (driverKind < 0 || driverKind >= static_cast<int>(std::size(kDriverMakers))) return nullptr;
  Parameter* parameter =
      own(kDriverMakers[driverKind](outerId, name, minimum, maximum, unit), flags);
  addMapping(parameter, inner, innerParameterId, oneWay);
  return parameter;
}

void SynthWrapperModule::setMappingData(int outerId, void* data) {
  const auto found = byOuter_.find(outerId);
  if (found != byOuter_.end()) found->second->data = data;
}

void SynthWrapperModule::setInnerParameterMidi(float value, ModuleRecord* inner,
                                               int innerParameterId) {
  if (inner && innerSynth) innerSynth->setParameterMidi(inner->module_id, innerParameterId, value);
}

void SynthWrapperModule::setParameterLoadClass(int parameterId, bool on) {
  set_flags(hostRecord, parameterId, kParameterPresetClass, on);
}

// Hidden stands for all three proxy flags together. Turning it off clears all three, including one
// the parameter was added with.
void SynthWrapperModule::setParameterHidden(int parameterId, bool on) {
  set_flags(hostRecord, parameterId, kProxyFlags, on);
}

// The wrapper takes over the owned parameter's slot, so release deletes one object for the pair. A
// parameter owned elsewhere stays with its owner and just the wrapper joins the list.
Parameter* SynthWrapperModule::invertParameter(Parameter* parameter) {
  if (!parameter) return nullptr;
  const auto owned = std::find(owned_.begin(), owned_.end(), parameter);
  auto* wrapper = new OctalInverterParameter(parameter, owned != owned_.end());
  // An owned proxy is now owned through its wrapper.
  if (owned != owned_.end()) *owned = wrapper;
  else owned_.push_back(wrapper);
  addParameter(wrapper, 0);
  return wrapper;
}

const SynthWrapperModule::Mapping* SynthWrapperModule::mappingOf(int outerId) const {
  const auto found = byOuter_.find(outerId);
  return found == byOuter_.end() ? nullptr : found->second;
}
