// Elements, endings, inputs and outputs of the waveguide network: builders, lookups, release and
// per-sample operations.
#include "modules/wave_guide/network.h"

#include <algorithm>

#include <cmath>
#include <new>
#include <stdexcept>

#include "dsp/constants.h"

namespace {

// The parts point at each other, so an array must never move once its first part is built.
template <class T>
T& append(std::vector<T>& parts) {
  // A vector that grows reallocates, which would leave the pointers held by nodes, endings and
  // inputs dangling, so a full array throws instead. An array that was never reserved has capacity
  // zero, and its first append throws too.
  if (parts.size() == parts.capacity()) throw std::length_error("network part");
  // The new part is value-initialised: its pointers are null, its numbers zero and its operation
  // unset until the builder fills them in.
  return parts.emplace_back();
}

// The unique_ptr takes the list before the test, so from here on the line is freed with its
// element.
t_line make_line(int count) {
  t_line line(create_chained_list_float(count));
  if (!line) throw std::bad_alloc();
  return line;
}

struct EndTaps {
  t_chained_list_float* line;
  t_cell_float* read;
  t_cell_float* write;
};

// The read and write taps of an element's end, and the radius there.
EndTaps end_taps(t_resonator_element& element, int side) {
  // Dereferences the element's main line, which a chimney doesn't have; element_named turns such
  // elements away before this runs.
  t_chained_list_float* line = element.line.get();
  if (side == kLeftEnd) return {line, line->left_read, line->left_write};
  return {line, line->right_read, line->right_write};
}

// An ending, input or output holds the read and write taps of its element's end.
template <class Part>
void take_end_taps(Part& part, t_resonator_element& element, int side) {
  // The part gets its own copies of the tap pointers and owns none of the cells. The element must
  // outlive it.
  const EndTaps taps = end_taps(element, side);
  part.line = taps.line;
  part.read = taps.read;
  part.write = taps.write;
}

template <class Part>
void step_end_taps(Part* part) {
  // Moving the taps stands in for shifting the samples along the line. It comes after the current
  // cells have been read and written, otherwise the operation would work on the next sample's
  // cells.
  cell_step_back(part->read);
  cell_step_back(part->write);
}

float end_radius(const t_resonator_element& element, int side) {
  return side == kLeftEnd ? element.left_radius : element.right_radius;
}

// Only creators name parts, and only parts they built: a miss is their fault.
t_resonator_element& element_named(const std::string& name, t_resonator& network) {
  t_resonator_element* element = find_resonator_element(name, network);
  if (!element || !element->line) throw std::invalid_argument(name);
  return *element;
}

// A new ending, input or output of the array on the named element's end.
template <class Part>
Part& add_end_part(std::vector<Part>& parts, t_resonator& network, const std::string& name,
                   int side, t_resonator_element*& element) {
  // The lookup comes before the append, so an unknown name throws without leaving a half-built
  // part in the array. The element is handed back because callers still need its radius or its
  // node.
  element = &element_named(name, network);
  Part& part = append(parts);
  part.name = name;
  part.side = side;
  take_end_taps(part, *element, side);
  return part;
}

}  // namespace

// Call it before the first builder: raising a capacity once parts exist would move them and break
// the pointers between them.
void network_reserve(t_resonator& network, int elements, int nodes, int endings, int inputs,
                     int outputs) {
  network.elements.reserve(elements);
  network.nodes.reserve(nodes);
  network.endings.reserve(endings);
  network.inputs.reserve(inputs);
  network.outputs.reserve(outputs);
}

int cylinder_cell_count(float length, float rate) {
  // The length divided by the distance sound travels in one sample gives the delay, cut down to
  // whole samples. A pipe of 3.7 samples gives 2 * 3 + 2 = 8 cells, and one shorter than a sample
  // gives 2. The result is even for any length.
  return 2 * static_cast<int>(length / (kSpeedOfSound / rate)) + 2;
}

namespace {

t_resonator_element& new_element(t_resonator& network, const std::string& name, int kind,
                                 float radius, float length) {
  // The operation stays null here, and network_step skips the element unless the caller sets one.
  t_resonator_element& e = append(network.elements);
  e.name = name;
  e.kind = kind;
  e.left_radius = e.right_radius = radius;
  e.length = length;
  return e;
}

}  // namespace

// Takes the cell count from the network's sampling rate, which must therefore be set before any
// element is built.
t_resonator_element& add_cylinder(t_resonator& network, const std::string& name, float radius,
                                  float length) {
  return add_cylinder(network, name, radius, length,
                      cylinder_cell_count(length, network.sampling_rate));
}

t_resonator_element& add_cylinder(t_resonator& network, const std::string& name, float radius,
                                  float length, int cells) {
  t_resonator_element& e = new_element(network, name, kCylinder, radius, length);
  e.operation = element_damp;
  // This can throw after the element has joined the array. It then remains there without a line,
  // and element_named refuses it.
  e.line = make_line(cells);
  // Area over rho c: a radius of 0.01 gives about 3.14e-4 * 0.0024257 = 7.62e-7. Both ends match
  // because the pipe has one radius.
  e.left_admittance = e.right_admittance = circle_area(radius) * kAdmittanceFactor;
  // The element's own tap copies, which element_damp steps apart from those of the parts at its
  // ends.
  e.left_read = e.line->left_read;
  e.right_read = e.line->right_read;
  return e;
}

t_resonator_element& add_chimney(t_resonator& network, const std::string& name, float radius,
                                 float length) {
  // Only a chimney shorter than one sample of travel yields 2 cells; from one sample up the
  // formula already gives at least 4.
  int count = cylinder_cell_count(length, network.sampling_rate);
  // A tone hole needs its cell either side of the middle on both lines.
  if (count == 2) count = 4;
  return add_chimney(network, name, radius, length, count);
}

t_resonator_element& add_chimney(t_resonator& network, const std::string& name, float radius,
                                 float length, int cells) {
  // Driven by its junction: no operation of its own.
  t_resonator_element& e = new_element(network, name, kChimney, radius, length);
  // Only these two lines are made and the main line stays null, so an ending, input or output
  // can't be placed on a chimney.
  e.open_line = make_line(cells);
  e.closed_line = make_line(cells);
  return e;
}

t_ending& add_ending(t_resonator& network, const std::string& name, int side, int type) {
  t_resonator_element* element = nullptr;
  t_ending& ending = add_end_part(network.endings, network, name, side, element);
  ending.type = type;
  // The filter is worked out once, from the radius at this end and the current sampling rate; a
  // later change of rate leaves g and a as they are. Any type other than kRadiating reflects.
  if (type == kRadiating) {
    const t_radiation_filter filter = radiation_filter(end_radius(*element, side),
                                                       network.sampling_rate);
    ending.g = filter.gain;
    ending.a = filter.pole;
    ending.operation = ending_radiating;
  } else {
    ending.operation = ending_reflecting;
  }
  return ending;
}

t_resonator_output& add_output(t_resonator& network, const std::string& name, int side,
                               bool summing) {
  t_resonator_element* element = nullptr;
  t_resonator_output& output = add_end_part(network.outputs, network, name, side, element);
  output.operation = summing ? output_sum : output_tap;
  return output;
}

t_resonator_input& add_input(t_resonator& network, const std::string& name, int side, int mode) {
  t_resonator_element* element = nullptr;
  t_resonator_input& input = add_end_part(network.inputs, network, name, side, element);
  // Holds only while the element's end has no node; with one, the input feeds the node instead.
  input.operation = input_source_open;
  input.mode = mode;
  const float r = end_radius(*element, side);
  // With r = 0.01 this is 131.22 / 0.0001, about 1.31e6. Its reciprocal, 7.62e-7, agrees with the
  // admittance add_cylinder gives a pipe of that radius.
  input.impedance = static_cast<float>(kImpedanceOverPi / (r * r));
  input.admittance = 1.0f / input.impedance;
  // The node must already be linked to the element, or the input stays an open source. This is why
  // nodes are built before inputs.
  t_node* node = side == kLeftEnd ? element->left_node : element->right_node;
  input.node = node;
  if (!node) return input;
  input.operation = input_to_node;
  if (node->kind == kTwoPort) {
    // The input changes the node's own operation: mode 0 picks the forced junction, any other mode
    // the driven one.
    node->operation = mode == 0 ? junction_two_port_forced : junction_two_port_driven;
    // The input's admittance as a share of the node's sum: 1 out of 4 gives 0.25. The sum has to
    // be set before this line.
    if (mode != 0) node->drive_gain = 1.0f / (input.impedance * node->admittance_sum);
  } else if (node->kind == kNPort) {
    node->operation = mode == 0 ? junction_n_port_forced : junction_n_port_driven;
  }
  return input;
}

// Clearing the elements also frees their lines. The other parts hold plain pointers that their
// destructors don't follow, so the order of the arrays doesn't matter. Building again needs a new
// network_reserve.
void free_resonator_network(t_resonator& network) {
  network.elements.clear();
  network.elements.shrink_to_fit();
  network.nodes.clear();
  network.nodes.shrink_to_fit();
  network.endings.clear();
  network.endings.shrink_to_fit();
  network.inputs.clear();
  network.inputs.shrink_to_fit();
  network.outputs.clear();
  network.outputs.shrink_to_fit();
  network.note_table.clear();
  network.note_table.shrink_to_fit();
  network.closed_set.clear();
}

t_resonator_element* find_resonator_element(const std::string& name, t_resonator& network) {
  for (t_resonator_element& e : network.elements)
    if (e.name == name) return &e;
  return nullptr;
}

// Unnamed endings are passed over, so searching for an empty name returns null. The first match
// wins.
t_ending* find_ending(const std::string& name, t_resonator& network) {
  for (t_ending& e : network.endings)
    if (!e.name.empty() && e.name == name) return &e;
  return nullptr;
}

t_node* find_node(const std::string& name, t_resonator& network) {
  for (t_node& n : network.nodes)
    if (!n.name.empty() && n.name == name) return &n;
  return nullptr;
}

void element_damp(t_resonator_element* element, float damping) {
  // Scales the cell in place before any later part of the same network_step reads it. Only the
  // left tap's cell is damped; the right tap is just stepped to stay aligned.
  element->left_read->value *= damping;
  cell_step_back(element->left_read);
  cell_step_back(element->right_read);
}

void ending_radiating(t_ending* ending) {
  const float x = ending->read->value;
  // One zero and one pole, with x1 and y1 carrying the previous input and output. With g = 0.25
  // and a = -0.5, a steady input of 1 from rest gives 0.25, then 0.5 + 0.125 = 0.625, and settles
  // near 1.
  const float y = ((x + ending->x1) + kRadiationOffset) * ending->g - ending->y1 * ending->a;
  ending->write->value = y;
  ending->y1 = y;
  ending->x1 = ending->read->value;
  step_end_taps(ending);
}

void ending_reflecting(t_ending* ending) {
  // Keeps the sign of the wave and loses one percent: 0.5 comes back as 0.495.
  ending->write->value = static_cast<float>(ending->read->value * kClosedReflection);
  step_end_taps(ending);
}

void input_source_open(t_resonator_input* input, float sample) {
  // The arriving wave returns with its sign flipped, plus the sample: 0.2 against an arriving 0.5
  // writes -0.3.
  input->write->value = sample - input->read->value;
  step_end_taps(input);
}

// The node uses this source later in the same network_step. The input's own taps play no part here
// and aren't stepped.
void input_to_node(t_resonator_input* input, float sample) { input->node->source = sample; }

float output_tap(t_resonator_output* output) {
  // Outputs run last, so this cell already holds what was written to it in this sample.
  const float v = output->write->value;
  step_end_taps(output);
  return v;
}

float output_sum(t_resonator_output* output) {
  // Adds the waves going both ways at this end: 0.5 arriving and 0.495 reflected give 0.995.
  const float v = output->read->value + output->write->value;
  step_end_taps(output);
  return v;
}

void network_step(t_resonator& network, const float* in, float* out) {
  // The cap applies only to this step, so network.damping still reads back as it was set.
  const float damping = std::min(network.damping, network.most_damping);
  for (t_resonator_element& e : network.elements)
    if (e.operation) e.operation(&e, damping);
  // Inputs run before nodes so that a junction works with this sample's source, not the previous
  // one. The array in must hold a value for each input.
  for (std::size_t i = 0; i < network.inputs.size(); ++i)
    network.inputs[i].operation(&network.inputs[i], in[i]);
  for (t_node& n : network.nodes) n.operation(&n);
  for (t_ending& e : network.endings) e.operation(&e);
  for (std::size_t i = 0; i < network.outputs.size(); ++i)
    out[i] = network.outputs[i].operation(&network.outputs[i]);
}
