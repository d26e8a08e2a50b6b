// Hand-built waveguide networks: cell counts, wave travel along a line, the resting value of a
// radiating end, and the scattering of each junction kind at its coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/wave_guide/network.h"

namespace network_test {
namespace {

// The expected cell counts and step counts below hold at this rate only; a line's length in cells
// grows with the rate, so changing it means working the table out again.
constexpr float kRate = 44100.0f;

// Value initialization zeroes every field, and the rate is set before any element is added because
// the add functions turn lengths into cells with it.
t_resonator network_at(float rate = kRate) {
  t_resonator network{};
  network.sampling_rate = rate;
  return network;
}

// Counts come out even, since a line carries one wave each way: 1 m gives 258 cells, 129 for each
// direction. The 0.001 m row shows the two floors, 2 cells for a cylinder and 4 for a chimney. A
// chimney owns two lines, one for its open state and one for its closed state, and both must have
// the same count.
TEST(WaveguideLine, CellCountsFollowLengthAndChimneysKeepFour) {
  struct Row {
    float length;
    bool chimney;
    int cells;
  } rows[] = {{1.0f, false, 258}, {0.5f, false, 130}, {0.001f, false, 2},
              {0.001f, true, 4},  {0.008f, true, 4},  {0.02f, true, 6}};
  for (const Row& row : rows) {
    t_resonator network = network_at();
    network_reserve(network, 1, 0, 0, 0, 0);
    t_resonator_element& e = row.chimney ? add_chimney(network, "e", 0.003f, row.length)
                                         : add_cylinder(network, "e", 0.01f, row.length);
    const t_chained_list_float* line = row.chimney ? e.open_line.get() : e.line.get();
    EXPECT_EQ(line->count, row.cells) << row.length;
    if (row.chimney) {
      EXPECT_EQ(e.closed_line->count, row.cells);
    }
  }
}

// The two waves carry opposite signs, so a read tap that met the wrong one would never match. With
// 258 cells the arrival is at 258 / 2 - 1 = 128 steps.
TEST(WaveguideLine, ValueWrittenAtOneEndMeetsTheOtherAfterHalfTheCellsLessOne) {
  t_chained_list_float* line = create_chained_list_float(258);
  ASSERT_NE(line, nullptr);
  // Local copies of the taps are stepped, and the loop writes nothing, so the two values set here
  // are the only nonzero ones to be met.
  t_cell_float* left_write = line->left_write;
  t_cell_float* right_read = line->right_read;
  t_cell_float* right_write = line->right_write;
  t_cell_float* left_read = line->left_read;
  left_write->value = 1.0f;
  right_write->value = -1.0f;
  int right_arrival = -1, left_arrival = -1;
  for (int t = 0; t <= 200; ++t) {
    // Reading comes before stepping, so t counts the steps already taken. The check for a negative
    // arrival keeps the first meeting only, and a wave that never arrives leaves -1 and fails
    // below.
    if (right_read->value == 1.0f && right_arrival < 0) right_arrival = t;
    if (left_read->value == -1.0f && left_arrival < 0) left_arrival = t;
    cell_step_back(left_write);
    cell_step_back(right_read);
    cell_step_back(right_write);
    cell_step_back(left_read);
  }
  EXPECT_EQ(right_arrival, 128);
  EXPECT_EQ(left_arrival, 128);
  free_chained_list_float(line);
  // A single cell cannot hold a wave in each direction, so creation returns null instead of a
  // line.
  EXPECT_EQ(create_chained_list_float(1), nullptr);
}

// A node over equal cylinders, each wave put at its branch's read tap before one junction step.
struct NodeCase {
  const char* title;
  // Left branches come first, then right ones; arriving and leaving follow the same order.
  std::vector<t_branch_plan> branches;
  int left, right;
  int kind;
  std::vector<float> arriving;
  std::vector<float> leaving;
};

TEST(WaveguideJunction, ScattersAtItsCoefficients) {
  // With equal areas the junction value is 2 * (sum of arriving) / (number of branches), and each
  // branch gets that value less its own arriving wave. For three tubes fed 1, 0, 0 it is 2/3, so
  // the first gets 2/3 - 1 = -1/3 and the others 2/3.
  const NodeCase cases[] = {
      {"two equal tubes pass waves unchanged", {{"a", kElementLeft}, {"b", kElementRight}}, 1, 1,
       kTwoPort, {0.5f, -0.25f}, {-0.25f, 0.5f}},
      {"one branch reflects in phase", {{"a", kElementLeft}}, 1, 0, kNPort, {0.5f}, {0.5f}},
      {"three equal tubes", {{"a", kElementLeft}, {"b", kElementRight}, {"c", kElementRight}},
       1, 2, kNPort, {1.0f, 0.0f, 0.0f}, {-1.0f / 3, 2.0f / 3, 2.0f / 3}},
  };
  for (const NodeCase& c : cases) {
    SCOPED_TRACE(c.title);
    t_resonator network = network_at();
    network_reserve(network, 3, 1, 0, 0, 0);
    for (const char* name : {"a", "b", "c"}) add_cylinder(network, name, 0.01f, 0.1f);
    t_node& node = add_node(network, c.branches, c.left, c.right);
    EXPECT_EQ(node.kind, c.kind);
    for (std::size_t i = 0; i < c.branches.size(); ++i) {
      // An element on the node's left meets it with its right end, so its wave arrives at
      // right_read and leaves through right_write; an element on the right uses its left taps.
      t_resonator_element& e = *find_resonator_element(c.branches[i].name, network);
      t_chained_list_float* line = e.line.get();
      (c.branches[i].orientation == kElementLeft ? line->right_read : line->left_read)->value =
          c.arriving[i];
    }
    // The write cells are noted before the junction runs, so the check looks at the cells it wrote
    // even if it moves its taps on.
    std::vector<t_cell_float*> writes;
    for (const t_branch_plan& b : c.branches) {
      t_chained_list_float* line = find_resonator_element(b.name, network)->line.get();
      writes.push_back(b.orientation == kElementLeft ? line->right_write : line->left_write);
    }
    node.operation(&node);
    for (std::size_t i = 0; i < writes.size(); ++i)
      EXPECT_NEAR(writes[i]->value, c.leaving[i], 1e-6) << i;
  }
}

// Doubling the width makes the area ratio 4 to 1, so k = 3/5 = 0.6. A wave of 1 from the wide side
// returns 0.6 and sends 1.6 on; nothing arrives from the narrow side, whose line is still at rest.
TEST(WaveguideJunction, TwoPortReflectsAtTheAreaStep) {
  t_resonator network = network_at();
  network_reserve(network, 2, 1, 0, 0, 0);
  add_cylinder(network, "wide", 0.02f, 0.1f);
  add_cylinder(network, "narrow", 0.01f, 0.1f);
  t_node& node = add_node(network, {{"wide", kElementLeft}, {"narrow", kElementRight}}, 1, 1);
  EXPECT_NEAR(node.k, (4.0 - 1.0) / (1.0 + 4.0), 1e-6);
  const float a = 1.0f;
  node.left_read->value = a;
  t_cell_float* back = node.left_write;
  t_cell_float* on = node.right_write;
  node.operation(&node);
  EXPECT_NEAR(back->value, node.k * a, 1e-6);
  EXPECT_NEAR(on->value, (1 + node.k) * a, 1e-6);
}

TEST(WaveguideJunction, ChimneyStartsOpenAndKeepsItsScaleWhenClosed) {
  t_resonator network = network_at();
  network_reserve(network, 3, 1, 0, 0, 0);
  add_cylinder(network, "tube_1", 0.008176f, 0.25f);
  add_chimney(network, "chimney_1", 0.0034f, 0.008f);
  add_cylinder(network, "tube_2", 0.008176f, 0.02f);
  t_node& node = add_node(network, {{"tube_1", kElementLeft}, {"chimney_1", kElementRight},
                                    {"tube_2", kElementRight}}, 1, 2);
  ASSERT_EQ(node.kind, kChimneyJunction);
  EXPECT_EQ(node.name, "chimney_1");
  EXPECT_EQ(find_node("chimney_1", network), &node);
  // The sum counts the chimney's whole surface whether it is open or closed, which is why k can
  // stay fixed through the transition.
  const float sum = node.left_surface + node.right_surface + node.chimney_surface;
  EXPECT_FLOAT_EQ(node.k, 2.0f / sum);
  EXPECT_FLOAT_EQ(node.open_surface, node.chimney_surface);
  EXPECT_EQ(node.open_weight, 1.0f);
  EXPECT_EQ(node.closed_coefficient, 0.0f);
  // Closing moves the surface from the open branch to the closed one; the scale never changes.
  network.transition_step = 1.0f / 128;
  network.transition_period = 4;
  // The closing is set up by hand: the list entry and its count have to be in place before the
  // active flag lets the stepping use them.
  network.to_close[0] = &node;
  network.to_close_count = 1;
  network.transition_active = 1;
  int steps = 0;
  // The stepping clears the flag itself when the closing ends; the limit of 1000 stops the test
  // from hanging if it never does.
  while (network.transition_active && steps < 1000) {
    step_chimney_transition(network);
    ++steps;
    EXPECT_FLOAT_EQ(node.k, 2.0f / sum);
    EXPECT_NEAR(node.open_surface + node.closed_surface, node.chimney_surface, 1e-9);
  }
  // Each call moves the weight by 1/128, so a full closing takes about 128 calls, and the period
  // of 4 does not stretch that count. The end values are compared exactly because the closed state
  // must be reached in full, with no trace of the open branch left.
  EXPECT_NEAR(steps, 128, 1);
  EXPECT_EQ(node.open_weight, 0.0f);
  EXPECT_EQ(node.open_coefficient, 0.0f);
  EXPECT_EQ(node.closed_weight, 1.0f);
  EXPECT_FLOAT_EQ(node.closed_coefficient, node.chimney_surface * node.k);
  EXPECT_EQ(node.gain, 0.0f);
}

// Names match by exact case, and a lookup that fails returns null, while adding an input to an
// unknown element throws. The found pointers point into the network's own containers, so they are
// compared before the network is freed.
TEST(WaveguideNetwork, LookupsFindOnlyWhatWasBuilt) {
  t_resonator network = network_at();
  network_reserve(network, 2, 0, 1, 1, 1);
  add_cylinder(network, "init1", 0.01f, 0.5f);
  add_cylinder(network, "init2", 0.01f, 0.5f);
  add_ending(network, "init2", kRightEnd, kRadiating);
  EXPECT_EQ(find_resonator_element("init2", network), &network.elements[1]);
  EXPECT_EQ(find_resonator_element("Init2", network), nullptr);
  EXPECT_EQ(find_ending("init2", network), &network.endings[0]);
  EXPECT_EQ(find_ending("init1", network), nullptr);
  EXPECT_EQ(find_node("init1", network), nullptr);
  EXPECT_THROW(add_input(network, "missing", kLeftEnd, 0), std::invalid_argument);
  free_resonator_network(network);
  EXPECT_TRUE(network.elements.empty());
  EXPECT_TRUE(network.endings.empty());
}

}  // namespace

}  // namespace network_test
