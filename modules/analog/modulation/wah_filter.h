// The wah filter both wahs sweep: a resonant second-order section of seven designs whose
// coefficients glide over 30 frames after each update, updated every 401 frames from a
// modulation value, with its cutoff and resonance stepping toward their settings at each update.
#pragma once

#include "dsp/ramp.h"
#include "dsp/ramped_filter.h"

struct t_wah_filter {
  RampedFilterCoefficients coefficients;
  int countdown;
  SmoothRamp cutoff;
  SmoothRamp resonance;
  RampedSectionHistory history;
  int type;
};

// What an update needs beside the modulation value: the sweep depth, the design, whether types
// 0 and 6 and type 5 keep their frequency within 430 .. 2200 Hz, and the factor on the cutoff.
struct WahSweep {
  float depth;
  int type;
  bool limit0;
  bool limit5;
  float cutoff_factor;
};

void wah_filter_init(t_wah_filter& f, float cutoff, float resonance, int type);
void wah_filter_reset(t_wah_filter& f, int type);
// The next frame runs an update (a new design was chosen).
inline void wah_filter_update_soon(t_wah_filter& f) { f.countdown = 0; }
// Counts a frame down; true when this frame runs an update.
inline bool wah_filter_due(t_wah_filter& f) { return --f.countdown < 0; }
void wah_filter_update(t_wah_filter& f, float m, const WahSweep& sweep, float rate);
inline float wah_filter_frame(t_wah_filter& f, float x) {
  return f.history.run(f.coefficients, x + 1e-22f);
}
