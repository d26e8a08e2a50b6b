// The creation text the synth writes for a catalogue type: its opening (the rate and the block
// size, or the block size alone), every own constant's default, and the instance name.
#pragma once

#include <string>

class ZUBModuleTypeUse;

std::string default_creation_text(const ZUBModuleTypeUse& type, const char* name, int rate = 44100);
