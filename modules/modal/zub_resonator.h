// `zub_resonator`: the instrument's own two-body resonator as a module record: ten inputs
// (damper gate, force, pitches, pitch modulation, velocities), two equal audio outputs.
#pragma once

#include "modular/module_record.h"

// Creation text "%f %d %63s": sampling rate, block size (unused), instance name; null when the
// head is missing or the record cannot be allocated.
ModuleRecord* create_zub_resonator(const char* creation_text);

// Parameter ids of resonator a; resonator b's are the same plus kResonatorBIdOffset.
enum ZubResonatorParameterId {
  kResonatorFrequencyId = 1,
  kResonatorFrequencyModId = 3,
  kResonatorImpedanceId = 10,
  kResonatorImpFreqId = 11,
  kResonatorImpModId = 12,
  kResonatorDecayId = 20,
  kResonatorDecay0ModId = 21,
  kResonatorToneId = 22,
  kResonatorDecay0DampedId = 23,
  kResonatorExciXId = 34,
  kResonatorRatioId = 36,
  kResonatorExciModVId = 37,
  kResonatorExciModKId = 38,
  kResonatorExciErrorId = 40,
  kResonatorQualityId = 45,
  kResonatorTypeAId = 60,
  kResonatorManualF1Id = 81,
  kResonatorManualF2Id = 82,
  kResonatorManualF3Id = 83,
  kResonatorManualF4Id = 84,
};
constexpr int kResonatorBIdOffset = 200;
constexpr int kResonatorTypeBId = kResonatorTypeAId + kResonatorBIdOffset;
constexpr int kResonatorTopologyId = 300;

// Selector ids: a message of 1 to the first id of a group plus k chooses its choice k.
constexpr int kResonatorTopologySelectorId = 310;  // alone, b alone, parallel, coupled
constexpr int kResonatorTopologyChoices = 4;
constexpr int kResonatorTypeASelectorId = 50;  // the object types of resonator a
constexpr int kResonatorTypeBSelectorId = kResonatorTypeASelectorId + kResonatorBIdOffset;
constexpr int kResonatorObjectTypes = 9;
