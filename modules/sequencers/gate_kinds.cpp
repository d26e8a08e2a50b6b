// The gate sequencers: one gate per step (single gate) or two gates per step with their own start
// times (dual gate), each a pulse of half a step from its start.
#include <algorithm>
#include <iterator>

#include "modules/sequencers/sequencers.h"
#include "modules/sequencers/step_engine.h"
#include "platform/numbers.h"

namespace {

constexpr float kGateEdges = 30;  // half a step

// One gate output of a step: its flag, its start within the step and its light.
struct GateLane {
  // Member pointers let the same templates serve one or two lanes without knowing which field of
  // the step they read.
  int32_t t_seq_step::*gate;
  float t_seq_step::*start;  // the single-gate kind never sets its steps' start, so it is 0
  int light;
};

constexpr GateLane kSingleLanes[] = {{&t_seq_step::gate, &t_seq_step::value, kSeqGateId}};
constexpr GateLane kDualLanes[] = {{&t_seq_step::gate, &t_seq_step::value, kSeqFirstGateId},
                                   {&t_seq_step::gate2, &t_seq_step::value2, kSeqSecondGateId}};

// The kind table expects a function here; gate steps have no defaults to set.
void no_step_defaults(t_seq_step&) {}

// Runs on each clock edge for the playing step. The lane table is a template argument, so each
// kind gets its own copy with a fixed lane count.
template <const GateLane* lanes, int count>
void gate_edge(t_sequencer& s) {
  // The timers advance before a new pulse can start, so a gate started on this edge gets its full
  // length and is first advanced on the next one.
  for (int k = 0; k < count; ++k) s.gates[k].advance();
  const t_seq_step& step = current_pattern(s).steps[s.step];
  // The sound comes from the playing pattern but the light from the edited one, and the two can
  // differ.
  const t_seq_step& shown = edited_pattern(s).steps[s.step];
  for (int k = 0; k < count; ++k) {
    const GateLane& lane = lanes[k];
    // Equality picks a single edge, so a lane starts at most once per step. Two lanes with
    // different starts fire on different edges of the same step.
    if (s.step_ticks != seq_step_offset(s, step.*lane.start)) continue;
    // Only a gate of exactly 1 plays; the light test below uses the same comparison, so both agree
    // on what counts as on.
    if (step.*lane.gate == 1) s.gates[k].start(kGateEdges);
    // The gate button at the playing position shows the inverted state.
    seq_light(s, lane.light + s.step, shown.*lane.gate != 1);
  }
}

// Puts the buttons back to their true state as the playing position leaves the step, undoing the
// inversion made by `gate_edge`.
template <const GateLane* lanes, int count>
void gate_step_end(t_sequencer& s) {
  const t_seq_step& shown = edited_pattern(s).steps[s.step];
  for (int k = 0; k < count; ++k) seq_light(s, lanes[k].light + s.step, shown.*lanes[k].gate == 1);
}

// Clears all timers of the sequencer, whichever kind is playing, so no gate hangs after a stop.
void gates_stopped(t_sequencer& s) {
  for (t_gate_timer& gate : s.gates) gate.out = 0;
}

template <int lanes>
void gates_finish(t_sequencer& s, t_output_runs& runs, int first, int) {
  // Lane 0 goes to output 3 and lane 1 to output 4. The gate is constant within a run, so the
  // frame count is not needed.
  for (int k = 0; k < lanes; ++k) runs.hold(3 + k, first, s.gates[k].out);
}

void single_report(t_sequencer& s) {
  static constexpr int kIds[] = {kSeqGateId};
  seq_report_steps(s, kIds, 1);
}

void dual_report(t_sequencer& s) {
  static constexpr int kIds[] = {kSeqFirstGateId, kSeqSecondGateId, kSeqFirstValueId,
                                 kSeqSecondValueId, kSeqLoopEndId};
  seq_report_steps(s, kIds, static_cast<int>(std::size(kIds)));
}

// Goes through the kind's own report function, so one routine serves both the single and the dual
// gate.
void step_group_then_song(t_sequencer& s) {
  s.kind->report_pattern(s);
  song_report(s);
}

// The -1 tells the caller that the id is not a step gate. This kind has no loop end or start
// columns to look for.
int single_set(t_sequencer& s, int id, float, int a) {
  const int n = seq_step_index(id, kSeqGateId);
  if (n < 0) return -1;
  edited_pattern(s).steps[n].gate = a;
  return 0;
}

int single_get(t_sequencer& s, int id, int& value) {
  const int n = seq_step_index(id, kSeqGateId);
  if (n < 0) return -1;
  value = edited_pattern(s).steps[n].gate;
  return 0;
}

// The dual-gate step columns, each a field of the edited pattern's step.
struct DualColumn {
  // Exactly one of the two pointers is set in each row, and `dual_set` and `dual_get` choose the
  // field by testing `gate`.
  int first;
  int32_t t_seq_step::*gate;
  float t_seq_step::*value;
};
constexpr DualColumn kDualColumns[] = {{kSeqFirstGateId, &t_seq_step::gate, nullptr},
                                       {kSeqSecondGateId, &t_seq_step::gate2, nullptr},
                                       {kSeqFirstValueId, nullptr, &t_seq_step::value},
                                       {kSeqSecondValueId, nullptr, &t_seq_step::value2}};
// A start of 64 is stored as 0.5 of a step and reads back as 64. The scale is a power of two, so
// whole numbers survive the division and the truncation exactly.
constexpr float kValueScale = 128;

int dual_set(t_sequencer& s, int id, float v, int a) {
  // Loop ends are tried first because they are a property of the pattern and have no column in the
  // table.
  if (const int n = seq_loop_end_step(id); n >= 0) {
    seq_loop_end(s, n, v, true);
    return 0;
  }
  for (const DualColumn& column : kDualColumns) {
    const int n = seq_step_index(id, column.first);
    // A negative index means the id lies outside this column, so the next one is tried.
    if (n < 0) continue;
    t_seq_step& step = edited_pattern(s).steps[n];
    // Gates take the integer form of the message and starts the float form, which keeps fractions
    // of a 128th.
    if (column.gate) step.*column.gate = a;
    else step.*column.value = v / kValueScale;
    return 0;
  }
  return -1;
}

int dual_get(t_sequencer& s, int id, int& value) {
  const t_seq_pattern& p = edited_pattern(s);
  if (const int n = seq_loop_end_step(id); n >= 0) {
    // Only the button of the last step reads as 1.
    value = n == p.last_step;
    return 0;
  }
  for (const DualColumn& column : kDualColumns) {
    const int n = seq_step_index(id, column.first);
    if (n < 0) continue;
    const t_seq_step& step = p.steps[n];
    value = column.gate ? step.*column.gate
                        : int_toward_zero(static_cast<double>(kValueScale * (step.*column.value)));
    return 0;
  }
  return -1;
}

constexpr int kSingleSongLoadReport[] = {kSeqPlayId,     kSeqClockSourceId, kSeqTempoCoarseId,
                                         kSeqTempoFineId, kSeqSwingId,      kSeqPlayModeId,
                                         kSeqSongId,     kSeqPatternId,     kSeqSongModeId,
                                         kSeqOnceId};
// Lane counts as template arguments; they must match the lengths of the two lane tables.
constexpr int kSingle = 1, kDual = 2;

// Both branches of each choice are functions of the same type, so the whole kind can be built as a
// constant. The last entry is null here, where the control-voltage kinds pass their finish
// function.
constexpr t_sequencer_kind gate_kind(const char* key, bool songs, int outputs, const int* report,
                                     int report_count, bool dual) {
  return {key,
          dual ? kSeqDualGate : kSeqSingleGate,
          songs,
          outputs,
          false,
          false,
          false,
          report,
          report_count,
          no_step_defaults,
          dual ? dual_report : single_report,
          seq_gates_reset,
          dual ? gate_edge<kDualLanes, kDual> : gate_edge<kSingleLanes, kSingle>,
          dual ? gate_step_end<kDualLanes, kDual> : gate_step_end<kSingleLanes, kSingle>,
          gates_stopped,
          dual ? gates_finish<kDual> : gates_finish<kSingle>,
          dual ? dual_set : single_set,
          dual ? dual_get : single_get,
          step_group_then_song,
          nullptr};
}

}  // namespace

const t_sequencer_kind kSingleGateKind =
    gate_kind("sequencer_sg", false, 4, kSeqLoadReport, std::size(kSeqLoadReport), false);
const t_sequencer_kind kSingleGateSongKind = gate_kind(
    "sequencer_sg_s", true, 4, kSingleSongLoadReport, std::size(kSingleSongLoadReport), false);
// The dual kinds have one output more than the single ones, for the second gate on output 4.
const t_sequencer_kind kDualGateKind =
    gate_kind("sequencer_dg", false, 5, kSeqLoadReport, std::size(kSeqLoadReport), true);
const t_sequencer_kind kDualGateSongKind = gate_kind(
    "sequencer_dg_s", true, 5, kSeqSongLoadReport, std::size(kSeqSongLoadReport), true);

ModuleRecord* create_sequencer_sg(const char* creation_text) {
  return create_sequencer_of(kSingleGateKind, creation_text);
}
ModuleRecord* create_sequencer_sg_s(const char* creation_text) {
  return create_sequencer_of(kSingleGateSongKind, creation_text);
}
ModuleRecord* create_sequencer_dg(const char* creation_text) {
  return create_sequencer_of(kDualGateKind, creation_text);
}
ModuleRecord* create_sequencer_dg_s(const char* creation_text) {
  return create_sequencer_of(kDualGateSongKind, creation_text);
}
