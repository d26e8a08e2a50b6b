// The waveguide network: named elements (cylinders and tone-hole chimneys made of folded delay
// lines), scattering nodes, endings, inputs and outputs, its note table and the chimney
// transition, with their builders and per-sample operations. Every holder of a tap steps it one
// cell back per sample, so all copies stay aligned as long as each holder runs once per sample.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "dsp/chained_list.h"
#include "dsp/constants.h"

// 1/(rho c): admittance = pi r^2 times this.
constexpr float kAdmittanceFactor = 0.0024257242f;
// rho c, impedance per unit area.
constexpr float kImpedanceFactor = 412.24802f;
// rho c / pi: impedance = this / r^2.
constexpr double kImpedanceOverPi = 131.22261916622443;
// Offset the radiating ending adds to its input sum; its resting output comes from it.
constexpr float kRadiationOffset = 1e-7f;
constexpr double kClosedReflection = 0.99;
// What a tone hole's closed far end reflects.
constexpr float kChimneyClosedReflection = 0.99f;
// The longest transition lists, and the note table of the owners of a note table.
constexpr int kTransitionListSize = 128;
constexpr int kNoteTableSize = 128;

// A pipe's cross-section, formed in double precision.
inline float circle_area(float radius) {
  return static_cast<float>(double(radius) * radius * kPi);
}

struct ChainedListDeleter {
  void operator()(t_chained_list_float* line) const { free_chained_list_float(line); }
};
using t_line = std::unique_ptr<t_chained_list_float, ChainedListDeleter>;

struct t_node;
struct t_resonator;

enum ElementKind { kCylinder = 0, kChimney = 1 };
enum EndSide { kLeftEnd = 0, kRightEnd = 1 };
enum EndingType { kRadiating = 0, kReflecting = 1 };
enum NodeKind { kNPort = 0, kTwoPort = 1, kChimneyJunction = 2 };
// Where an element lies as seen from a node.
enum BranchOrientation { kElementLeft = 0, kElementRight = 1 };

struct t_resonator_element {
  void (*operation)(t_resonator_element* element, float damping);
  std::string name;
  int kind;
  float left_admittance, right_admittance;
  float left_radius, right_radius, length;
  t_node* left_node;
  t_node* right_node;
  t_line line;
  t_line open_line, closed_line;
  t_cell_float* left_read;
  t_cell_float* right_read;
};

struct t_ending {
  void (*operation)(t_ending* ending);
  std::string name;
  int type;
  int side;
  float g, a;
  float x1, y1;
  t_chained_list_float* line;
  t_cell_float* read;
  t_cell_float* write;
};

struct t_resonator_input {
  void (*operation)(t_resonator_input* input, float sample);
  int side;
  int mode;
  std::string name;
  float impedance, admittance;
  t_node* node;
  t_chained_list_float* line;
  t_cell_float* read;
  t_cell_float* write;
};

struct t_resonator_output {
  float (*operation)(t_resonator_output* output);
  std::string name;
  int side;
  t_chained_list_float* line;
  t_cell_float* read;
  t_cell_float* write;
};

struct t_branch {
  std::string name;
  int orientation;
  t_cell_float* write;
  t_cell_float* read;
  float coefficient;
  t_resonator_element* element;
  t_chained_list_float* line;
};

struct t_node {
  void (*operation)(t_node* node);
  int kind;
  std::string name;  // a chimney junction's chimney; empty otherwise
  int right_branch_count, left_branch_count;
  float source;
  float k;  // two-port reflection factor, or a chimney junction's 2 / sum of areas
  float drive_gain;
  float admittance_sum, admittance_sum_inverse;
  float chimney_surface, left_surface, right_surface;
  float open_surface, closed_surface, open_weight, closed_weight;
  float left_coefficient, right_coefficient, open_coefficient, closed_coefficient;
  float base_gain, base_pole, gain, pole, x1, y1;
  std::vector<t_branch> branches;
  t_cell_float *left_read, *left_write, *right_read, *right_write;
  t_cell_float *open_read, *open_write, *open_far;
  t_cell_float *closed_read, *closed_write, *closed_far;
};

struct t_note_config {
  int note;
  int count;
  int cell_count;
  t_cell_float* pipe_left_write;
  t_cell_float* pipe_left_read;
  t_cell_float* pipe_right_read;
  t_ending* ending;
  t_resonator_element* element;
  std::vector<std::string> chimney_names;
  std::vector<t_node*> nodes;
  std::string name;
};

struct t_resonator {
  int buffer_size;
  int current_note;
  int closed_count;
  int to_open_count, to_close_count;
  int transition_active;
  int transition_period;
  int transition_counter;
  float sampling_rate;
  float damping;
  // What a pass through an element keeps at most, whatever the damping set (read back as set).
  float most_damping = 1.0f;
  float transition_step;
  std::vector<t_node> nodes;
  std::vector<t_note_config> note_table;
  std::array<t_node*, kTransitionListSize> to_close;
  std::array<t_node*, kTransitionListSize> to_open;
  std::vector<t_resonator_input> inputs;
  std::vector<t_resonator_output> outputs;
  std::vector<t_ending> endings;
  std::vector<t_resonator_element> elements;
  std::vector<t_node*> closed_set;
};

// One branch as a creator declares it to create_node.
struct t_branch_plan {
  const char* name;
  int orientation;
};

// Builders. Every creator sizes the arrays it fills (elements before nodes, nodes before
// inputs) with network_reserve, so the pointers between parts stay valid. A failed allocation
// throws std::bad_alloc, a part named but never built std::invalid_argument, a part beyond the
// reserved size std::length_error; the creator turns each into no record.
void network_reserve(t_resonator& network, int elements, int nodes, int endings, int inputs,
                     int outputs);
t_resonator_element& add_cylinder(t_resonator& network, const std::string& name, float radius,
                                  float length);
// A cylinder of that length whose line has the given cell count (even, at least 2).
t_resonator_element& add_cylinder(t_resonator& network, const std::string& name, float radius,
                                  float length, int cells);
t_resonator_element& add_chimney(t_resonator& network, const std::string& name, float radius,
                                 float length);
// A chimney whose two lines have the given cell count (even, at least 4).
t_resonator_element& add_chimney(t_resonator& network, const std::string& name, float radius,
                                 float length, int cells);
// Cell count of a line of the given length: two cells per sample of travel, plus two.
int cylinder_cell_count(float length, float rate);
t_ending& add_ending(t_resonator& network, const std::string& name, int side, int type);
t_resonator_input& add_input(t_resonator& network, const std::string& name, int side, int mode);
// output_sum when summing, output_tap otherwise.
t_resonator_output& add_output(t_resonator& network, const std::string& name, int side,
                               bool summing);
t_node& add_node(t_resonator& network, const std::vector<t_branch_plan>& branches,
                 int left_branches, int right_branches);
// Empties every array of the network; its scalars stay.
void free_resonator_network(t_resonator& network);

t_resonator_element* find_resonator_element(const std::string& name, t_resonator& network);
t_ending* find_ending(const std::string& name, t_resonator& network);
t_node* find_node(const std::string& name, t_resonator& network);

// Per-sample operations.
void element_damp(t_resonator_element* element, float damping);
void ending_radiating(t_ending* ending);
void ending_reflecting(t_ending* ending);
void input_source_open(t_resonator_input* input, float sample);
void input_to_node(t_resonator_input* input, float sample);
float output_tap(t_resonator_output* output);
float output_sum(t_resonator_output* output);
void junction_n_port(t_node* node);
void junction_n_port_forced(t_node* node);
void junction_n_port_driven(t_node* node);
void junction_two_port(t_node* node);
void junction_two_port_forced(t_node* node);
void junction_two_port_driven(t_node* node);
void junction_chimney(t_node* node);

// A whole network's sample: element operations, inputs (one sample each), nodes, endings, and
// the outputs into out (one value each).
void network_step(t_resonator& network, const float* in, float* out);

// The note table (128 entries).
void create_note_table(t_resonator& network);
void resolve_note_pipes(t_resonator& network);
void resolve_note_chimneys(t_resonator& network);
// 1 <= note <= 128.
void select_note_chimneys(t_resonator& network, int note);
void step_chimney_transition(t_resonator& network);
// Once per sample before the network's step: a step every transition period samples; true when
// this sample stepped.
bool drive_chimney_transition(t_resonator& network);
