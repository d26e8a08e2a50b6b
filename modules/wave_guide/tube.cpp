// `tube` and `tube4`: cylinders in series between a source on a free end and a termination,
// closed (reflecting) or open (radiating); the output is the wave the termination sends back.
#include "modules/wave_guide/tube.h"

#include <exception>
#include <string>

#include "dsp/loop_gain.h"
#include "modular/module_tree.h"
#include "modules/wave_guide/network_module.h"

namespace {

constexpr int kTubeSegments = 4;
// tube4's four junction-coupled segments come out three times louder.
constexpr float kTube4OutputScale = 3.0f;

const GeometryRange kTubeRanges[] = {{0.0001f, 1.0f}, {0.01f, 1000.0f}};
const GeometryRange kTube4Ranges[] = {{0.001f, 1.0f}, {0.1f, 1000.0f},  {0.001f, 1.0f},
                                      {0.01f, 1000.0f}, {0.001f, 1.0f}, {0.01f, 1000.0f},
                                      {0.001f, 1.0f}, {0.01f, 1000.0f}};

std::string segment_name(int i) { return "init" + std::to_string(i); }

int ending_type(int creation_value) { return creation_value != 0 ? kRadiating : kReflecting; }

// Cylinders (radius, length pairs) from the left, each junction a two-port; the source on the
// first, the termination and the pick-up on the last.
ModuleRecord* build_tubes(const CreationHead& head, const char* type_key, const float* geometry,
                          int segments, int ending, float output_scale) {
  t_network_module* m = create_network_module(head, 1, 1, type_key);
  if (!m) return nullptr;
  try {
    t_resonator& network = m->network;
    network_reserve(network, segments, segments - 1, 1, 1, 1);
    for (int i = 0; i < segments; ++i)
      add_cylinder(network, segment_name(i + 1), geometry[2 * i], geometry[2 * i + 1]);
    for (int j = 1; j < segments; ++j) {
      const std::string left = segment_name(j), right = segment_name(j + 1);
      add_node(network, {{left.c_str(), kElementLeft}, {right.c_str(), kElementRight}}, 1, 1);
    }
    const std::string last = segment_name(segments);
    add_ending(network, last, kRightEnd, ending_type(ending));
    add_input(network, segment_name(1), kLeftEnd, 0);
    add_output(network, last, kRightEnd, false);
    network_module_ready(m);
  } catch (const std::exception&) {
    module_free(m);
    return nullptr;
  }
  m->output_scale = output_scale;
  // Both ends reflect the input's lowest frequencies back in phase: near a whole gain a pass, a
  // held input charges the tube tens of times over and it rings on for tens of seconds.
  m->network.most_damping = kHighestLoopGain;
  return m;
}

}  // namespace

ModuleRecord* create_tube(const char* creation_text) {
  CreationHead head;
  float geometry[2];
  int ending = 0;
  if (!parse_network_creation(creation_text, head, kTubeRanges, geometry, 2, &ending))
    return nullptr;
  return build_tubes(head, "tube", geometry, 1, ending, 1.0f);
}

ModuleRecord* create_tube4(const char* creation_text) {
  CreationHead head;
  float geometry[2 * kTubeSegments];
  int ending = 0;
  if (!parse_network_creation(creation_text, head, kTube4Ranges, geometry, 2 * kTubeSegments,
                              &ending))
    return nullptr;
  return build_tubes(head, "tube4", geometry, kTubeSegments, ending, kTube4OutputScale);
}
