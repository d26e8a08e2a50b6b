// The scattering nodes of the waveguide network: the N-port and two-port junctions with their
// forced and driven forms, and the tone-hole junction whose chimney moves between an open,
// radiating branch and a closed one.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "dsp/constants.h"
#include "modules/wave_guide/network.h"

namespace {

// Only creators name branches, and only elements they built: a miss is their fault.
t_resonator_element& branch_element(t_resonator& network, const t_branch& branch) {
  t_resonator_element* element = find_resonator_element(branch.name, network);
  if (!element) throw std::invalid_argument(branch.name);
  return *element;
}

// Sorts the three branches by kind first and orientation second, so a chimney is recognised
// whichever end its plan names. The element on the left side meets the junction with its right
// end, and the following one with its left end.
void build_chimney_junction(t_resonator& network, t_node& node) {
  t_resonator_element* main = nullptr;
  t_resonator_element* chimney = nullptr;
  t_resonator_element* following = nullptr;
  for (t_branch& b : node.branches) {
    t_resonator_element& e = branch_element(network, b);
    b.element = &e;
    if (e.kind == kChimney) chimney = &e;
    else if (b.orientation == kElementLeft) main = &e;
    else following = &e;
  }
  if (!main || !chimney || !following || !main->line || !following->line)
    throw std::invalid_argument(node.name);
  main->right_node = &node;
  node.left_read = main->line->right_read;
  node.left_write = main->line->right_write;
  node.left_surface = circle_area(main->right_radius);
  following->left_node = &node;
  node.right_read = following->line->left_read;
  node.right_write = following->line->left_write;
  node.right_surface = circle_area(following->left_radius);
  chimney->left_node = &node;
  // The tone hole has two lines side by side, one ending open and one closed. The node also holds
  // their far ends, because junction_chimney computes both end reflections itself.
  node.open_read = chimney->open_line->left_read;
  node.open_write = chimney->open_line->left_write;
  node.open_far = chimney->open_line->right_write;
  node.closed_read = chimney->closed_line->left_read;
  node.closed_write = chimney->closed_line->left_write;
  node.closed_far = chimney->closed_line->right_write;
  node.chimney_surface = circle_area(chimney->left_radius);
  // The hole starts fully open: the whole chimney surface and a weight of 1 go to the open line,
  // nothing to the closed one.
  node.open_surface = node.chimney_surface;
  node.closed_surface = 0.0f;
  const t_radiation_filter filter = radiation_filter(chimney->left_radius, network.sampling_rate);
  // The working gain and pole are what junction_chimney reads; the base pair keeps the values of
  // the filter for the chimney's full radius.
  node.base_gain = node.gain = filter.gain;
  node.base_pole = node.pole = filter.pole;
  node.x1 = node.y1 = 0.0f;
  node.operation = junction_chimney;
  node.open_weight = 1.0f;
  node.closed_weight = 0.0f;
  // closed_surface is 0 here, so it can be left out of the sum, and the coefficients add up to 2.
  // With a bore radius of 0.008176 and a hole radius of 0.0034, left and right get about 0.920
  // each and the open branch about 0.159.
  node.k = 2.0f / (node.right_surface + node.left_surface + node.open_surface);
  node.left_coefficient = node.left_surface * node.k;
  node.right_coefficient = node.right_surface * node.k;
  node.open_coefficient = node.chimney_surface * node.k;
  node.closed_coefficient = node.k * node.closed_surface;
}

// Replaces the N-port form by one with a single coefficient. If both branches have the same
// orientation, one pointer stays null and the node remains an N-port. Afterwards the two-port
// operations advance only the node's four taps, not those in its branches, so the two families
// cannot be mixed on a running node.
void make_two_port(t_node& node) {
  t_resonator_element* left = nullptr;
  t_resonator_element* right = nullptr;
  for (t_branch& b : node.branches) (b.orientation == kElementLeft ? left : right) = b.element;
  if (!left || !right) return;
  node.kind = kTwoPort;
  node.operation = junction_two_port;
  node.left_read = left->line->right_read;
  node.left_write = left->line->right_write;
  node.right_read = right->line->left_read;
  node.right_write = right->line->left_write;
  const double a_left = double(left->right_radius) * left->right_radius * kPi;
  const double a_right = double(right->left_radius) * right->left_radius * kPi;
  node.left_surface = static_cast<float>(a_left);
  node.right_surface = static_cast<float>(a_right);
  // Equal radii give 0 and the waves pass unchanged; surfaces of 3 and 1 give 0.5.
  node.k = static_cast<float>((a_left - a_right) / (a_right + a_left));
}

void build_scattering_junction(t_resonator& network, t_node& node) {
  node.name.clear();
  node.operation = junction_n_port;
  float sum = 0.0f;
  for (t_branch& b : node.branches) {
    t_resonator_element& e = branch_element(network, b);
    if (!e.line) throw std::invalid_argument(b.name);
    b.element = &e;
    b.line = e.line.get();
    if (b.orientation == kElementLeft) {
      e.right_node = &node;
      b.write = e.line->right_write;
      b.read = e.line->right_read;
      sum += e.right_admittance;
    } else {
      e.left_node = &node;
      b.write = e.line->left_write;
      b.read = e.line->left_read;
      sum += e.left_admittance;
    }
  }
  node.admittance_sum = sum;
  // A node without branches has a zero sum, so its inverse is set to infinity without dividing.
  node.admittance_sum_inverse = node.branches.empty() ? std::numeric_limits<float>::infinity()
                                                      : 1.0f / sum;
  // This needs a second pass because each coefficient depends on the complete sum. The
  // coefficients add up to 2: three equal admittances get 2/3 each, so a wave of 1 on one branch
  // sends -1/3 back and 2/3 into each of the others.
  for (t_branch& b : node.branches) {
    if (!b.element) continue;
    const float y = b.orientation == kElementLeft ? b.element->right_admittance
                                                  : b.element->left_admittance;
    b.coefficient = y * 2.0f * node.admittance_sum_inverse;
  }
  if (node.left_branch_count == 1 && node.right_branch_count == 1) make_two_port(node);
}

// The samples stay in their cells and the taps move instead. Read and write move together, which
// keeps the distance between them, and so the delay, constant; this must happen once per sample,
// after the node's reads and writes.
void step_branch_taps(t_node* node) {
  for (t_branch& b : node->branches) {
    cell_step_back(b.read);
    cell_step_back(b.write);
  }
}

float scattered_pressure(const t_node* node) {
  float p = 0.0f;
  for (const t_branch& b : node->branches) p += b.coefficient * b.read->value;
  return p;
}

// Each outgoing wave is the common pressure minus the wave that came in on that branch. The caller
// works out p from all the branches before the first write here.
void write_branches(t_node* node, float p) {
  for (t_branch& b : node->branches) b.write->value = p - b.read->value;
  step_branch_taps(node);
}

void step_two_port_taps(t_node* node) {
  cell_step_back(node->left_read);
  cell_step_back(node->left_write);
  cell_step_back(node->right_read);
  cell_step_back(node->right_write);
}

}  // namespace

t_node& add_node(t_resonator& network, const std::vector<t_branch_plan>& branches,
                 int left_branches, int right_branches) {
  // Elements keep pointers to their nodes, so the vector must not grow and move them. Room has to
  // be reserved beforehand, and a full vector throws before anything is added.
  if (network.nodes.size() == network.nodes.capacity()) throw std::length_error("nodes");
  t_node& node = network.nodes.emplace_back();
  node.left_branch_count = left_branches;
  node.right_branch_count = right_branches;
  node.branches.reserve(branches.size());
  for (const t_branch_plan& plan : branches) {
    if (plan.orientation != kElementLeft && plan.orientation != kElementRight)
      throw std::invalid_argument(plan.name);
    t_branch& b = node.branches.emplace_back();
    b.name = plan.name;
    b.orientation = plan.orientation;
  }
  // One chimney among the branches is enough to make this a tone-hole junction, which then takes
  // the chimney's name.
  node.kind = kNPort;
  for (const t_branch& b : node.branches) {
    const t_resonator_element& e = branch_element(network, b);
    if (e.kind == kChimney) {
      node.kind = kChimneyJunction;
      node.name = e.name;
    }
  }
  if (node.kind == kChimneyJunction) build_chimney_junction(network, node);
  else build_scattering_junction(network, node);
  return node;
}

void junction_n_port(t_node* node) { write_branches(node, scattered_pressure(node)); }

// The source replaces the pressure, so the branch coefficients play no part.
void junction_n_port_forced(t_node* node) { write_branches(node, node->source); }

void junction_n_port_driven(t_node* node) {
  write_branches(node, scattered_pressure(node) - node->source);
}

// Gives the same result as forming the pressure from both surfaces and subtracting each incoming
// wave, with one multiplication. For k = 0.5, a wave of 1 from the left and 0 from the right send
// 0.5 back and 1.5 onward.
void junction_two_port(t_node* node) {
  const float a = node->left_read->value;
  const float b = node->right_read->value;
  const float d = (a - b) * node->k;
  node->left_write->value = b + d;
  node->right_write->value = a + d;
  step_two_port_taps(node);
}

void junction_two_port_forced(t_node* node) {
  const float x = node->source;
  node->right_write->value = x - node->right_read->value;
  node->left_write->value = x - node->left_read->value;
  step_two_port_taps(node);
}

void junction_two_port_driven(t_node* node) {
  const float a = node->left_read->value;
  const float b = node->right_read->value;
  const float d = (a - b) * node->k;
  // Taking e from both outgoing waves lowers the junction pressure by e. Unlike the N-port's
  // driven form, the source is scaled by drive_gain first.
  const float e = node->drive_gain * node->source;
  node->left_write->value = (b - e) + d;
  node->right_write->value = (a - e) + d;
  step_two_port_taps(node);
}

// Scatters four incoming waves at one pressure, then reflects the waves at the far ends of both
// chimney lines. Both lines run on every call whatever their weights, so a change of weights
// restarts neither.
void junction_chimney(t_node* node) {
  const float b = node->left_read->value;
  const float c = node->right_read->value;
  const float g = node->open_read->value;
  const float h = node->closed_read->value;
  const float p = node->right_coefficient * c + node->left_coefficient * b +
                  node->open_coefficient * g + node->closed_coefficient * h;
  node->left_write->value = p - b;
  node->right_write->value = p - c;
  // The weights scale what enters each chimney line, so a line with weight 0 is fed silence while
  // what it already holds still travels out.
  node->open_write->value = node->open_weight * (p - g);
  node->closed_write->value = (p - h) * node->closed_weight;
  // The cell before the far write tap holds the wave arriving at the open end. It passes through a
  // one-pole, one-zero filter, and the result starts back down the line; a steady input of 1
  // settles at 2 * gain / (1 + pole).
  t_cell_float* open_end = node->open_far->previous;
  const float x = open_end->value;
  const float y = (node->x1 + x) * node->gain - node->y1 * node->pole;
  node->open_far->value = y;
  node->y1 = y;
  node->x1 = x;
  t_cell_float* closed_end = node->closed_far->previous;
  node->closed_far->value = kChimneyClosedReflection * closed_end->value;
  step_two_port_taps(node);
  cell_step_back(node->open_read);
  cell_step_back(node->open_write);
  cell_step_back(node->closed_read);
  cell_step_back(node->closed_write);
  // Each far tap moves to the cell just read, so the next call overwrites that cell with its
  // reflection and reads the one before it.
  node->open_far = open_end;
  node->closed_far = closed_end;
}
