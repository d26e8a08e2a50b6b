// The electric piano voice `electric_piano`: hammer, felt damper, the tine-piano resonator bank
// and a magnetic pickup with two models. Inputs: gate, pitch (octaves), velocity (-1..1), damper,
// additional force; output: the pickup signal. Its 26 settings are direct parameters (ids below),
// set, read, saved and loaded through the record's parameter list.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s": rate, block size, name; null without a supported rate and a name.
ModuleRecord* create_electric_piano(const char* creation_text);

enum PianoParameterId {
  kPianoReleaseTimeId = 1, kPianoToneDampingId, kPianoToneAmpId, kPianoTineDampingId,
  kPianoTineAmpModId, kPianoTineAmpId, kPianoTineBalanceId, kPianoNoisePitchId,
  kPianoNoiseDampingId, kPianoNoiseDampFreqId, kPianoNoiseAmpId, kPianoSymmetryId, kPianoDistanceId,
  kPianoAmpInId, kPianoAmpOutId, kPianoAmpOutKbdId, kPianoPickupModelId, kPianoStiffnessKeyId,
  kPianoStiffnessVelId, kPianoForceId, kPianoForceKeyId, kPianoForceVelId, kPianoStiffnessId,
  kPianoDamperStrengthId, kPianoDamperBalanceId, kPianoDamperStiffnessId
};
