// The rows of the class-based guitar effects for the class creator table.
#pragma once

#include "modular/class_bridge/class_creators.h"

ClassCreatorRows guitar_effect_class_creator_rows();
