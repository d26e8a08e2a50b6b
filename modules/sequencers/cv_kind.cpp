// The control-voltage sequencers: one level per step on output 4, jumping at each step start or
// gliding to the next step's level over one step at the internal tempo.
#include <algorithm>
#include <iterator>

#include "modular/module_factory.h"
#include "modules/sequencers/sequencers.h"
#include "modules/sequencers/step_engine.h"
#include "platform/numbers.h"

namespace {

// The middle level gives 0 on the output, so fresh steps are silent.
constexpr int kMiddleLevel = 64;

// Maps level 0 to -1, 64 to 0 and 127 to about 0.984.
float level_volts(int level) { return static_cast<float>(level) / 64 - 1; }

void cv_init_step(t_seq_step& step) { step.level = kMiddleLevel; }

void cv_report_pattern(t_sequencer& s) {
  static constexpr int kIds[] = {kSeqLevelId, kSeqLoopEndId, kSeqStepLightId};
  seq_report_steps(s, kIds, static_cast<int>(std::size(kIds)));
  seq_show(s, kSeqSmoothId);
}

// With no glide frames left and the value at 0, `cv_finish` holds 0 in smooth mode until a step
// starts.
void cv_reset(t_sequencer& s, int old_step) {
  seq_light(s, kSeqStepLightId + old_step, 0);
  s.glide_left = 0;
  s.glide_value = s.glide_target = 0;
}

// Unlike `cv_reset` alone, this also drops the stepped output to 0 before the song is reset.
void cv_song_reset(t_sequencer& s, int old_step) {
  cv_reset(s, old_step);
  s.level_out = 0;
  song_reset(s);
}

// Prepares both forms of output, so `cv_finish` can pick either. With a glide time of 0.125 s at
// 48000 frames per second, going from level 64 to 96 takes 6000 frames from 0 to 0.5.
void cv_step_start(t_sequencer& s) {
  const t_seq_pattern& p = current_pattern(s);
  const float start = level_volts(p.steps[s.step].level);
  // The mask wraps the step after 15 to step 0.
  const float next = level_volts(p.steps[(s.step + 1) & 15].level);
  s.glide_value = s.glide_start = start;
  s.glide_target = next;
  s.glide_left = s.glide_frames = std::max(0, int_toward_zero(s.glide_time * s.sampling_rate));
  // A glide of no frames would divide by zero, so the value goes straight to the next level
  // instead.
  if (s.glide_left != 0) s.glide_increment = (next - start) / static_cast<float>(s.glide_left);
  else s.glide_value = next;
  s.level_out = start;
  // The lights belong to the edited pattern, so a step of another pattern plays without lighting
  // them.
  if (s.current_pattern == s.edited_pattern) seq_light(s, kSeqStepLightId + s.step, 1);
}

void cv_edge(t_sequencer& s) {
  if (s.step_ticks == seq_step_offset(s, 0)) cv_step_start(s);
}

void cv_step_end(t_sequencer& s) { seq_light(s, kSeqStepLightId + s.step, 0); }

void cv_stopped(t_sequencer& s) { s.level_out = 0; }

float glide_at(const t_sequencer& s, int frames) {
  return s.glide_start + s.glide_increment * static_cast<float>(frames);
}

// The glide is computed from its start, not summed frame by frame, so a run of frames is a
// vector of independent products.
void cv_finish(t_sequencer& s, t_output_runs& runs, int first, int count) {
  const bool smooth = current_pattern(s).smooth != 0;
  // A run may outlast the glide: with 100 frames left in a run of 256, 100 are computed and the
  // other 156 hold the end value.
  const int gliding = std::min(count, s.glide_left);
  if (gliding > 0) {
    const int done = s.glide_frames - s.glide_left;
    if (smooth) {
      float* out = runs.write_through(3, first, first + gliding);
      // `out` is indexed by the frame within the block. The first frame is already one increment
      // past the start, so the last frame of the glide lands on the target.
      for (int k = 0; k < gliding; ++k) out[first + k] = glide_at(s, done + k + 1);
    }
    // The glide also counts down while the pattern is not smooth, so switching smooth on within a
    // step joins it at the right place.
    s.glide_left -= gliding;
    s.glide_value = glide_at(s, done + gliding);
  }
  if (smooth) runs.hold(3, first + gliding, s.glide_value);
  else runs.hold(3, first, s.level_out);
}

// Returns 0 for an id it knows, even if the value is refused, and -1 for one it does not.
int cv_set(t_sequencer& s, int id, float v, int a) {
  if (id == kSeqRateId) {
    // Only rates the engine runs at: the clock and the glide are counted in frames.
    if (creation_rate_supported(v)) {
      s.sampling_rate = v;
      seq_update_tempo(s);
    }
    return 0;
  }
  if (id == kSeqSmoothId) {
    edited_pattern(s).smooth = v > 0;
    return 0;
  }
  if (const int n = seq_loop_end_step(id); n >= 0) {
    seq_loop_end(s, n, v, false);
    return 0;
  }
  if (const int n = seq_step_index(id, kSeqLevelId); n >= 0) {
    edited_pattern(s).steps[n].level = a;
    return 0;
  }
  return -1;
}

// The step lights answer 0 whatever they show, as their state is not stored in the pattern.
int cv_get(t_sequencer& s, int id, int& value) {
  const t_seq_pattern& p = edited_pattern(s);
  if (id == kSeqSmoothId) value = p.smooth;
  else if (const int n = seq_loop_end_step(id); n >= 0) value = n == p.last_step;
  else if (seq_step_index(id, kSeqStepLightId) >= 0) value = 0;
  else if (const int n = seq_step_index(id, kSeqLevelId); n >= 0) value = p.steps[n].level;
  else return -1;
  return 0;
}

}  // namespace

const t_sequencer_kind kControlVoltageKind{
    "sequencer_cv", kSeqControlVoltage, false, 5, true, false, false,
    kSeqLoadReport, static_cast<int>(std::size(kSeqLoadReport)),
    cv_init_step, cv_report_pattern, cv_reset, cv_edge, cv_step_end, cv_stopped, cv_finish,
    cv_set, cv_get, song_report, cv_finish};

// Shares the step functions with the plain kind; the reset differs, since it has a song to reset
// too.
const t_sequencer_kind kControlVoltageSongKind{
    "sequencer_cv_s", kSeqControlVoltage, true, 4, false, true, false,
    kSeqSongLoadReport, static_cast<int>(std::size(kSeqSongLoadReport)),
    cv_init_step, cv_report_pattern, cv_song_reset, cv_edge, cv_step_end, cv_stopped,
    cv_finish, cv_set, cv_get, song_report, cv_finish};

ModuleRecord* create_sequencer_cv(const char* creation_text) {
  return create_sequencer_of(kControlVoltageKind, creation_text);
}

ModuleRecord* create_sequencer_cv_s(const char* creation_text) {
  return create_sequencer_of(kControlVoltageSongKind, creation_text);
}
