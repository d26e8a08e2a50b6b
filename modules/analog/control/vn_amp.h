// `vn_amp`: an amplifier and constant-power panner whose amplitude and pan position come from a
// level, pitch, envelope and LFO inputs at a control rate; `vn_amp_qm2` is the same record with a
// 1 ms control period.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s": sampling rate, block size (unused), name. Both store the key "vn_amp".
ModuleRecord* create_vn_amp(const char* creation_text);
ModuleRecord* create_vn_amp_qm2(const char* creation_text);

// Each modulation amount is followed by its invert switch.
enum VnAmpId {
  kVnAmpLevelId = 1,
  kVnAmpModKbdId = 2,
  kVnAmpModKbdInvId = 3,
  kVnAmpModEnvId = 4,
  kVnAmpModEnvInvId = 5,
  kVnAmpModLfoId = 6,
  kVnAmpModLfoInvId = 7,
  kVnAmpPanId = 8,
  kVnAmpPanModKbdId = 9,
  kVnAmpPanModKbdInvId = 10,
  kVnAmpPanModEnvId = 11,
  kVnAmpPanModEnvInvId = 12,
  kVnAmpPanModLfoId = 13,
  kVnAmpPanModLfoInvId = 14,
};

