// The pickup records: the magnetic pickup ("pick_up"), a coil whose flux falls with the square
// of the distance to a vibrating element, in two models of its voltage.
#pragma once

struct ModuleRecord;

ModuleRecord* create_pick_up(const char* text);
