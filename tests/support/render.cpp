// Block-wise offline rendering.
#include "tests/support/render.h"

#include <algorithm>

void render_blocks(int frames, int blockSize, const std::function<void(int, int)>& process) {
  // 2500 frames in blocks of 1024 give (0, 1024), (1024, 1024) and (2048, 452).
  for (int offset = 0; offset < frames; offset += blockSize)
    process(offset, std::min(blockSize, frames - offset));
}
