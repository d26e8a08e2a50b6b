// The record of the modules that run a whole waveguide network (tube, tube4, reverb and the
// inner resonator): the network, its output scale, the per-frame signals, the damping message
// and state line they share, and the creation-text reading of their geometry.
#pragma once

#include <string>
#include <vector>

#include "modular/module_factory.h"
#include "modular/module_record.h"
#include "modular/parameter.h"
#include "modules/wave_guide/network.h"

// Message ids of the network modules.
constexpr int kNetworkSamplingRateId = 0;
constexpr int kNetworkDecayId = 1;

struct t_network_module : ModuleRecord {
  t_resonator network;
  float output_scale = 1.0f;
  std::vector<const float*> input_cursors;
  std::vector<float*> output_cursors;
  std::vector<float> frame_inputs, frame_outputs;
};

inline t_network_module* network_module_of(ModuleRecord* record) {
  return static_cast<t_network_module*>(record);
}

// A record with the shared callbacks and the network's sampling rate and buffer size set; null
// when memory is short.
t_network_module* create_network_module(const CreationHead& head, int inputs, int outputs,
                                        const char* type_key);
// Sizes the cursors and frame signals to the network's inputs and outputs, once it is built.
void network_module_ready(t_network_module* module);

// The MIDI value nearest to x, held to 0..127 (0 for NaN): what a getter answers, so that an
// editor sending the answer back sets what was there.
inline int midi_nearest(double x) {
  if (!(x > 0.0)) return 0;
  return x >= kMidiMaximum ? kMidiMaximum : static_cast<int>(x + 0.5);
}

// The damping of a "decay" MIDI value, and the MIDI value that sets a damping, to the nearest step.
float network_damping_of_midi(float value);
int midi_of_network_damping(float damping);

// One creation argument: its range, as the catalogue gives it.
struct GeometryRange {
  float low, high;
};

// Reads "%f %d" then one float per range, then, when ending is given, an int, then the name;
// false without a supported rate, a name, or with a value outside its range.
bool parse_network_creation(const char* text, CreationHead& head, const GeometryRange* ranges,
                            float* values, int count, int* ending);
