// The modal bodies' per-mode arrays and the four loops that run them every sample. The loops
// have a baseline build and an AVX2 build with the same arithmetic, chosen once at start-up.
#pragma once

#include <array>

#include "modules/modal/mode_sets.h"

namespace dual {

// Per-mode arrays are padded to whole groups of four so the mode loops have no remainder.
constexpr int kLanes = (kMaxModes + 3) / 4 * 4;

// Structure of arrays: each coefficient is its own aligned run of doubles, four modes to a step.
struct ModeBank {
  alignas(64) std::array<double, kLanes> gain, gainRatio, a1, a1s, l1, a2, b1, b1s, l2, b2, d,
      drive, w1, w2;
};

// Each loop covers the first `lanes` modes (a multiple of four) and sums into four partial sums,
// one per mode of a step, added as (s0 + s1) + (s2 + s3).

// Sa of resonator a for force w, taken off by q; the states advance.
double run_a(ModeBank& b, int lanes, double w, double q, double modA);
// The states of a advance as in run_a, for the topology that never hears Sa.
void advance_a(ModeBank& b, int lanes, double w, double q, double modA);
void run_b(ModeBank& b, int lanes, double d);
// Carries a's ringing modes over from the pitch modulation fromModA to toModA, heard as loud:
// moved at audio rate with its states kept, the modulated section pumps them up, and a mode
// swept from near 0 Hz up with its amplitude kept would speak all at once.
void retune_a(ModeBank& b, int lanes, double fromModA, double toModA);
// The feedback coefficient A1 that a's mode k runs with under the pitch modulation modA.
double running_a1(const ModeBank& b, int k, double modA);
// What a returns into the coupling: its modes' output with the pitch modulation on B1.
double coupling_a(const ModeBank& b, int lanes, double modA);
double return_b(const ModeBank& b, int lanes);

// The coupled topology with two modal bodies: a's coupling value and b's return in one pass over
// both banks, then a's advance and b's run in another; every sum and state as the loops above.
struct CoupledSums {
  double couplingA, returnB;
};
CoupledSums coupled_sums(const ModeBank& a, int lanesA, const ModeBank& b, int lanesB,
                         double modA);
void coupled_step(ModeBank& a, int lanesA, double w, double q, double modA, ModeBank& b,
                  int lanesB, double d);

// Whether the loops run their AVX2 build; tests and benchmarks may hold them to the baseline
// (only while no voice is processing).
bool mode_bank_runs_avx2();
void mode_bank_use_portable(bool portable);

}  // namespace dual
