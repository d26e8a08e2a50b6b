// The flute's bore in rows indexed by the sample count: its building from the network, and runs
// of samples of the twelve tone-hole junctions four at a time, with the arithmetic of the
// network's junctions and far end lane by lane.
#include "modules/wave_guide/flute_bore.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dsp/float_four.h"
#include "dsp/multiversion.h"
#include "modules/wave_guide/network.h"

namespace {

// Four junctions side by side, lane i for junction 4q + i.
using BoreLanes = FloatFour;

// Four sections' row indices side by side.
typedef unsigned IndexLanes __attribute__((vector_size(16)));

IndexLanes index_lanes(const int* at) {
  IndexLanes v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// A line of M cells delays each way by M/2 - 1 samples.
int one_way_delay(const t_chained_list_float& line) { return line.count / 2 - 1; }

// The smallest power of two above the longest delay: a row is not written again before it is
// read.
unsigned ring_mask(int longest_delay) {
  unsigned rows = 1;
  while (rows <= static_cast<unsigned>(longest_delay)) rows *= 2;
  return rows - 1;
}

// The elements of a chimney junction: the section on its left, its hole, the section on its
// right.
struct JunctionParts {
  const t_resonator_element *left, *hole, *right;
};

JunctionParts parts_of(const t_node& node) {
  JunctionParts parts{};
  for (const t_branch& b : node.branches) {
    if (b.element->kind == kChimney) parts.hole = b.element;
    else if (b.orientation == kElementLeft) parts.left = b.element;
    else parts.right = b.element;
  }
  return parts;
}

// The sections left to right and the holes between them, when the network is a flute's bore.
bool take_delays(t_flute_bore& bore, const t_resonator& network) {
  if (network.nodes.size() != kBoreHoles || network.endings.size() != 1) return false;
  int longest = 0;
  for (int j = 0; j < kBoreHoles; ++j) {
    const t_node& node = network.nodes[j];
    if (node.kind != kChimneyJunction) return false;
    const JunctionParts parts = parts_of(node);
    if (j == 0) bore.section_delay[0] = one_way_delay(*parts.left->line);
    bore.section_delay[j + 1] = one_way_delay(*parts.right->line);
    const int hole = one_way_delay(*parts.hole->open_line);
    if (j > 0 && hole != bore.hole_delay) return false;
    if (one_way_delay(*parts.hole->closed_line) != hole) return false;
    bore.hole_delay = hole;
    longest = std::max({longest, bore.section_delay[j], bore.section_delay[j + 1]});
  }
  const int* delays = bore.section_delay;
  if (*std::min_element(delays, delays + kBoreSections) < 1 || bore.hole_delay < 1) return false;
  // The mouth's waves, up to a lead ahead of the junctions, stay until the junctions read them.
  bore.section_mask = ring_mask(std::max(longest, 2 * bore.section_delay[0]));
  bore.hole_mask = ring_mask(bore.hole_delay);
  return true;
}

}  // namespace

std::unique_ptr<t_flute_bore> flute_bore_of(t_resonator& network) {
  std::unique_ptr<t_flute_bore> bore(new (std::nothrow) t_flute_bore);
  if (!bore || !take_delays(*bore, network)) return nullptr;
  try {
    const std::size_t sections = (bore->section_mask + 1) * kBoreLanes;
    const std::size_t holes = (bore->hole_mask + 1) * kBoreLanes;
    bore->rightward.assign(sections, 0.0f);
    bore->leftward.assign(sections, 0.0f);
    for (std::vector<float>* branch :
         {&bore->open_out, &bore->open_back, &bore->closed_out, &bore->closed_back})
      branch->assign(holes, 0.0f);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  flute_bore_take_holes(*bore, network);
  for (int j = 0; j < kBoreHoles; ++j) {
    bore->x1[j] = network.nodes[j].x1;
    bore->y1[j] = network.nodes[j].y1;
  }
  bore->far_end = &network.endings[0];
  return bore;
}

void flute_bore_take_holes(t_flute_bore& bore, const t_resonator& network) {
  for (int j = 0; j < kBoreHoles; ++j) {
    const t_node& node = network.nodes[j];
    bore.left_coefficient[j] = node.left_coefficient;
    bore.right_coefficient[j] = node.right_coefficient;
    bore.open_coefficient[j] = node.open_coefficient;
    bore.closed_coefficient[j] = node.closed_coefficient;
    bore.open_weight[j] = node.open_weight;
    bore.closed_weight[j] = node.closed_weight;
    bore.gain[j] = node.gain;
    bore.pole[j] = node.pole;
  }
}

namespace {

constexpr int kBoreGroups = kBoreHoles / 4;

// A group of four junctions: their coefficients and their open branches' radiating memories.
struct HoleGroup {
  BoreLanes left, right, open, closed, open_weight, closed_weight, gain, pole, x1, y1;
};

HoleGroup group_of(const t_flute_bore& bore, int q) {
  return {float_four_at(bore.left_coefficient + q),
          float_four_at(bore.right_coefficient + q),
          float_four_at(bore.open_coefficient + q),
          float_four_at(bore.closed_coefficient + q),
          float_four_at(bore.open_weight + q),
          float_four_at(bore.closed_weight + q),
          float_four_at(bore.gain + q),
          float_four_at(bore.pole + q),
          float_four_at(bore.x1 + q),
          float_four_at(bore.y1 + q)};
}

// The coefficients, the memories and the rows' places are held in locals through the run, the
// rows being the only memory a sample writes. Also built for AVX2 (file-local, as a
// multiversioned function must be).
KESTREL_ALSO_AVX2
void run_bore(t_flute_bore& bore, int samples) {
  HoleGroup groups[kBoreGroups];
  for (int g = 0; g < kBoreGroups; ++g) groups[g] = group_of(bore, 4 * g);
  IndexLanes delays[kBoreLanes / 4];
  for (int k = 0; k < kBoreLanes / 4; ++k) delays[k] = index_lanes(bore.section_delay + 4 * k);
  const unsigned section_mask = bore.section_mask, hole_mask = bore.hole_mask;
  const unsigned hole_delay = bore.hole_delay;
  float* __restrict rightward = bore.rightward.data();
  float* __restrict leftward = bore.leftward.data();
  float* __restrict open_out = bore.open_out.data();
  float* __restrict open_back = bore.open_back.data();
  float* __restrict closed_out = bore.closed_out.data();
  float* __restrict closed_back = bore.closed_back.data();
  t_ending& end = *bore.far_end;
  const float end_g = end.g, end_a = end.a;
  float end_x1 = end.x1, end_y1 = end.y1;
  unsigned t = bore.time;
  for (int i = 0; i < samples; ++i, ++t) {
    // Where the waves arriving at each section's ends this sample lie: the row of their leaving.
    alignas(16) unsigned arriving[kBoreLanes];
    for (unsigned k = 0; k < kBoreLanes; k += 4) {
      const IndexLanes lane = {k, k + 1, k + 2, k + 3};
      const IndexLanes at = ((t - delays[k / 4]) & section_mask) * kBoreLanes + lane;
      std::memcpy(arriving + k, &at, sizeof at);
    }
    const unsigned row = (t & section_mask) * kBoreLanes;
    float* right_now = rightward + row;
    float* left_now = leftward + row;
    const unsigned hole_row = (t & hole_mask) * kBoreLanes;
    const unsigned hole_leaving = ((t + hole_delay) & hole_mask) * kBoreLanes;
    for (int q = 0; q < kBoreHoles; q += 4) {
      // The junction between section j and section j + 1, with hole j.
      HoleGroup& n = groups[q / 4];
      const unsigned* at = arriving + q;
      const BoreLanes b = {rightward[at[0]], rightward[at[1]], rightward[at[2]], rightward[at[3]]};
      const BoreLanes c = {leftward[at[1]], leftward[at[2]], leftward[at[3]], leftward[at[4]]};
      const BoreLanes g = float_four_at(open_back + hole_row + q);
      const BoreLanes h = float_four_at(closed_back + hole_row + q);
      const BoreLanes p = n.right * c + n.left * b + n.open * g + n.closed * h;
      put_float_four(left_now + q, p - b);
      put_float_four(right_now + q + 1, p - c);
      put_float_four(open_out + hole_leaving + q, n.open_weight * (p - g));
      put_float_four(closed_out + hole_leaving + q, (p - h) * n.closed_weight);
      // The holes' far ends: the open one radiates, the closed one reflects.
      const BoreLanes x = float_four_at(open_out + hole_row + q);
      const BoreLanes y = (n.x1 + x) * n.gain - n.y1 * n.pole;
      put_float_four(open_back + hole_leaving + q, y);
      n.y1 = y;
      n.x1 = x;
      put_float_four(closed_back + hole_leaving + q,
                 kChimneyClosedReflection * float_four_at(closed_out + hole_row + q));
    }
    // The last section's open far end, as its radiating ending.
    const int last = kBoreSections - 1;
    const float x = rightward[arriving[last]];
    const float y = ((x + end_x1) + kRadiationOffset) * end_g - end_y1 * end_a;
    left_now[last] = y;
    end_y1 = y;
    end_x1 = x;
  }
  for (int g = 0; g < kBoreGroups; ++g) {
    put_float_four(bore.x1 + 4 * g, groups[g].x1);
    put_float_four(bore.y1 + 4 * g, groups[g].y1);
  }
  end.x1 = end_x1;
  end.y1 = end_y1;
  bore.time = t;
}

}  // namespace

void flute_bore_run(t_flute_bore& bore, int samples) { run_bore(bore, samples); }
