// The multi sequencer: a note per step with pitch, velocity, a start within the step and a
// slide, played like a keyboard on its gate, pitch and velocity outputs, with a slide gate.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "modules/sequencers/sequencers.h"
#include "modules/sequencers/step_engine.h"
#include "platform/numbers.h"

namespace {

// Note 60 with fine tune 63 is pitch 0, so a fresh step plays middle C without detune.
constexpr int kMiddleNote = 60;
constexpr int kNoDetune = 63;
constexpr float kDefaultVelocity = 0.7874f;  // reads back as 99
constexpr float kNoteEdges = 30;             // half a step
constexpr float kSlideEdges = 60;            // a whole step, tied to the next note
constexpr float kVelocityScale = 127;
constexpr float kDelayScale = 128;
constexpr int kFineShift = 7;
constexpr int kDisplayShift = 14;

void multi_init_step(t_seq_step& step) {
  step.note = kMiddleNote;
  step.fine = kNoDetune;
  step.velocity = kDefaultVelocity;
}

constexpr int kStepGroup[] = {kSeqNoteId, kSeqVelocityId, kSeqDelayId,
                              kSeqSlideId, kSeqGateId,    kSeqLoopEndId};

void multi_report(t_sequencer& s) {
  seq_report_steps(s, kStepGroup, static_cast<int>(std::size(kStepGroup)));
}

// Octaves from middle C: (note - 60) / 12 + (fine - 63) / 1200.
float note_pitch(const t_seq_step& step) {
  // Note 72 with fine 63 gives 6 - 5 = 1 octave. Fine 113 adds 50 / 1200, half a semitone; the
  // constant 0.0525 is 63 / 1200.
  return static_cast<float>(step.note) * (1.0f / 12) - 5 +
         (static_cast<float>(step.fine) * (1.0f / 1200) - 0.0525f);
}

// The pitch, velocity and slide set here stay on the outputs after the gate ends, until the next
// note or a stop.
void play_note(t_sequencer& s, const t_seq_step& step) {
  s.gates[0].start(step.slide != 0 ? kSlideEdges : kNoteEdges);
  s.pitch = note_pitch(step);
  s.velocity = step.velocity;
  s.slide_out = static_cast<float>(step.slide);
}

void multi_edge(t_sequencer& s) {
  // Advancing first keeps a note started on this edge from losing an edge of its gate.
  s.gates[0].advance();
  const t_seq_step& step = current_pattern(s).steps[s.step];
  // The step's delay moves its one starting edge; on the other edges only the gate timer runs.
  if (s.step_ticks != seq_step_offset(s, step.delay)) return;
  // A step without a gate leaves the last pitch and velocity standing, yet its light still changes
  // below.
  if (step.gate == 1) play_note(s, step);
  seq_light(s, kSeqGateId + s.step, edited_pattern(s).steps[s.step].gate != 1);
}

// Restores the light that `multi_edge` inverted, from the edited pattern as it is now, so a gate
// edited during the step shows correctly.
void multi_step_end(t_sequencer& s) {
  seq_light(s, kSeqGateId + s.step, edited_pattern(s).steps[s.step].gate == 1);
}

void multi_stopped(t_sequencer& s) {
  s.gates[0].out = 0;
  s.pitch = s.velocity = s.slide_out = 0;
}

// These values change only at clock edges, so a run holds them and the frame count is unused.
void multi_finish(t_sequencer& s, t_output_runs& runs, int first, int) {
  runs.hold(3, first, s.gates[0].out);
  runs.hold(4, first, s.pitch);
  runs.hold(5, first, s.velocity);
  runs.hold(6, first, s.slide_out);
}

int multi_set(t_sequencer& s, int id, float v, int a) {
  if (id == kSeqPitchDisplayId) {
    s.pitch_display = a;
    // The display bit is part of each note's value, so all sixteen note parameters change with it
    // and are shown again.
    for (int n = 0; n < kSeqSteps; ++n) seq_show(s, kSeqNoteId + n);
    return 0;
  }
  if (const int n = seq_loop_end_step(id); n >= 0) {
    seq_loop_end(s, n, v, true);
    return 0;
  }
  t_seq_step* steps = edited_pattern(s).steps;
  if (const int n = seq_step_index(id, kSeqNoteId); n >= 0) {
    // Bits 0 to 6 hold the note, bits 7 to 13 the fine tune and bit 14 the display flag. The value
    // 8124 is 63 * 128 + 60: note 60 without detune.
    steps[n].note = a & 127;
    steps[n].fine = (a >> kFineShift) & 127;
    // The flag is shared by the whole sequencer, so the note written last decides it for all
    // steps.
    s.pitch_display = (a >> kDisplayShift) & 1;
  } else if (const int n = seq_step_index(id, kSeqVelocityId); n >= 0) {
    steps[n].velocity = v / kVelocityScale;
  } else if (const int n = seq_step_index(id, kSeqDelayId); n >= 0) {
    steps[n].delay = v / kDelayScale;
  } else if (const int n = seq_step_index(id, kSeqSlideId); n >= 0) {
    steps[n].slide = a;
  } else if (const int n = seq_step_index(id, kSeqGateId); n >= 0) {
    steps[n].gate = a;
  } else {
    return -1;
  }
  return 0;
}

// The note parameter: note number, fine tune and the display bit in one value.
int note_value(const t_sequencer& s, const t_seq_step& step) {
  // The sum is formed in 64 bits because a large 32-bit fine tune shifted by 7 could overflow; the
  // clamp brings it back into an int. For a default step with the display bit set it is 16384 +
  // 8064 + 60 = 24508.
  const int64_t value = static_cast<int64_t>(step.note) + (int64_t{step.fine} << kFineShift) +
                        (int64_t{s.pitch_display & 1} << kDisplayShift);
  return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Velocity and delay are scaled back and cut toward zero: the default velocity gives 0.7874 * 127
// = 99.9998, read as 99.
int multi_get(t_sequencer& s, int id, int& value) {
  const t_seq_pattern& p = edited_pattern(s);
  if (id == kSeqPitchDisplayId) value = s.pitch_display;
  else if (const int n = seq_loop_end_step(id); n >= 0) value = n == p.last_step;
  else if (const int n = seq_step_index(id, kSeqNoteId); n >= 0) value = note_value(s, p.steps[n]);
  else if (const int n = seq_step_index(id, kSeqVelocityId); n >= 0)
    value = int_toward_zero(static_cast<double>(kVelocityScale * p.steps[n].velocity));
  else if (const int n = seq_step_index(id, kSeqDelayId); n >= 0)
    value = int_toward_zero(static_cast<double>(kDelayScale * p.steps[n].delay));
  else if (const int n = seq_step_index(id, kSeqSlideId); n >= 0) value = p.steps[n].slide;
  else if (const int n = seq_step_index(id, kSeqGateId); n >= 0) value = p.steps[n].gate;
  else return -1;
  return 0;
}

constexpr int kLoadReport[] = {kSeqPlayId,      kSeqClockSourceId, kSeqTempoCoarseId,
                               kSeqTempoFineId, kSeqSwingId,       kSeqPlayModeId,
                               kSeqPitchDisplayId, kSeqPatternId,  kSeqSongId,
                               kSeqSongModeId,  kSeqOnceId};

}  // namespace

const t_sequencer_kind kMultiKind{
    "sequencer", kSeqMulti, true, 7, false, false, true,
    kLoadReport, static_cast<int>(std::size(kLoadReport)),
    multi_init_step, multi_report, seq_gates_reset, multi_edge, multi_step_end, multi_stopped,
    multi_finish, multi_set, multi_get, song_report, nullptr};

ModuleRecord* create_sequencer(const char* creation_text) {
  return create_sequencer_of(kMultiKind, creation_text);
}
