// The creation text the synth writes for a catalogue type: the rate, the block size, every type
// constant's default after the first two, and the instance name.
#pragma once

#include <string>

class ZUBModuleTypeUse;

std::string default_creation_text(const ZUBModuleTypeUse& type, const char* name);
