// `reverb`: three coupled cylinders. The junction joins the right end of the first to the left
// ends of the others; the input drives the junction and the output is its pressure, sign turned.
#include "modules/wave_guide/reverb.h"

#include <exception>

#include "modular/module_tree.h"
#include "modules/wave_guide/network_module.h"

namespace tube_reverb {
namespace {

constexpr int kTubes = 3;
const GeometryRange kRanges[] = {{0.001f, 1.0f}, {0.01f, 1000.0f}, {0.001f, 1.0f},
                                 {0.01f, 1000.0f}, {0.001f, 1.0f}, {0.01f, 1000.0f}};
// The pick-up reads the junction's pressure with its sign turned.
constexpr float kOutputScale = -1.0f;

void build_reverb_network(t_resonator& network, const float* geometry) {
  network_reserve(network, kTubes, 1, kTubes, 1, 1);
  add_cylinder(network, "init1", geometry[0], geometry[1]);
  add_cylinder(network, "init2", geometry[2], geometry[3]);
  add_cylinder(network, "init3", geometry[4], geometry[5]);
  add_node(network, {{"init1", kElementLeft}, {"init2", kElementRight}, {"init3", kElementRight}},
           1, 2);
  add_ending(network, "init1", kLeftEnd, kRadiating);
  add_ending(network, "init2", kRightEnd, kRadiating);
  add_ending(network, "init3", kRightEnd, kRadiating);
  // Mode 1 on the node: the junction becomes the driven N-port.
  add_input(network, "init1", kRightEnd, 1);
  add_output(network, "init1", kRightEnd, true);
}

ModuleRecord* create_reverb(const char* creation_text) {
  CreationHead head;
  float geometry[2 * kTubes];
  if (!parse_network_creation(creation_text, head, kRanges, geometry, 2 * kTubes, nullptr))
    return nullptr;
  t_network_module* m = create_network_module(head, 1, 1, "reverb");
  if (!m) return nullptr;
  try {
    build_reverb_network(m->network, geometry);
    network_module_ready(m);
  } catch (const std::exception&) {
    module_free(m);
    return nullptr;
  }
  m->output_scale = kOutputScale;
  return m;
}

}  // namespace
}  // namespace tube_reverb

ModuleRecord* create_reverb(const char* creation_text) {
  return tube_reverb::create_reverb(creation_text);
}
