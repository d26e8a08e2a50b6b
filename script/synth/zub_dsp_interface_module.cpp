// The engine-interface module: the engine's creation and parameters, its run per sub-block with
// the volume fade, and the two bypass modes while the volume rests at 0.
#include "script/synth/zub_dsp_interface_module.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dsp/constants.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/record_noise.h"
#include "modular/record_ports.h"
#include "modular/sync_ports.h"

namespace {

// Wraps a nested engine as a module of a graph. The first description that comes in through
// request makes the engine and publishes its parameters after the volume; from then on
// parameterChanged forwards values to it by index. Each process call either runs the engine and
// fades its output, or, with no engine or the volume settled at 0 or below, writes silence or the
// input instead. Two flags keep the idle path from repeating its clearing and its engine reset,
// and a run of the engine rearms both.
constexpr double kVolumeRampSeconds = 0.1;
constexpr int kEngineInputs = 16;
constexpr int kEngineOutputs = 2;
// Input 3 carries MIDI: the engine gets no audio channel for it.
constexpr int kMidiPort = 3;
constexpr int kFirstSignalInput = 4;
// Handed to the engine while no sync port is set: not running, position 0, tempo 120.
constexpr HostTimeInfo kStoppedClock{false, 0.0, 120.0};

void clear(float* buffer, int frames) {
  if (buffer) std::fill(buffer, buffer + frames, 0.0f);
}

void copy(const float* from, float* to, int frames) {
  if (!to) return;
  if (from) std::copy(from, from + frames, to);
  else clear(to, frames);
}

}  // namespace

void ZubDSPInterfaceModule::initialize(std::istream&) {
  volume_.id = 0;
  volume_.name = "Volume";
  volume_.minimum = -kOpenBound;
  volume_.maximum = kOpenBound;
  volume_.ramp = {};
  // The length counts samples, as applyVolume advances the ramp once per frame: 0.1 s at 44100 Hz
  // is 4410 steps.
  volume_.ramp.length = static_cast<int>(samplingRate * kVolumeRampSeconds);
  volume_.ramp.jumpTo(1.0f);
  addParameter(&volume_, 0);
  setInputCarriesEvents(kMidiPort);
  setOutputCarriesEvents(kMidiPort);
}

void ZubDSPInterfaceModule::release() {
  if (destroyer_ && engine_) destroyer_(engine_);
  // With the pointer cleared a second release does nothing, and process takes the bypass path.
  engine_ = nullptr;
}

void ZubDSPInterfaceModule::parameterChanged(int parameterId, int) {
  const std::size_t index = static_cast<std::size_t>(parameterId - 1);
  // Id 0 is the volume, which the engine is not told about. Id n sets engine parameter n - 1, so
  // id 3 sets index 2; for id 0 the index has wrapped to a huge value, but the first test returns
  // before it is used.
  if (parameterId <= 0 || !engine_ || index >= engineParameters_.size()) return;
  engine_->setParameter(index, engineParameters_[index].value);
}

void ZubDSPInterfaceModule::reset() {
  if (engine_) engine_->reset(static_cast<float>(samplingRate));
  StandardModule::reset();
}

bool ZubDSPInterfaceModule::handlesRequest(int code) {
  return code == kCapabilityHostSync || code == kCapabilityPointer ||
         code == kCapabilityModuleMode;
}

bool ZubDSPInterfaceModule::request(int code, va_list* args) {
  switch (code) {
    case kCapabilityPointer: {
      // Only the first is the description adding the module sends: a later one may be a
      // script's pointer to another record, which is no description.
      const auto* description = va_arg(*args, const SubSynthDescription*);
      if (description && !described_) {
        // Set before the engine is made, so a creator that answers null uses up the one attempt.
        described_ = true;
        createEngine(*description);
      }
      return true;
    }
    case kCapabilityModuleMode: {
      const char* mode = va_arg(*args, const char*);
      if (!mode) return false;
      if (std::strcmp(mode, "silent_bypass") == 0) silentBypass_ = true;
      else if (std::strcmp(mode, "passthrough_bypass") == 0) silentBypass_ = false;
      else return false;
      return true;
    }
    case kCapabilityHostSync:
      // Only the pointer is kept and runEngine reads through it in each block, so the port must
      // live as long as it is set here; null brings back the stopped clock.
      clockSource_ = va_arg(*args, CSyncInputPort*);
      return true;
    default:
      return false;
  }
}

void ZubDSPInterfaceModule::createEngine(const SubSynthDescription& description) {
  creator_ = description.creator;
  destroyer_ = description.destroyer;
  if (!creator_) return;
  engine_ = creator_(description.creationText, description.state, description.repository);
  if (!engine_) return;
  const uint64_t count = engine_->getParameterCount();
  // The vector gets its final size before addParameter is given the address of any element:
  // growing it afterwards could move the elements away from those addresses.
  engineParameters_.resize(count);
  for (uint64_t i = 0; i < count; ++i) {
    DirectParameter& parameter = engineParameters_[i];
    parameter.id = static_cast<int>(i) + 1;
    parameter.name = "Param" + std::to_string(i + 1);
    parameter.value = engine_->getParameter(i);
    parameter.minimum = -kOpenBound;
    parameter.maximum = kOpenBound;
    parameter.changed = true;
  }
  for (DirectParameter& parameter : engineParameters_) addParameter(&parameter, 0);
}

bool ZubDSPInterfaceModule::isActive() const {
  // A fade to 0 stays active until it lands, since the engine must still sound during it; a fade
  // up from 0 is active at once, because current already differs from target.
  return engine_ && (volumeRamps() || volume_.ramp.current > 0.0f);
}

void ZubDSPInterfaceModule::process(int frames) {
  if (isActive()) {
    runEngine(frames);
    silenceWritten_ = false;
    idleResetDone_ = false;
  } else {
    bypass(frames);
  }
}

void ZubDSPInterfaceModule::runEngine(int frames) {
  float* inputs[kEngineInputs] = {inputBuffer(1), inputBuffer(2), nullptr};
  // Ports count from 1 and the array from 0, so port 4 fills inputs[3], while inputs[2], the slot
  // of the MIDI port, stays null.
  for (int n = kFirstSignalInput; n <= kEngineInputs; ++n)
    inputs[n - 1] = isInputConnected(n) ? inputBuffer(n) : nullptr;
  float* outputs[kEngineOutputs] = {outputBuffer(1), outputBuffer(2)};
  // The engine needs both outputs. Without them it does not run and the volume ramp stands still
  // for this block; applyVolume relies on this test and writes to both untested.
  if (!outputs[0] || !outputs[1]) return;
  const HostTimeInfo time =
      clockSource_ ? HostTimeInfo{clockSource_->current.running, clockSource_->current.position,
                                  clockSource_->current.tempo}
                   : kStoppedClock;
  {
    const InnerGraphPlace place(hostRecord);
    engine_->process(inputEvents(kMidiPort), outputEvents(kMidiPort), inputs, outputs,
                     static_cast<uint64_t>(frames), kEngineInputs, kEngineOutputs, &time);
  }
  // Read after the run, so the values are those this block left. State float 3 is reported under
  // index 10003.
  const uint64_t stateFloats = engine_->getStateFloatCount();
  for (uint64_t j = 0; j < stateFloats; ++j)
    reportValue(kStateFloatIndex + static_cast<int>(j), engine_->getStateFloat(j));
  applyVolume(frames);
}

// A ramp that lands within the block holds its target for the rest of it: a fade to 0 must not
// end in a burst of the engine's full output.
void ZubDSPInterfaceModule::applyVolume(int frames) {
  if (!volumeRamps()) return;
  const float* in[kEngineOutputs] = {inputBuffer(1), inputBuffer(2)};
  float* out[kEngineOutputs] = {outputBuffer(1), outputBuffer(2)};
  for (int i = 0; i < frames; ++i) {
    const float g = volume_.ramp.current;
    for (int c = 0; c < kEngineOutputs; ++c) {
      // In passthrough mode the input fills what the volume takes from the engine: with g 0.25,
      // input 1.0 and engine output 0.4 the sample is 0.75 * 1.0 + 0.25 * 0.4 = 0.85.
      if (silentBypass_) out[c][i] = out[c][i] * g;
      else out[c][i] = (1.0f - g) * (in[c] ? in[c][i] : 0.0f) + g * out[c][i];
    }
    // Advanced outside the channel loop, so both sides of a frame get the same gain.
    volume_.ramp.advance();
  }
}

void ZubDSPInterfaceModule::bypass(int frames) {
  float* out1 = outputBuffer(1);
  float* out2 = outputBuffer(2);
  if (!silentBypass_) {
    copy(inputBuffer(1), out1, frames);
    copy(inputBuffer(2), out2, frames);
  } else if (!silenceWritten_) {
    // Silence is written just once when both outputs are the buffers module_output_buffer gives:
    // they are cleared to full block length, so later calls of any size can skip them. Otherwise
    // only this call's frames are cleared, and the next call clears again.
    const bool wholeBuffers = out1 && out1 == module_output_buffer(hostRecord, 1) &&
                              out2 && out2 == module_output_buffer(hostRecord, 2);
    const int length = wholeBuffers ? kMaxBlockFrames : frames;
    clear(out1, length);
    clear(out2, length);
    silenceWritten_ = wholeBuffers;
  }
  // The first idle block after a run resets the engine, so nothing of the old sound is waiting
  // when the volume rises again. The flag starts true, so an engine that has not run yet is not
  // reset here.
  if (engine_ && !idleResetDone_) {
    engine_->reset(static_cast<float>(samplingRate));
    idleResetDone_ = true;
  }
}

ModuleRecord* create_zub_dsp_interface_module(const char* creation_text) {
  return StandardModuleBridge<ZubDSPInterfaceModule>::create(creation_text);
}
