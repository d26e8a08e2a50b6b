// The creators of the utility and modulation class modules (gains, mixers, routing, meter,
// filter, LFOs, envelopes, proxy, hub, noise and pitch sources) and their table rows.
#pragma once

#include "modular/class_bridge/class_creators.h"
#include "modular/module_record.h"

ModuleRecord* create_micro_delay(const char* creation_text);
ModuleRecord* create_mv_stereo_lfo(const char* creation_text);

ClassCreatorRows utility_class_creator_rows();
