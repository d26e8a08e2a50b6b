// The monophonic keyboards `keyboard` (gate and pitch) and `vkeyboard` (and velocity): up to four
// held keys, the highest sounding, a new gate gap whenever the sounding note changes, and the
// pitch wheel on a 500-frame ramp.
#pragma once

#include "modular/module_record.h"
#include "modules/midi_io/keyboard_parameters.h"

// Creation text "%f %d %f %d %63s": rate, channel handling, pitch-wheel range, MIDI channel,
// instance name. Null for a bad text.
ModuleRecord* create_keyboard(const char* creation_text);
ModuleRecord* create_vkeyboard(const char* creation_text);

// Sets the time of the block's first frame (frames since the engine call began); not read back.
constexpr int kMonoKeyboardFrameTimeId = 1;
