// `adsr` and `adar`: gate-driven envelopes whose segments approach their aims exponentially or
// run as straight lines, the curve chosen by message 5 (or the "linear" state line); `vadsr` and
// `vadar` add modulation inputs latched at each attack.
#pragma once

#include "modular/module_record.h"

// "%f %d %f %f %f %f %63s": sampling rate, block size (unused), attack, decay (s), sustain level,
// release (s), name; fields left out take 0.1 s, 0.1 s, 1.0 and 0.1 s.
ModuleRecord* create_adsr(const char* creation_text);
// "%f %d %f %f %63s": sampling rate, block size, attack, release (s), name; AD mode at creation.
ModuleRecord* create_adar(const char* creation_text);

// `vadsr` and `vadar`: the same with modulation inputs (2..5 and 2..3) that scale the times, and
// the vadsr's peak and sustain, by 2^((x - 0.5) depth), latched when an attack starts.
ModuleRecord* create_vadsr(const char* creation_text);
ModuleRecord* create_vadar(const char* creation_text);

// Ids 6..9 are the modulation depths of the vadsr and vadar.
enum EnvelopeId { kEnvelopeAttackId = 1, kEnvelopeDecayId = 2, kEnvelopeSustainId = 3,
                  kEnvelopeReleaseId = 4, kEnvelopeCurveId = 5, kEnvelopeAttackModId = 6,
                  kEnvelopeDecayModId = 7, kEnvelopeSustainModId = 8, kEnvelopeReleaseModId = 9,
                  kEnvelopeModeId = 20 };

// Envelope states (the observer's lamps are 10 above them).
enum EnvelopeState {
  kEnvelopeAttack = 1,
  kEnvelopeDecay = 2,
  kEnvelopeHold = 3,  // the adsr's sustain, the adar's hold at the peak
  kEnvelopeRelease = 4,
  kEnvelopeIdle = 5,  // adar only: released with the gate low
};
constexpr int envelope_lamp_id(int state) { return state + 10; }

