// The pickup records: the magnetic pickup ("pick_up"), a coil whose flux falls with the square
// of the distance to a vibrating element, in two models of its voltage; and the guitar pickup
// ("guitar_pickup"), neck and bridge coils reading a string's two travelling waves.
#pragma once

struct ModuleRecord;

ModuleRecord* create_pick_up(const char* text);
ModuleRecord* create_guitar_pickup(const char* text);
