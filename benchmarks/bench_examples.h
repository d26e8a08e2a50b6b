// The example instruments as the benchmarks that play them through the plug-in start them: an
// instance in process with a folder of examples/ as its support folder (KESTREL_EXAMPLES names
// examples/, a compile definition of each such benchmark), before a host that runs in real time.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <string>

#include "plugin/generic_vst_plugin.h"
#include "tests/support/tree_paths.h"

namespace bench {

inline const char* const kExamples[] = {"support", "plucked", "bowed", "blown", "strummed", "horn"};

inline intptr_t example_host(t_vst_effect*, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
  switch (opcode) {
    case kHostVersion: return kVstVersion;
    case kHostGetProductString:
      std::strcpy(static_cast<char*>(ptr), "Benchmark Host");
      return 1;
    case kHostGetCurrentProcessLevel: return kVstProcessLevelRealtime;
    default: return 0;
  }
}

// The example's instance, resumed at the rate; suspended and deleted with its owner.
class ExampleInstance {
public:
  ExampleInstance(const char* folder, float rate) {
    const std::string support = std::string(KESTREL_EXAMPLES) + "/" + folder;
    setenv("KESTREL_SUPPORT", support.c_str(), 1);
    plugin_ = new GenericVSTPlugin(example_host);
    plugin_->setSampleRate(rate);
    plugin_->resume();
  }
  ~ExampleInstance() {
    plugin_->suspend();
    delete plugin_;
  }
  ExampleInstance(const ExampleInstance&) = delete;
  ExampleInstance& operator=(const ExampleInstance&) = delete;

  // Its scripts started: the example is there.
  bool ready() const { return plugin_->parameterCount() > 0; }
  GenericVSTPlugin* operator->() const { return plugin_; }

private:
  GenericVSTPlugin* plugin_;
};

}  // namespace bench
