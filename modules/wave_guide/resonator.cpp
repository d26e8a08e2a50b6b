// The inner `resonator`: its default network (one radiating cylinder per input or output, the
// source on the left end, the pressure picked up at the right) and an empty note table.
#include "modules/wave_guide/resonator.h"

#include <algorithm>
#include <exception>
#include <string>

#include "modular/module_tree.h"
#include "modules/wave_guide/network_module.h"

namespace {

constexpr float kDefaultRadius = 0.02f;
constexpr float kDefaultLength = 0.3f;
constexpr float kDefaultDamping = 0.8f;
// More ports than any owner asks for is a creation-text fault.
constexpr int kMostPorts = 64;

std::string element_name(int i) { return "init" + std::to_string(i); }

void build_default_network(t_resonator& network, int inputs, int outputs) {
  const int elements = std::max(inputs, outputs);
  network_reserve(network, elements, 0, elements, inputs, outputs);
  for (int i = 1; i <= elements; ++i) add_cylinder(network, element_name(i), kDefaultRadius, kDefaultLength);
  create_note_table(network);
  for (int i = 1; i <= elements; ++i) add_ending(network, element_name(i), kRightEnd, kRadiating);
  for (int i = 1; i <= inputs; ++i) add_input(network, element_name(i), kLeftEnd, 0);
  for (int k = 1; k <= outputs; ++k) add_output(network, element_name(k), kRightEnd, true);
  network.damping = kDefaultDamping;
}

}  // namespace

ModuleRecord* create_resonator(const char* creation_text) {
  std::istringstream in = creation_text_stream(creation_text);
  CreationHead head;
  int inputs = 0, outputs = 0;
  std::string word;
  if (!(in >> head.rate >> head.blockSize >> inputs >> outputs)) return nullptr;
  in >> word;
  if (!creation_rate_supported(head.rate) || !creation_name_of(word, head.name)) return nullptr;
  if (inputs < 0 || outputs < 0 || inputs > kMostPorts || outputs > kMostPorts) return nullptr;
  t_network_module* m = create_network_module(head, inputs, outputs, "resonator");
  if (!m) return nullptr;
  try {
    build_default_network(m->network, inputs, outputs);
    network_module_ready(m);
  } catch (const std::exception&) {
    module_free(m);
    return nullptr;
  }
  return m;
}
