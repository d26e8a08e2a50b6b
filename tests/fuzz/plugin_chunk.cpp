// Host chunks of any size and content into the plug-in object playing the example instrument:
// none crashes it; a chunk it refuses answers 0 and leaves the saved state as it was, and a chunk
// it takes saves and loads again to the same bytes.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/debug_sink.h"
#include "plugin/generic_vst_plugin.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/support/tree_paths.h"

namespace {

GenericVSTPlugin* plugin = nullptr;

intptr_t fuzz_host(t_vst_effect*, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
  if (opcode == kHostVersion) return kVstVersion;
  if (opcode == kHostGetProductString && ptr) {
    std::strcpy(static_cast<char*>(ptr), "Fuzz Host");
    return 1;
  }
  return 0;
}

// A refused chunk says why on the standard error: at every input that would drown the run's own
// output.
void quiet_debug_output(const char*, void*) {}

std::string saved_state() {
  void* data = nullptr;
  const int32_t size = plugin->getChunk(&data, false);
  return size > 0 ? std::string(static_cast<const char*>(data), size) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_debug_sink(quiet_debug_output, nullptr);
  setenv("KESTREL_SUPPORT", KESTREL_EXAMPLE_SUPPORT, 1);
  plugin = new GenericVSTPlugin(fuzz_host);
  fuzz_check(plugin->parameterCount() == 3, "the example instrument did not load");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string before = saved_state();
  const int32_t length = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
  const int32_t answer = plugin->setChunk(data, length, false);
  fuzz_check(answer == 0 || answer == length, "setChunk answered neither 0 nor the size");
  const std::string after = saved_state();
  if (answer == 0) {
    fuzz_check(after == before, "a refused chunk changed the state", before + "\n--\n" + after);
    return 0;
  }
  fuzz_check(plugin->setChunk(after.data(), static_cast<int32_t>(after.size()), false) ==
                 static_cast<int32_t>(after.size()),
             "the plug-in refused its own state");
  fuzz_check(saved_state() == after, "the state did not load back the same", after);
  return 0;
}
