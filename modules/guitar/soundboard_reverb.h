// The soundboard reverb record ("soundboard"): four delay lines with a diffusing all-pass at
// their heads, high-pass and damping in their loops, summed to two outputs with a width control.
#pragma once

struct ModuleRecord;

ModuleRecord* create_soundboard(const char* text);

// Parameter ids.
enum SoundboardReverbId {
  kSoundboardReverbSizeId = 1,
  kSoundboardReverbDecayId = 2,
  kSoundboardReverbLowCutId = 3,
  kSoundboardReverbCutoffId = 4,
  kSoundboardReverbDiffusionId = 5,
  kSoundboardReverbMixId = 6,
  kSoundboardReverbOnOffId = 7,
  kSoundboardReverbPresetId = 8,
  kSoundboardReverbStereoId = 9,
};
