// The flute's bore laid out for the machine: the network's thirteen sections and twelve tone
// holes, each line carried as its two one-way waves in rows that the sample count alone
// indexes, the junctions' coefficients side by side, and the twelve junctions run four at a
// time. A line of M cells carries a wave each way with a delay of M/2 - 1 samples; while that
// is at least one sample on every line (M >= 4), no junction reads in a sample a cell that
// another writes in it, so all of them may read first and write after and still give the
// network's samples. And as the mouth's wave takes the first section's delay to reach the
// junctions, the mouth may play that many samples before the junctions follow. A bore with a
// shorter section (at low sampling rates, where a section's two ends share cells) runs the
// network's own junctions instead.
#pragma once

#include <memory>
#include <vector>

struct t_resonator;
struct t_ending;

constexpr int kBoreSections = 13;
constexpr int kBoreHoles = 12;
// A row's lanes: one per section (or per hole), in whole groups of four.
constexpr int kBoreLanes = 16;

struct t_flute_bore {
  // The junctions' sample, and the mouth's: the mouth runs ahead of the junctions by up to the
  // first section's delay, the time its wave takes to reach them.
  unsigned time = 0, mouth_time = 0;
  // A step of the holes' transition waits for the junctions to reach its sample.
  bool holes_moved = false;
  unsigned section_mask = 0, hole_mask = 0;
  int section_delay[kBoreLanes] = {};
  int hole_delay = 0;
  // Rows of kBoreLanes. The sections' waves leaving their ends at sample t are kept in row
  // t & mask, and arrive N samples later from there. The holes' waves, one delay for all, are
  // kept in the row of their arrival, (t + N) & mask.
  std::vector<float> rightward, leftward;                           // the sections
  std::vector<float> open_out, open_back, closed_out, closed_back;  // the holes' two branches
  // The junctions' coefficients and the radiating memories of their open branches, a lane per
  // hole (the network's nodes keep the coefficients the transition moves).
  alignas(16) float left_coefficient[kBoreLanes] = {}, right_coefficient[kBoreLanes] = {},
                    open_coefficient[kBoreLanes] = {}, closed_coefficient[kBoreLanes] = {},
                    open_weight[kBoreLanes] = {}, closed_weight[kBoreLanes] = {},
                    gain[kBoreLanes] = {}, pole[kBoreLanes] = {}, x1[kBoreLanes] = {},
                    y1[kBoreLanes] = {};
  t_ending* far_end = nullptr;
};

// The bore of a flute network (twelve tone-hole junctions in bore order, the radiating far end
// of the last section), silent as the network is when built; null when a line is too short to
// carry a sample each way, or when memory is short.
std::unique_ptr<t_flute_bore> flute_bore_of(t_resonator& network);
// The junctions' coefficients again from the network's nodes, after a step of the transition.
void flute_bore_take_holes(t_flute_bore& bore, const t_resonator& network);

// How far the mouth may run ahead of the junctions.
inline int flute_bore_lead(const t_flute_bore& bore) { return bore.section_delay[0]; }
// The wave arriving at the mouth (the first section's left end) at the mouth's sample.
inline float flute_bore_incoming(const t_flute_bore& bore) {
  const unsigned row = (bore.mouth_time - bore.section_delay[0]) & bore.section_mask;
  return bore.leftward[row * kBoreLanes];
}
// The mouth's outgoing wave into the first section, then the mouth's next sample.
inline void flute_bore_mouth(t_flute_bore& bore, float outgoing) {
  bore.rightward[(bore.mouth_time & bore.section_mask) * kBoreLanes] = outgoing;
  ++bore.mouth_time;
}
// The junctions and the far end through `samples` samples, which the mouth has played.
void flute_bore_run(t_flute_bore& bore, int samples);
