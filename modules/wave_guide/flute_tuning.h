// The flute's tuning at any rate: its bore and tone holes were voiced at 44.1 kHz on lines cut
// to whole samples there. Elsewhere each section keeps the time it took there (cut to whole
// samples of the rate, the ends of the sections rounded as a run so their errors do not add
// up), and for each note a chain of fractional all-passes on the wave back at the mouth gives the
// note's loop of mouth and bore the phase it had at the voicing rate.
#pragma once

#include <array>

#include "modules/wave_guide/flute_bore.h"
#include "modules/wave_guide/flute_common.h"
#include "modules/wave_guide/network.h"

constexpr int kFluteLowestNote = 60;
constexpr int kFluteHighestNote = 91;
constexpr int kFluteFingeredNotes = kFluteHighestNote - kFluteLowestNote + 1;

struct FluteBoreGeometry {
  float section_lengths[kBoreSections];
  float section_radius;
  float hole_radii[kBoreHoles];
  float hole_length;
  // Per fingered note, whether hole g (from 0) is closed.
  std::array<std::array<bool, kBoreHoles>, kFluteFingeredNotes> closed;
};

struct FluteBoreTuning {
  // Off at the voicing rate, and where a line would be shorter than a sample each way: the bore
  // is then cut as at any rate before, without all-passes.
  bool retuned = false;
  int section_cells[kBoreSections] = {};
  int hole_cells = 0;
  // Per fingered note, each all-pass's coefficient (each takes an equal share of the fraction).
  float eta[kFluteFingeredNotes] = {};
};

// The tuning of the bore at the flute's rate, from its mouth's voicing.
FluteBoreTuning tune_flute_bore(const t_flute& f, const FluteBoreGeometry& geometry);
