// The common head of a one-in, one-out effect's block: its buffers, the block bounded to the
// engine's largest, and the exact copy while it is switched off.
#pragma once

#include <algorithm>

#include "modular/class_bridge/standard_module.h"
#include "modular/module_record.h"

struct EffectBlock {
  const float* in = nullptr;
  float* out = nullptr;
  int frames = 0;
};

// False when there is nothing to run: no buffers, no frames, or off (the input copied through).
inline bool effect_block(const StandardModule& module, bool on, int frames, EffectBlock& block) {
  block = {module.inputBuffer(1), module.outputBuffer(1), std::min(frames, kMaxBlockFrames)};
  if (!block.in || !block.out || block.frames <= 0) return false;
  if (on) return true;
  std::copy(block.in, block.in + block.frames, block.out);
  return false;
}
