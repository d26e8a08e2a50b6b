// The callbacks every whole-network module shares: the block process, the "decay" message, the
// damping state line, and the reading of the creation geometry.
#include "modules/wave_guide/network_module.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "dsp/denormal_guard.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "platform/numbers.h"

namespace {

constexpr double kMidiToAngle = 0.024736950028266088;  // pi / 127
constexpr double kAngleToMidi = 40.42535554534142;     // 127 / pi
// Keeps the damping below 1 at the top of the scale.
constexpr double kDampingSpan = 0.4999;
// A loaded damping beyond 1 would make every round trip grow.
constexpr float kLargestDamping = 1.0f;
constexpr double kDampingTolerance = 1e-5;

// Relies on network_module_ready having sized the cursors and frame arrays to the finished
// network, since network_step indexes them by the network's own counts.
void process_network(ModuleRecord* record, int frames) {
  t_network_module* m = network_module_of(record);
  t_resonator& network = m->network;
  const std::size_t inputs = m->input_cursors.size();
  const std::size_t outputs = m->output_cursors.size();
  // Buffer pointers are fetched anew for each block. Ports count from 1, cursors from 0.
  for (std::size_t i = 0; i < inputs; ++i)
    m->input_cursors[i] = module_input_buffer(record, static_cast<int>(i) + 1);
  for (std::size_t k = 0; k < outputs; ++k)
    m->output_cursors[k] = module_output_buffer(record, static_cast<int>(k) + 1);
  // Stays in scope until the function returns, so the whole frame loop runs under it.
  DenormalGuard guard;
  for (int f = 0; f < frames; ++f) {
    // All inputs of a frame are copied before any of its outputs is written, so an output buffer
    // that is also an input buffer doesn't spoil the frame.
    for (std::size_t i = 0; i < inputs; ++i) m->frame_inputs[i] = m->input_cursors[i][f];
    network_step(network, m->frame_inputs.data(), m->frame_outputs.data());
    for (std::size_t k = 0; k < outputs; ++k)
      m->output_cursors[k][f] = m->output_scale * m->frame_outputs[k];
  }
}

// Only the decay id returns 0 with a real value; other ids get a message holding 0 and return 1.
// The answer is rounded to a MIDI step, so a loaded damping between two steps is reported as the
// nearer one.
int get_parameter_network(ModuleRecord* record, int id, t_parameter_message* message) {
  const float d = network_module_of(record)->network.damping;
  message_fill_midi_int(record, id, id == kNetworkDecayId ? midi_of_network_damping(d) : 0, message);
  return id == kNetworkDecayId ? 0 : 1;
}

int set_parameter_network(ModuleRecord* record, t_parameter_message* message) {
  t_resonator& network = network_module_of(record)->network;
  float v = 0;
  // A message without a number, or with NaN or infinity, changes nothing. The return value is 0
  // either way.
  if (!message_number(message, v) || !std::isfinite(v)) return 0;
  if (message->parameter_id == kNetworkSamplingRateId) {
    // Only the field changes: the lines keep the lengths of the creation rate.
    if (creation_rate_supported(v)) network.sampling_rate = v;
  } else if (message->parameter_id == kNetworkDecayId) {
    // Limited to the MIDI range first, because the cosine curve would turn back down past 127. The
    // next frame processed uses the new damping.
    network.damping = network_damping_of_midi(midi_limited(v));
  }
  return 0;
}

int save_state_network(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  // Saves the damping itself, not its MIDI step, so a value between steps isn't rounded to one.
  state_write_line(stream, indentation, "damping_coef",
                   number_text(network_module_of(record)->network.damping));
  return 0;
}

// A value within 1e-5 of the current one, relatively, is ignored: 0.500001 leaves 0.5 alone.
// Otherwise it is clamped, so 1.7 becomes 1 and -0.2 becomes 0. When both are zero the ratio is
// NaN, the test fails and the damping stays 0.
void load_damping(t_resonator& network, const std::string& text) {
  float v = 0;
  if (!number_parse_finite(text.c_str(), v)) return;
  // A zero divisor gives an infinite ratio: a difference.
  if (std::fabs(network.damping / v - 1.0f) > kDampingTolerance)
    network.damping = std::clamp(v, 0.0f, kLargestDamping);
}

int load_state_network(ModuleRecord* record, std::istream& stream) {
  t_resonator& network = network_module_of(record)->network;
  const int result = state_read_pairs(stream, [&](const std::string& name, const std::string& v) {
    // Other names in the state are ignored.
    if (name == "damping_coef") load_damping(network, v);
  });
  // A failed read skips the report, and nothing here undoes a damping that was already taken over.
  if (result != 0) return -1;
  module_report_read_back(record, kNetworkDecayId);
  return 0;
}

}  // namespace

float network_damping_of_midi(float value) {
  // Rises from 0 at value 0 to sqrt(2 * 0.4999), about 0.9999, at 127, where the angle is pi.
  // Halfway, at 63.5, it gives about 0.707.
  return static_cast<float>(std::sqrt((1.0 - std::cos(value * kMidiToAngle)) * kDampingSpan));
}

// Inverts network_damping_of_midi by solving for the cosine. A damping of 1 gives 1 - 1 / 0.4999,
// about -1.0004, which is clamped to -1 and answers 127; unclamped, acos would return NaN and
// midi_nearest would answer 0.
int midi_of_network_damping(float damping) {
  const double d = damping;
  // A loaded damping beyond the top of the scale lies outside the cosine's range.
  const double c = std::clamp(1.0 - d * d / kDampingSpan, -1.0, 1.0);
  return midi_nearest(std::acos(c) * kAngleToMidi);
}

t_network_module* create_network_module(const CreationHead& head, int inputs, int outputs,
                                        const char* type_key) {
  t_network_module* m = create_module_record<t_network_module>(inputs, outputs);
  if (!m) return nullptr;
  m->tick = tick_nothing;
  m->process = process_network;
  m->get_parameter = get_parameter_network;
  m->set_parameter = set_parameter_network;
  m->save_state = save_state_network;
  m->load_state = load_state_network;
  module_set_names(m, type_key, head.name);
  // Set before the caller adds any parts, because the builders derive line lengths and filters
  // from this rate.
  m->network.sampling_rate = head.rate;
  m->network.buffer_size = head.blockSize;
  return m;
}

// Call it after the last input and output is added; parts added later would have no slot in these
// arrays.
void network_module_ready(t_network_module* m) {
  const std::size_t inputs = m->network.inputs.size();
  const std::size_t outputs = m->network.outputs.size();
  m->input_cursors.assign(inputs, nullptr);
  m->output_cursors.assign(outputs, nullptr);
  m->frame_inputs.assign(inputs, 0.0f);
  m->frame_outputs.assign(outputs, 0.0f);
}

bool parse_network_creation(const char* text, CreationHead& head, const GeometryRange* ranges,
                            float* values, int count, int* ending) {
  std::istringstream in = creation_text_stream(text);
  if (!(in >> head.rate >> head.blockSize) || !creation_rate_supported(head.rate)) return false;
  for (int i = 0; i < count; ++i) {
    // The finite test is needed besides the range test, since NaN compares false with both limits
    // and would pass. The limits themselves are allowed. On failure, values read so far stay in
    // the caller's array.
    if (!(in >> values[i]) || !std::isfinite(values[i])) return false;
    if (values[i] < ranges[i].low || values[i] > ranges[i].high) return false;
  }
  // With a null ending no integer is read, and the next word is taken as the name. The integer's
  // range isn't checked here.
  if (ending && !(in >> *ending)) return false;
  std::string word;
  in >> word;
  return creation_name_of(word, head.name);
}
