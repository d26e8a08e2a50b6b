// A creation text (from a script) into every creator the catalogue binds. Input: the type key on
// the first line, the creation text after it; an input whose first line names no creator goes
// whole to the creator its first byte picks. A record that is made has a name of the length its
// text allows, plays a block in a graph, and its state loads and saves again the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "modular/module_record.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_graph.h"

namespace {

const FuzzCreator& pick_creator(const std::string& input, std::string& text) {
  const std::vector<FuzzCreator>& creators = fuzz_creators();
  const size_t line_end = input.find('\n');
  if (line_end != std::string::npos) {
    const std::string key = input.substr(0, line_end);
    for (const FuzzCreator& creator : creators) {
      if (creator.key != key) continue;
      text = input.substr(line_end + 1);
      return creator;
    }
  }
  text = input;
  return creators[input.empty() ? 0 : static_cast<uint8_t>(input[0]) % creators.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text;
  const FuzzCreator& creator =
      pick_creator(std::string(reinterpret_cast<const char*>(data), size), text);
  // The creator reads a C text: an embedded zero ends it, as it would for a script's string.
  ModuleRecord* record = creator.creator(text.c_str());
  if (!record) return 0;
  fuzz_check(record->input_count >= 0 && record->output_count >= 0, "port counts are not negative");
  // Class modules read a name of any length; the other texts cut it.
  fuzz_check(creator.style == CreationStyle::ClassModule || !record->name ||
                 std::strlen(record->name) <= kMaxCreationName,
             "an instance name is cut to the longest a creation text keeps",
             record->name ? record->name : "");
  FuzzGraph graph(record);
  // A graph may refuse a record it cannot bind; one it takes must play and keep its state.
  if (!graph.ready()) return 0;
  graph.run(64);
  graph.checkStateRoundTrip();
  return 0;
}
