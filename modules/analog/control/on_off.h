// `on_off`, `on_off2`, `on_off3`, `on_off4`: one to four channels, each switched on or off by
// a fade of 4000 samples, passing its input bit for bit (or silence) once settled; each channel
// has a lamp id reporting its switch.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s": sampling rate, block size (unused), name.
ModuleRecord* create_on_off(const char* creation_text);
ModuleRecord* create_on_off2(const char* creation_text);
ModuleRecord* create_on_off3(const char* creation_text);
ModuleRecord* create_on_off4(const char* creation_text);

// Channel c (1..4) is switched by id c; its lamp is the type's first lamp id plus c - 1.
constexpr int on_off_switch_id(int channel) { return channel; }
constexpr int kOnOffFirstLamp = 2;
constexpr int kOnOff2FirstLamp = 3;
constexpr int kOnOff3FirstLamp = 5;
constexpr int kOnOff4FirstLamp = 5;

