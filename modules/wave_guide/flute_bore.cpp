// The flute's bore in rows indexed by the sample count: its building from the network, and the
// sample of the twelve tone-hole junctions four at a time, with the arithmetic of the network's
// junctions and far end lane by lane.
#include "modules/wave_guide/flute_bore.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "modules/wave_guide/network.h"

namespace {

// Four junctions side by side, lane i for junction 4q + i.
typedef float BoreLanes __attribute__((vector_size(16)));

BoreLanes bore_lanes(const float* at) {
  BoreLanes v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

void bore_store(float* at, BoreLanes v) { std::memcpy(at, &v, sizeof v); }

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
  bore.section_mask = ring_mask(longest);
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

void flute_bore_step(t_flute_bore& bore, float outgoing) {
  const unsigned t = bore.time;
  // Where the waves arriving at each section's ends this sample lie: the row of their leaving.
  alignas(16) unsigned arriving[kBoreLanes];
  for (unsigned k = 0; k < kBoreLanes; k += 4) {
    const IndexLanes lane = {k, k + 1, k + 2, k + 3};
    const IndexLanes left = (t - index_lanes(bore.section_delay + k)) & bore.section_mask;
    const IndexLanes at = left * kBoreLanes + lane;
    std::memcpy(arriving + k, &at, sizeof at);
  }
  const unsigned row = (t & bore.section_mask) * kBoreLanes;
  const float* __restrict from_left = bore.rightward.data();
  const float* __restrict from_right = bore.leftward.data();
  float* __restrict right_now = bore.rightward.data() + row;
  float* __restrict left_now = bore.leftward.data() + row;
  float* __restrict open_out = bore.open_out.data();
  float* __restrict open_back = bore.open_back.data();
  float* __restrict closed_out = bore.closed_out.data();
  float* __restrict closed_back = bore.closed_back.data();
  const unsigned hole_row = (t & bore.hole_mask) * kBoreLanes;
  const unsigned hole_leaving = ((t + bore.hole_delay) & bore.hole_mask) * kBoreLanes;
  right_now[0] = outgoing;
  for (int q = 0; q < kBoreHoles; q += 4) {
    // The junction between section j and section j + 1, with hole j.
    const unsigned* at = arriving + q;
    const BoreLanes b = {from_left[at[0]], from_left[at[1]], from_left[at[2]], from_left[at[3]]};
    const BoreLanes c = {from_right[at[1]], from_right[at[2]], from_right[at[3]],
                         from_right[at[4]]};
    const BoreLanes g = bore_lanes(open_back + hole_row + q);
    const BoreLanes h = bore_lanes(closed_back + hole_row + q);
    const BoreLanes p = bore_lanes(bore.right_coefficient + q) * c +
                        bore_lanes(bore.left_coefficient + q) * b +
                        bore_lanes(bore.open_coefficient + q) * g +
                        bore_lanes(bore.closed_coefficient + q) * h;
    bore_store(left_now + q, p - b);
    bore_store(right_now + q + 1, p - c);
    bore_store(open_out + hole_leaving + q, bore_lanes(bore.open_weight + q) * (p - g));
    bore_store(closed_out + hole_leaving + q, (p - h) * bore_lanes(bore.closed_weight + q));
    // The holes' far ends: the open one radiates, the closed one reflects.
    const BoreLanes x = bore_lanes(open_out + hole_row + q);
    const BoreLanes y = (bore_lanes(bore.x1 + q) + x) * bore_lanes(bore.gain + q) -
                        bore_lanes(bore.y1 + q) * bore_lanes(bore.pole + q);
    bore_store(open_back + hole_leaving + q, y);
    bore_store(bore.y1 + q, y);
    bore_store(bore.x1 + q, x);
    bore_store(closed_back + hole_leaving + q,
               kChimneyClosedReflection * bore_lanes(closed_out + hole_row + q));
  }
  // The last section's open far end, as its radiating ending.
  t_ending& end = *bore.far_end;
  const int last = kBoreSections - 1;
  const float x = from_left[arriving[last]];
  const float y = ((x + end.x1) + kRadiationOffset) * end.g - end.y1 * end.a;
  left_now[last] = y;
  end.y1 = y;
  end.x1 = x;
  bore.time = t + 1;
}
