// Out of line, so that the includers need not name the fake plug-in's path.
#include "tests/standalone/fake_plugin_log.h"
#include "tests/support/tree_paths.h"

FakePluginLog::FakePluginLog() : library_(library_open(KESTREL_FAKE_PLUGIN, nullptr)) {
  read_ = reinterpret_cast<const char* (*)()>(library_symbol(library_, "fake_plugin_log"));
}
