// Offline rendering for tests: runs a processing routine over a span of frames in blocks of
// the engine's size, the way the engine would call it.
#pragma once

#include <functional>

constexpr int kRenderBlock = 1024;

// process(offset, frames) is called for consecutive blocks of at most blockSize frames.
void render_blocks(int frames, int blockSize, const std::function<void(int, int)>& process);
