// The entry names a host tries in a VST 2 plug-in library.
#include "platform/vst2/plugin_library.h"

vst_plugin_entry library_plugin_entry(t_library* library) {
  for (const char* name : {"VSTPluginMain", "main"})
    if (void* symbol = library_symbol(library, name))
      return reinterpret_cast<vst_plugin_entry>(symbol);
  return nullptr;
}
