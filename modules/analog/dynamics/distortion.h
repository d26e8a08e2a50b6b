// `distortion` and `corvello_distortion`: a three-section voicing equaliser, an eight-fold
// oversampled waveshaper with a curve per type, a tone tilt, an output level and a click-free
// on/off crossfade. The second key keeps drive, tone and level when the type changes.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s": rate, block size (unused), name.
ModuleRecord* create_distortion(const char* creation_text);
ModuleRecord* create_corvello_distortion(const char* creation_text);

enum DistortionId {
  kDistortionDriveId = 1,
  kDistortionToneId = 2,
  kDistortionLevelId = 3,
  kDistortionTypeId = 4,
  kDistortionBankId = 6,
};
// The panel's clip lamp, which the module leaves dark.
constexpr int kDistortionClipLampIndex = 5;


// The waveshaping curve of a type (0..6), at the eight-fold rate.
float distortion_curve(int type, float a);
