// `vn_vadsr`: an ADSR envelope on parameter objects with a level and attack-time modulation input
// latched at each note, legato gate bridging, a 1 ms fade before a retrigger, free run, four loop
// modes, a fading sustain, both curves, an on/off switch and the can-stop-voice answer.
#pragma once

#include "modular/module_record.h"

// "%f %d %f %f %f %f %d %63s": sampling rate, block size (unused), attack, decay (s), sustain,
// release (s), pass-through (above 0: an off module passes its gate input), name. Fields left
// out take 0.1 s, 0.1 s, 1.0, 0.1 s and no pass-through.
ModuleRecord* create_vn_vadsr(const char* creation_text);

enum VnVadsrId {
  kVnVadsrAttackId = 1,
  kVnVadsrDecayId = 2,
  kVnVadsrSustainId = 3,
  kVnVadsrReleaseId = 4,
  kVnVadsrLinExpId = 5,
  kVnVadsrSustainTimeId = 6,
  kVnVadsrAmpModId = 7,
  kVnVadsrAttackModId = 8,
  kVnVadsrLegatoId = 15,
  kVnVadsrFreeRunId = 16,
  kVnVadsrLoopId = 17
};

// The envelope's states.
enum VnEnvelopeState {
  kVnIdle = 0,
  kVnAttack = 1,
  kVnDecay = 2,
  kVnSustain = 3,
  kVnRelease = 4,
  kVnFade = 5,  // the 1 ms fade to 0 before a retrigger
  kVnFreeAttack = 6,
  kVnFreeDecay = 7,
  kVnReleaseGateHigh = 8,
  kVnReattack = 9,
};
