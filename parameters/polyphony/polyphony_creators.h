// The creator rows of the class modules of the parameters library, for the creator table.
#pragma once

#include "modular/classes/class_creators.h"

ClassCreatorRows polyphony_class_creators();
