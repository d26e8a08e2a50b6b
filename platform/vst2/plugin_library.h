// How a host binds a VST 2 plug-in library's entry once the library is loaded (platform/library.h).
#pragma once

#include "platform/library.h"
#include "platform/vst2/vst2_abi.h"

// "VSTPluginMain", else "main" (libraries of other makers may export the older name only);
// null when the library exports neither.
vst_plugin_entry library_plugin_entry(t_library* library);
