// module_reference: writes the module type reference (--write FILE), or checks that FILE holds
// what the code makes (--check FILE: exit status 1 and the first differing line when not).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "catalogue/categories.h"
#include "catalogue/reference.h"
#include "modular/type_repository.h"
#include "script/runtime/script_input_bounds.h"
#include "script/synth/lua_synth_interface.h"
#include "script/synth/module_costs.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: module_reference --write FILE | --check FILE\n");
  return 2;
}

// The first line (from 1) where the texts differ.
int first_difference(const std::string& a, const std::string& b) {
  std::istringstream left(a), right(b);
  std::string x, y;
  for (int line = 1;; ++line) {
    const bool more = static_cast<bool>(std::getline(left, x));
    const bool moreToo = static_cast<bool>(std::getline(right, y));
    if (!more && !moreToo) return 0;
    if (more != moreToo || x != y) return line;
  }
}

// What the graph build charges each type, after the types: a maker sums it to see how far an
// instrument lies under the graph's bound.
std::string cost_section() {
  std::ostringstream out;
  out << "\n## Module costs\n\nWhat `g.add` charges a graph for a module of a type, and "
         "`g.addPoly` for each of its voices: nanoseconds of work per frame, as "
         "`benchmarks/module_costs` measures them at the type's costliest creation and setting, "
         "the larger of what the catalogue sweep's drive and noise at every input cost, since a "
         "script may wire noise or audio to any input (at least "
      << kModuleCostFloor
      << "; a type this table lacks is charged the table's highest). A type whose creation text "
         "counts its modes, voices or inputs costs between its least and its most as far along "
         "as the count lies in its range, and between two rates of the table a frame costs what "
         "lies between. A graph's sum times the frames of a second may come to "
      << kGraphCostBound.most << " " << kGraphCostBound.unit << ": " << graph_frame_cost_bound(44100)
      << " ns a frame at 44100 Hz, " << graph_frame_cost_bound(96000) << " at 96000 Hz, "
      << graph_frame_cost_bound(192000)
      << " at 192000 Hz.\n\n| type | least at 44.1 kHz | most at 44.1 kHz | at 96 kHz | at 192 kHz "
         "|\n|---|---|---|---|---|\n";
  for (const ModuleCost& cost : module_costs())
    out << "| `" << cost.key << "` | " << cost.least << " | " << cost.nanoseconds << " | "
        << cost.higher[0] << " | " << cost.higher[1] << " |\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  CTypeRepository repository;
  // What a graph script can add: the catalogue and the synth builder's own types.
  register_all_module_types(repository);
  register_lua_synth_custom_types(repository);
  const std::string made = module_reference(repository) + cost_section();
  if (std::strcmp(argv[1], "--write") == 0) {
    std::ofstream file(argv[2], std::ios::binary);
    file << made;
    return file ? 0 : 1;
  }
  if (std::strcmp(argv[1], "--check") != 0) return usage();
  std::ifstream file(argv[2], std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  if (stored == made) return 0;
  std::fprintf(stderr,
               "%s differs from the catalogue's reference from line %d on: run `make reference` "
               "and look the change over\n",
               argv[2], first_difference(stored, made));
  return 1;
}
