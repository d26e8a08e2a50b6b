// The plug-in library's second name for its entry: hosts that predate VSTPluginMain look up
// "main". Only this library defines it; the stand-alone program has its own main. Loading the
// library gives every instance its editor.
#include "plugin/vst_plugin_main.h"

#include "editor/plugin_editor.h"

namespace {

const bool kEditorInstalled = (install_plugin_editor(), true);

}  // namespace

extern "C" t_vst_effect* kestrel_vst_main(vst_host_callback host) __asm__("main");

extern "C" __attribute__((visibility("default"))) t_vst_effect* kestrel_vst_main(
    vst_host_callback host) {
  return VSTPluginMain(host);
}
