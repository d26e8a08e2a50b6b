// The VST 2.4 entry: a host too old to answer its version gets nothing.
#include "plugin/vst_plugin_main.h"

#include "plugin/generic_vst_plugin.h"

extern "C" t_vst_effect* VSTPluginMain(vst_host_callback host) {
  if (VstPluginBase::askHostVersion(host) == 0) return nullptr;
  return (new GenericVSTPlugin(host))->effect();
}
