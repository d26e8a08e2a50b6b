// The strumming family's rows in the class creator table.
#pragma once

#include "modular/class_bridge/class_creators.h"

ClassCreatorRows strumming_class_creator_rows();
