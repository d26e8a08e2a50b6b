// State text from a host chunk or a preset file into the graph of real records: whatever the
// text holds, the graph plays a block, and its own saved state then loads and saves again the same.
// The same text also goes through the extra-state frame reader. The graph holds the types the
// text names, so a type is fuzzed only from a seed that names it: the seeds stripe_NN.txt are the
// saved texts of the sixteen stripes of types (save them again when types are added).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_graph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  FuzzGraph graph(fuzz_types_named_in(text));
  fuzz_check(graph.ready(), "the graph of real records is built");
  graph.load(text);
  std::istringstream extra(text);
  graph.loadModuleExtra(graph.top()->module_id, extra, 0);
  graph.run(64);
  graph.checkStateRoundTrip();
  return 0;
}
