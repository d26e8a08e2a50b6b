// The stand-alone program's process entry: the application around its own plug-in, whose
// instances get their editor as they do in the plug-in library.
#include "editor/plugin_editor.h"
#include "plugin/vst_plugin_main.h"
#include "standalone/standalone_app.h"

int main(int argc, char* argv[]) {
  install_plugin_editor();
  return standalone_main(argc, argv, VSTPluginMain);
}
