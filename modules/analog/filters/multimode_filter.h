// `vn_multimode_filter`, the voice filter: low-pass, band-pass, notch and high-pass at 12 or
// 24 dB per octave and two vowel filters, cutoff and resonance moved by keyboard, LFO and
// envelope inputs, a drive stage, and a slave mode that follows a master filter's cutoff.
#pragma once

#include <array>

#include "modular/module_record.h"

// "%f %d %63s": rate, block size (unused), name.
ModuleRecord* create_vn_multimode_filter(const char* creation_text);

enum MultimodeId {
  kMultimodeCutoffId = 2,
  kMultimodeResonanceId = 3,
  kMultimodeKbdCutoffId = 4,
  kMultimodeKbdCutoffInvId = 5,
  kMultimodeLfoCutoffId = 6,
  kMultimodeLfoCutoffInvId = 7,
  kMultimodeEnvCutoffId = 8,
  kMultimodeEnvCutoffInvId = 9,
  kMultimodeKbdQId = 10,
  kMultimodeKbdQInvId = 11,
  kMultimodeLfoQId = 12,
  kMultimodeLfoQInvId = 13,
  kMultimodeEnvQId = 14,
  kMultimodeEnvQInvId = 15,
  kMultimodeTypeId = 16,
  kMultimodeRespId = 17,
  kMultimodeDriveId = 18,
  kMultimodeSlaveModeId = 19,
};

enum MultimodeType {
  kMultimodeLowpass = 0,
  kMultimodeBandpass = 1,
  kMultimodeNotch = 2,
  kMultimodeHighpass = 3,
  kMultimodeVowel = 4,
  kMultimodeEmphasisedVowel = 5,
};

// The drive stage's curve for a drive setting 1..6 (others leave x as it is).
float multimode_driven(int drive, float x);

// Rows of F1, G1, F2, G2, F3, G3: formant frequencies in Hz and their amplitudes.
using VowelRow = std::array<float, 6>;
const std::array<VowelRow, 128>& vowel_table();
