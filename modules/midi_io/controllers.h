// The controller and pedal modules: modulation wheel, breath controller, channel after touch
// and pitch wheel, each on a linear ramp toward the controller's value, and the damper's gate.
#pragma once

#include "modular/module_record.h"

// Creation text "%f %d %d %63s": rate, channel handling, MIDI channel, instance name. Null for a
// bad text.
ModuleRecord* create_mod_wheel(const char* creation_text);
ModuleRecord* create_breath_ctrl(const char* creation_text);
ModuleRecord* create_after_touch(const char* creation_text);
ModuleRecord* create_pitch_wheel(const char* creation_text);
ModuleRecord* create_damper(const char* creation_text);
