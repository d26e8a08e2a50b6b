// Host calls into any engine: blocks of `call` frames, each with the events that fall in it,
// the stereo output kept.
#pragma once

#include <vector>

#include "script/synth/zub_dsp_interface.h"
#include "tests/support/midi_input.h"

struct PlayedTracks {
  std::vector<float> left, right;
};

PlayedTracks play_engine(ZubDSPInterface& engine, const std::vector<MidiInput>& events,
                         int frames, int call = 256, const HostTimeInfo* time = nullptr);
