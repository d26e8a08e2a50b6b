// `vn_vco`: the oscillator of the vn_ family: a sine with an optional sub-octave, band-limited
// sawtooth and pulse (with a sub-octave or hard-synchronised to a master), and noise, tuned in
// octaves, semitones and fine steps, with a decaying pitch envelope started by a gate.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s": sampling rate, block size (unused), name.
ModuleRecord* create_vn_vco(const char* creation_text);

enum VnVcoWave { kVnSine = 0, kVnSaw = 1, kVnPulse = 2, kVnNoise = 3, kVnSyncPulse = 4 };

// Parameter ids; the last four are set and answered as physical values.
enum VnVcoId {
  kVnVcoOctaveId = 1,
  kVnVcoSemitonesId = 2,
  kVnVcoFineId = 3,
  kVnVcoWaveId = 4,
  kVnVcoMod1Id = 5,
  kVnVcoMod2Id = 6,
  kVnVcoPulseWidthId = 7,
  kVnVcoPulseModId = 8,
  kVnVcoPitchId = 9,
  kVnVcoEnvAmountId = 10,
  kVnVcoEnvTimeId = 11,
  kVnVcoSubId = 12,
  kVnVcoSyncId = 13,
  kVnVcoMod2InvId = 14,
  kVnVcoPulseModInvId = 15,
  kVnVcoEnvInvId = 16,
  kVnVcoSubOnlyId = 17,
  kVnVcoRatioId = 18,
  kVnVcoMod1PhysicalId = 19,
  kVnVcoMod2PhysicalId = 20,
  kVnVcoPulseModPhysicalId = 21,
  kVnVcoEnvPhysicalId = 22
};
