// The stiff mallets `zub_mallet` and `mv_mallet`: a force pulse at each rising trigger, an
// impulse through a two-pole low-pass at the mallet's stiffness, roughened by high-passed noise.
#pragma once

#include "modular/module_record.h"

// Creation text "%f %d %63s": sampling rate, block size (unused), instance name; null when the
// rate or block size is missing or the record cannot be allocated.
ModuleRecord* create_zub_mallet(const char* creation_text);
ModuleRecord* create_mv_mallet(const char* creation_text);

// Parameter ids: the eleven parameters in their saved order, then a strike at the next sample.
enum MalletParameterId {
  kMalletStrengthId = 1, kMalletStrengthModId, kMalletStiffnessId, kMalletForceTypeId,
  kMalletStiffnessEmphasisId, kMalletStiffnessModId, kMalletNoiseAmountId,
  kMalletNoiseFrequencyId, kMalletNoiseTypeId, kMalletNoiseEmphasisId, kMalletNoiseAmountModId,
  kMalletStrikeRequestId
};
