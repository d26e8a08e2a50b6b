// The stand-alone program's process entry: the application around its own plug-in.
#include "plugin/vst_plugin_main.h"
#include "standalone/standalone_app.h"

int main(int argc, char* argv[]) { return standalone_main(argc, argv, VSTPluginMain); }
