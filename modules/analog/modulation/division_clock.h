// The rate rules of the effects whose LFO runs on a TempoSyncRate: free at a speed in cycles per
// minute, or locked to a sync clock with one cycle per tempo division.
#pragma once

#include "modular/tempo.h"

// A new speed: the free-running rate follows it (a locked clock keeps its measured rate).
inline void division_clock_speed(TempoSyncRate& clock, float speed) {
  if (speed != clock.tempo) clock.setTempo(speed);
}

// Division i (1 .. 24) locks the clock, the table counting quarter beats against its 240 pulses
// per beat; 0 (or beyond the table) frees it again at the speed.
inline void division_clock_index(TempoSyncRate& clock, int i, float speed) {
  if (i > 0 && i < kTempoDivisions) {
    clock.cycleLength = 0.25f * tempo_division_beats()[i];
    clock.setExternalSync(true);
  } else if (clock.external) {
    clock.setExternalSync(false);
    clock.setTempo(speed);
  }
}
