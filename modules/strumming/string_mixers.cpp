/*
 * Sums string inputs into one output: each block is added up in the mix buffer under ramped
 * volumes, then multiplied by a decibel gain on its way out. If request() has handed over a time
 * saver counter whose member count fits, process() skips sleeping strings and lets watch() measure
 * the awake ones after mixing them. Without one, all inputs are mixed. The stereo mixer adds a
 * second input pair to the first under one ramped gain, and the string mapper just marks its ports
 * as carrying events.
 */
#include "modules/strumming/string_mixers.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <istream>
#include <string>

#include "modular/module_record.h"
#include "modular/time_saver.h"

namespace {

// The two weights add up to 1, so a steady input settles at its own value: from level 0, an input
// of 1 gives 0.05, then 0.0975.
constexpr float kLevelShare = 0.05f;
constexpr float kLevelKeep = 0.95f;
constexpr float kLargestSideGain = 1.0e6f;

float decibel_gain(float db) { return std::pow(10.0f, 0.05f * db); }

// Marks the group awake and counts it, capped at the member count, then renews the owner's hold.
// An owner that was asleep is marked active too, and the wake call carries on from its counter.
void activate(TimeSaverChain& group) {
  group.active = true;
  TimeSaverCounter* parent = group.counter;
  if (!parent) return;
  if (parent->awake_count < parent->member_count) ++parent->awake_count;
  TimeSaverChain* owner = parent->parent;
  if (!owner) return;
  owner->hold_count = owner->hold_reload;
  if (owner->active) return;
  owner->active = true;
  TimeSaverChain::wake(owner->counter);
}

void deactivate(TimeSaverChain& group) {
  group.active = false;
  if (group.counter && group.counter->awake_count > 0) --group.counter->awake_count;
}

}  // namespace

template <int Inputs>
void StringMixerOf<Inputs>::initialize(std::istream&) {
  const int ramp = static_cast<int>(samplingRate / 1000);
  for (int k = 0; k < kVolumes; ++k) {
    const std::string name = "String" + std::to_string(k + 1) + "Volume";
    volume[k].init(kFirstVolumeId + k, 0.0f, 4.0f, 1.0f, ramp, name.c_str(),
                   parameter_unit::GainDecibelOrOff);
    addParameter(&volume[k], 0);
  }
  outputVolume.init(kOutputVolumeId, -20.0f, 20.0f, 0.0f, ramp, "OutputVolume",
                    parameter_unit::Midi);
  addParameter(&outputVolume, 0);
}

template <int Inputs>
void StringMixerOf<Inputs>::reset() {
  for (auto& v : volume) v.getSmoothedValue(0)->jump();
  outputVolume.getSmoothedValue(0)->jump();
}

template <int Inputs>
bool StringMixerOf<Inputs>::request(int code, va_list* args) {
  if (code != kCapabilityPolyCpuTimeSaver) return false;
  voiceGroups = va_arg(*args, TimeSaverCounter*);
  return true;
}

// One volume over one or two inputs (0: none), advanced per frame.
template <int Inputs>
void StringMixerOf<Inputs>::mixInputs(int first, int second, int volumeIndex, int frames) {
  // A missing buffer counts as silence, yet the ramp still advances. Inputs that share a volume
  // must come in one call, or their ramp would advance twice per frame.
  const float* a = first ? inputBuffer(first) : nullptr;
  const float* b = second ? inputBuffer(second) : nullptr;
  SmoothRamp& v = *volume[volumeIndex].getSmoothedValue(0);
  for (int i = 0; i < frames; ++i) {
    mix[i] += v.current * ((a ? a[i] : 0.0f) + (b ? b[i] : 0.0f));
    v.advance();
  }
}

// Stops at the first loud frame: the string sounds, its group stays (or comes) awake.
template <int Inputs>
void StringMixerOf<Inputs>::watch(TimeSaverChain& group, const float* in, int frames) {
  // While the keep_awake counter has awake members, the group is neither measured nor put to
  // sleep.
  if (group.keep_awake && group.keep_awake->awake_count != 0) return;
  for (int i = 0; i < frames; ++i) {
    group.level = kLevelShare * (in ? in[i] : 0.0f) + kLevelKeep * group.level;
    if (std::fabs(group.level) >= group.threshold) {
      if (!group.active) activate(group);
      group.hold_count = group.hold_reload;
      return;
    }
    // The hold counts quiet frames across blocks: with a reload of 3, three frames use it up and
    // the fourth puts the group to sleep.
    if (group.hold_count > 0) --group.hold_count;
    else if (group.active) deactivate(group);
  }
}

template <int Inputs>
void StringMixerOf<Inputs>::applyOutputGain(int frames) {
  SmoothRamp& out = *outputVolume.getSmoothedValue(0);
  float g = decibel_gain(out.current);
  float* y = outputBuffer(1);
  for (int i = 0; i < frames; ++i) {
    if (y) y[i] = mix[i] * g;
    if (out.current != out.target) {
      out.advance();
      g = decibel_gain(out.current);
    }
  }
}

template <int Inputs>
void StringMixerOf<Inputs>::process(int frames) {
  frames = std::clamp(frames, 0, static_cast<int>(mix.size()));
  std::fill(mix.begin(), mix.begin() + frames, 0.0f);
  // The groups are indexed by input, so a counter of another size falls back to plain mixing.
  const bool watched = voiceGroups && voiceGroups->groups && voiceGroups->member_count == Inputs;
  if (!watched) {
    for (int k = 1; k <= kVolumes; ++k)
      mixInputs(k, Inputs > kVolumes && k == kVolumes ? k + 1 : 0, k - 1, frames);
    applyOutputGain(frames);
    return;
  }
  if (voiceGroups->awake_count == 0) {
    reset();
    if (float* y = outputBuffer(1)) std::fill(y, y + frames, 0.0f);
    return;
  }
  for (int k = 1; k <= kVolumes; ++k) {
    TimeSaverChain& group = voiceGroups->groups[k - 1];
    // The seven-input variant's sixth and seventh inputs share the sixth volume.
    const bool pair = Inputs > kVolumes && k == kVolumes;
    TimeSaverChain* partner = pair ? &voiceGroups->groups[kVolumes] : nullptr;
    // watch() runs only for strings awake at this point, so one that is asleep must be woken from
    // outside this mixer.
    const bool awake = group.active, partnerAwake = partner && partner->active;
    if (!awake && !partnerAwake) {
      volume[k - 1].getSmoothedValue(0)->jump();
      continue;
    }
    mixInputs(awake ? k : 0, partnerAwake ? k + 1 : 0, k - 1, frames);
    if (awake) watch(group, inputBuffer(k), frames);
    if (partnerAwake) watch(*partner, inputBuffer(k + 1), frames);
  }
  applyOutputGain(frames);
}

// The member definitions live in this source file, so both sizes are instantiated here for the
// classes derived from them.
template class StringMixerOf<6>;
template class StringMixerOf<7>;

// The maximum is an optional field: a text without it (the default) goes straight on to the
// name, which is read again from where the number was looked for.
void DrevikStereoSideChainMixer::initialize(std::istream& creationText) {
  const std::streampos start = creationText.tellg();
  float maximum = 1.0f;
  if (!(creationText >> maximum)) {
    // A failed read sets the value to 0 and leaves the stream in error; seekg() does nothing until
    // clear() has run.
    creationText.clear();
    creationText.seekg(start);
    maximum = 1.0f;
  }
  if (!std::isfinite(maximum) || maximum <= 0.0f) maximum = 1.0f;
  maximum = std::min(maximum, kLargestSideGain);
  sideChainGain.init(kGainId, 0.0f, maximum, 0.0f, static_cast<int>(samplingRate / 1000),
                     "SideChainGain", parameter_unit::GainDecibelOrOff);
  addParameter(&sideChainGain, 0);
}

void DrevikStereoSideChainMixer::process(int frames) {
  SmoothRamp& g = *sideChainGain.getSmoothedValue(0);
  const float* in[4] = {inputBuffer(1), inputBuffer(2), inputBuffer(3), inputBuffer(4)};
  float* left = outputBuffer(1);
  float* right = outputBuffer(2);
  const auto at = [](const float* x, int i) { return x ? x[i] : 0.0f; };
  for (int i = 0; i < frames; ++i) {
    if (left) left[i] = at(in[0], i) + g.current * at(in[2], i);
    if (right) right[i] = at(in[1], i) + g.current * at(in[3], i);
    g.advance();
  }
}

void DrevikStringMapperModule::initialize(std::istream&) { setAllPortsCarryEvents(); }
