// The guitar string module records: the acoustic string ("guitar_string"), its script-graph
// variant (key "guitar_string_tx3", saved as "guitar_string") and the electric string
// ("electric_guitar_string"), all on the plucked-string model of string_model.h.
#pragma once

struct ModuleRecord;

ModuleRecord* create_guitar_string(const char* text);
ModuleRecord* create_guitar_string_tx3(const char* text);
ModuleRecord* create_electric_guitar_string(const char* text);

// Parameter ids of the three strings (the electric one lacks the body and dry/wet ids and adds
// the speed and palm-mute depths).
enum GuitarStringParameterId {
  kStringGammaOffsetId = 1,
  kStringInharmonicityOffsetId = 2,
  kStringModeCouplingOffsetId = 3,
  kStringVelocityModOffsetId = 4,
  kStringDelta0S1Id = 5,
  kStringGammaS1Id = 6,
  kStringInharmonicityS1Id = 7,
  kStringDelta0S2Id = 8,
  kStringGammaS2Id = 9,
  kStringInharmonicityS2Id = 10,
  kStringBalanceS1S2Id = 18,
  kStringDryWetBalanceId = 19,
  kStringSwitchingTimeId = 22,
  kStringMutingTimeId = 23,
  kStringZMuteId = 30,
  kStringPlectrumStiffnessOffsetId = 34,
  kStringPlectrumSoftHardOffsetId = 36,
  kStringPlectrumPositionOffsetId = 37,
  kStringPlectrumTypeId = 39,
  kStringPlectrumProtrusionId = 40,
  kStringPlectrumStiffnessId = 41,
  kStringPlectrumSpeedId = 42,
  kStringPlectrumDampingId = 43,
  kStringPlectrumDampingModId = 44,
  kStringPlectrumStiffnessModId = 45,
  kStringPlectrumPositionId = 46,
  kStringPlectrumSoftHardId = 47,
  kStringPlectrumSpeedModId = 48,
  kStringModeCouplingId = 50,
  kStringNutFrequencyOffsetId = 55,
  kStringNutAmplitudeId = 56,
  kStringNutFrequencyId = 57,
  kStringHamAmplitudeOffsetId = 64,
  kStringHamAmplitudeId = 66,
  kStringHamFrequencyId = 67,
  kStringHamAmplitudeModId = 68,
  kStringPmFrequencyOffsetId = 70,
  kStringPmAmplitudeId = 71,
  kStringPmFrequencyId = 72,
  kStringPmFrequencyModId = 73,
  kStringCommitAllId = 90,
  kStringCommitModDepthsId = 91,
  kStringCommitPlectrumId = 92,
  kStringCommitLoopId = 93,
  kStringCommitHammerId = 94,
  kStringCommitNutId = 95,
  kStringCommitPalmMuteId = 96,
  kStringBodyAttenuationId = 100,
  kStringBodyQId = 101,
  kStringBodySizeId = 102,
  kStringSemitoneOffsetId = 110,
  kStringFirstBodyId = 8080,  // the four hidden body peak values, to 8083
};
