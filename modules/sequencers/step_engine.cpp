// The step engine of every sequencer key: clock, transport state and its requests, reset,
// pattern start and step advance by play mode, swing, loop end and once, runs of quiet frames and
// the record's creation. The shared parameters are in step_parameters.cpp, the state texts in
// step_state_text.cpp.
#include "modules/sequencers/step_engine.h"

#include <algorithm>
#include <cstdint>

#include "dsp/control_signal.h"
#include "dsp/multiversion.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modular/tempo.h"
#include "modules/sequencers/sequencers.h"
#include "platform/numbers.h"

namespace {

constexpr int kTicksPerStep = 60;
constexpr int kLastTick = 58;  // a step ends at the edge after this count
// A block is mostly runs of held values, so writing them is most of its cost: also built for
// AVX2 (file-local and defined before its use, as a multiversioned function must be). A run is
// written in whole vectors, aligned to 32 bytes between its first and its last (split stores run
// at about half speed); those two overlap the others, which is harmless for one value.
constexpr int kLanes = 8;
constexpr uintptr_t kStoreAlignment = 32;

KESTREL_ALSO_AVX2
void fill_held(float* out, int from, int to, float value) {
  if (to - from < kLanes) {
    for (int j = from; j < to; ++j) out[j] = value;
    return;
  }
  for (int k = 0; k < kLanes; ++k) out[from + k] = value;
  const uintptr_t first = reinterpret_cast<uintptr_t>(out + from);
  float* aligned = out + from + (kStoreAlignment - first % kStoreAlignment) % kStoreAlignment / sizeof(float);
  for (float* p = aligned; p + kLanes <= out + to; p += kLanes)
    for (int k = 0; k < kLanes; ++k) p[k] = value;
  for (int k = 0; k < kLanes; ++k) out[to - kLanes + k] = value;
}

// How many of n frames are at or above the threshold, counted in a row of lanes that the
// compiler keeps as two vectors.
constexpr int kCountLanes = 16;

KESTREL_ALSO_AVX2
int count_high(const float* input, int n) {
  int lanes[kCountLanes] = {};
  int j = 0;
  for (; j + kCountLanes <= n; j += kCountLanes)
    for (int k = 0; k < kCountLanes; ++k) lanes[k] += input[j + k] >= kGateThreshold ? 1 : 0;
  int high = 0;
  for (const int lane : lanes) high += lane;
  for (; j < n; ++j) high += input[j] >= kGateThreshold ? 1 : 0;
  return high;
}

}  // namespace

void seq_update_tempo(t_sequencer& s) {
  s.tempo = s.tempo_coarse + 0.1f * s.tempo_fine;
  const float tempo = clock_tempo_within_range(s.tempo);
  s.half_period = 30 * s.sampling_rate / (240 * tempo);
  s.glide_time = 15 / tempo;
}

namespace {

int random_step(t_sequencer& s, const t_seq_pattern& p) {
  return s.random.next() % (p.last_step + 1);
}

void draw_random_table(t_sequencer& s, t_seq_pattern& p) {
  for (int& step : s.random_table) step = random_step(s, p);
  p.random_last_step = p.last_step;
  s.redraw_random = 0;
}

void draw_table_if_due(t_sequencer& s, t_seq_pattern& p) {
  if (s.redraw_random == 1 || p.random_last_step != p.last_step) draw_random_table(s, p);
}

void carry_out_reset(t_sequencer& s) {
  const int old_step = s.step;
  s.step_ticks = 0;
  s.pattern_started = 0;
  s.reset_request = 0;
  s.step = 0;
  s.reset_out = 1;
  s.kind->reset(s, old_step);
}

float clock_count(const t_sequencer& s, int frames) {
  return static_cast<float>(frames) + s.clock_remainder;
}

void run_clock(t_sequencer& s, float input) {
  if (s.clock_source == 0) {
    ++s.clock_frames;
    if (clock_count(s, s.clock_frames) > s.half_period) {
      s.clock_remainder = clock_count(s, s.clock_frames) - s.half_period;
      s.clock_frames = 0;
      s.clock_level = !s.clock_level;
    }
  } else if (s.clock_source == 1 || s.kind->any_source_external) {
    s.clock_level = input >= kGateThreshold;
  }
  s.clock_out = s.clock_level ? 1.0f : 0.0f;
}

void pattern_start(t_sequencer& s) {
  if (s.kind->songs && s.mode == 1) {
    song_pattern_start(s);
    return;
  }
  if (s.kind->songs && s.mode != 0) return;
  s.pattern_started = 1;
  if (s.queued_pattern != s.current_pattern) {
    s.current_pattern = s.edited_pattern = s.queued_pattern;
    s.kind->report_pattern(s);
  }
  s.play_mode = s.requested_mode;
  seq_first_step(s, current_pattern(s));
}

void pattern_end(t_sequencer& s) {
  s.pattern_started = 0;
  if (s.kind->songs && s.mode != 0) return;
  if (s.once == 1) seq_stop_and_reset(s);
  else if (s.kind->pattern_end_rewinds_song) current_song(s).position = current_song(s).start_entry;
}

// Moves by the play mode in effect; true when the pattern ended.
bool move_step(t_sequencer& s, t_seq_pattern& p) {
  switch (s.play_mode) {
    case kSeqForward:
      if (++s.step <= p.last_step) return false;
      s.step = 0;
      break;
    case kSeqBackward:
      if (--s.step >= 0) return false;
      s.step = p.last_step_set;
      return true;
    case kSeqPendulum:
      if (!s.pendulum_backward) {
        if (s.step + 1 > p.last_step) s.pendulum_backward = 1;
        else ++s.step;
        return false;
      }
      if (s.step - 1 >= 0) {
        --s.step;
        return false;
      }
      s.pendulum_backward = 0;
      break;
    case kSeqRandomTable:
      draw_table_if_due(s, p);
      s.step = s.random_table[s.random_index];
      if (++s.random_index <= p.last_step) return false;
      s.random_index = 0;
      break;
    case kSeqRandomFree: {
      s.step = random_step(s, p);
      const bool end = p.last_step < s.random_count;
      if (end) s.random_count = 0;
      ++s.random_count;
      if (!end) return false;
      break;
    }
    default:
      return false;
  }
  p.last_step = p.last_step_set;
  return true;
}

void step_advance(t_sequencer& s) {
  s.step_running = 1;
  if (move_step(s, current_pattern(s))) pattern_end(s);
}

void count_tick(t_sequencer& s) {
  if (!s.clock_level) {
    s.edge_seen = 0;
    return;
  }
  if (s.edge_seen) return;
  s.edge_seen = 1;
  s.kind->edge(s);
  if (s.step_ticks > kLastTick) {
    s.step_ticks = 0;
    s.step_running = 0;
    s.kind->step_end(s);
  } else {
    ++s.step_ticks;
  }
}

void run_frame(t_sequencer& s, float clock_in, float run_in, float reset_in) {
  const bool run = run_in >= kGateThreshold;
  const bool rst = reset_in >= kGateThreshold;
  if (!s.reset_request && rst && !s.previous_reset) s.reset_request = 1;
  if (!s.change_pending && run != s.previous_run) {
    s.change_pending = 1;
    s.requested_state = run;
    seq_light(s, kSeqPlayId, run);
  }
  if (s.reset_request) carry_out_reset(s);
  else s.reset_out = 0;
  run_clock(s, clock_in);
  if (s.change_pending && s.clock_level && !s.previous_clock) {
    s.current_state = s.requested_state;
    s.change_pending = 0;
  }
  if (s.current_state == 0) {
    s.run_out = 0;
    s.kind->stopped(s);
  } else if (s.current_state == 1) {
    s.run_out = 1;
    if (!s.pattern_started) pattern_start(s);
    if (!s.step_running) step_advance(s);
    count_tick(s);
  }
  s.previous_clock = s.clock_level;
  s.previous_run = run;
  s.previous_reset = rst;
}

// Most frames only count the clock on: no toggle, no input change, no step start or advance.
// Runs of them are carried out at once, with the state and outputs the frame-by-frame rules give.

// Frames before the internal clock's next toggle.
int frames_before_toggle(const t_sequencer& s) {
  // The half period is finite and bounded by the tempo's and the rate's ranges.
  int n = std::max(1, static_cast<int>(s.half_period - s.clock_remainder) - s.clock_frames);
  while (n > 1 && clock_count(s, s.clock_frames + n - 1) > s.half_period) --n;
  while (!(clock_count(s, s.clock_frames + n) > s.half_period)) ++n;
  return n - 1;
}

// Frames from the first before an input crosses the threshold away from its level, at most n;
// counted as one vector reduction, searched only when there is a change.
int frames_at_level(const float* input, int n, bool level) {
  if (count_high(input, n) == (level ? n : 0)) return n;
  for (int k = 0; k < n; ++k)
    if ((input[k] >= kGateThreshold) != level) return k;
  return n;
}

bool settled(const t_sequencer& s) {
  if (s.reset_request) return false;
  if (s.current_state != 1) return true;
  return s.pattern_started && s.step_running && s.edge_seen == (s.clock_level ? 1 : 0);
}

// The first frame from the given one at which input 2 or 3 leaves the level the engine last
// saw; the block's end when neither does.
int next_input_change(const t_sequencer& s, const float* run_in, const float* reset_in, int first,
                      int frames) {
  const int n = frames_at_level(run_in + first, frames - first, s.previous_run);
  // Both unconnected, they share the engine's one silent buffer.
  if (reset_in == run_in && s.previous_reset == s.previous_run) return first + n;
  return first + frames_at_level(reset_in + first, n, s.previous_reset);
}

// How many frames from the first are quiet, at most up to the next input change.
int quiet_frames(const t_sequencer& s, const float* clock_in, int first, int change) {
  if (!settled(s)) return 0;
  int n = change - first;
  if (s.clock_source == 0) n = std::min(n, frames_before_toggle(s));
  else if (s.clock_source == 1 || s.kind->any_source_external)
    n = frames_at_level(clock_in + first, n, s.clock_level);
  return n;
}

void run_quiet(t_sequencer& s, int n) {
  if (s.clock_source == 0) s.clock_frames += n;
  s.reset_out = 0;
  if (s.current_state == 0) {
    s.run_out = 0;
    s.kind->stopped(s);
  } else if (s.current_state == 1) {
    s.run_out = 1;
  }
}

void put_out(t_sequencer& s, t_output_runs& runs, int first, int count) {
  runs.hold(0, first, s.clock_out);
  runs.hold(1, first, s.run_out);
  runs.hold(2, first, s.reset_out);
  s.kind->finish(s, runs, first, count);
}

// A quiet run while playing changes the reset output at most; the rest hold what the frame
// before put out (or the block's start), but for what the kind moves frame by frame.
void put_out_quiet(t_sequencer& s, t_output_runs& runs, int first, int count) {
  if (s.current_state != 1) {
    put_out(s, runs, first, count);
    return;
  }
  runs.hold(1, first, s.run_out);
  runs.hold(2, first, s.reset_out);
  if (s.kind->run_on) s.kind->run_on(s, runs, first, count);
}

// The frame after a quiet run while playing on the internal clock is its toggle, unless an input
// changes there. A falling toggle only ends the edge: no request or step waits for it, so it
// comes down to the clock and what a quiet run puts out.
bool falls_quietly(const t_sequencer& s, int frame, int change) {
  return s.clock_source == 0 && s.current_state == 1 && s.clock_level && frame < change;
}

void fall_quietly(t_sequencer& s, t_output_runs& runs, int frame) {
  run_clock(s, 0);
  s.edge_seen = 0;
  s.previous_clock = s.clock_level;
  runs.hold(0, frame, s.clock_out);
  put_out_quiet(s, runs, frame, 1);
}

void process_sequencer(ModuleRecord* record, int frames) {
  t_sequencer& s = seq_of(record);
  const float* clock_in = module_input_buffer(record, 1);
  const float* run_in = module_input_buffer(record, 2);
  const float* reset_in = module_input_buffer(record, 3);
  t_output_runs runs{};
  runs.count = std::min(s.output_count, kSeqMostOutputs);
  for (int k = 0; k < runs.count; ++k) runs.out[k] = module_output_buffer(record, k + 1);
  // Inputs 2 and 3 change rarely: they are scanned again only after a frame that saw them.
  int change = next_input_change(s, run_in, reset_in, 0, frames);
  put_out(s, runs, 0, 0);
  // A quiet run ends at a frame that needs the whole rule (a toggle, an input change), so each
  // pass takes a run and the frame after it.
  for (int i = 0; i < frames; ++i) {
    if (const int n = quiet_frames(s, clock_in, i, change); n > 0) {
      run_quiet(s, n);
      put_out_quiet(s, runs, i, n);
      i += n;
      if (i == frames) break;
      if (falls_quietly(s, i, change)) {
        fall_quietly(s, runs, i);
        continue;
      }
    }
    run_frame(s, clock_in[i], run_in[i], reset_in[i]);
    if (i >= change) change = next_input_change(s, run_in, reset_in, i + 1, frames);
    put_out(s, runs, i, 1);
  }
  runs.flush(frames);
}

void tick_sequencer(ModuleRecord* record) { process_sequencer(record, 1); }

}  // namespace

float* t_output_runs::write_through(int k, int from, int to) {
  fill(k, from);
  start[k] = to;
  return out[k];
}

void t_output_runs::flush(int frames) {
  for (int k = 0; k < count; ++k) fill_held(out[k], start[k], frames, value[k]);
}

void seq_light(t_sequencer& s, int id, int value) {
  if (s.observer) s.observer->writeInt(&s, id, value);
}

void seq_show(t_sequencer& s, int id) {
  if (s.observer) s.observer->writeFromModule(&s, id);
}

void seq_stop_and_reset(t_sequencer& s) {
  seq_light(s, kSeqPlayId, 0);
  s.reset_request = 1;
  s.requested_state = 0;
  s.change_pending = 1;
}

void seq_first_step(t_sequencer& s, t_seq_pattern& p) {
  switch (s.play_mode) {
    case kSeqForward:
    case kSeqPendulum: s.step = 0; break;
    case kSeqBackward: s.step = p.last_step_set; break;
    case kSeqRandomTable:
      draw_table_if_due(s, p);
      s.random_index = 0;
      s.step = s.random_table[0];
      break;
    case kSeqRandomFree:
      s.step = random_step(s, p);
      s.random_count = 0;
      break;
    default: break;
  }
}

void seq_loop_end(t_sequencer& s, int n, float v, bool light_last) {
  t_seq_pattern& p = edited_pattern(s);
  if (v == 1) {
    p.last_step_set = n;
    seq_light(s, p.loop_button, 0);
    p.loop_button = kSeqLoopEndId + n;
  } else {
    p.loop_button = kSeqLoopButtonNone;
    p.last_step_set = 15;
  }
  if (is_stopped(s)) {
    p.last_step = p.last_step_set;
    s.kind->report_pattern(s);
  }
  if (v != 1 && light_last) seq_light(s, kSeqLoopButtonNone, 1);
}

int seq_step_offset(const t_sequencer& s, float fraction) {
  const float swing = is_odd_step(s) ? kTicksPerStep * s.swing : 0.0f;
  return int_toward_zero(kTicksPerStep * fraction + swing);
}

void seq_gates_reset(t_sequencer& s, int) {
  if (s.kind->songs) song_reset(s);
  for (t_gate_timer& gate : s.gates) gate.clear();
  s.slide_out = 0;
  s.kind->report_pattern(s);
}

int seq_loop_end_step(int id) {
  return seq_step_index(id, kSeqLoopEndId);
}

void seq_report_steps(t_sequencer& s, const int* ids, int count) {
  if (!s.observer) return;
  for (int n = 0; n < kSeqSteps; ++n)
    for (int k = 0; k < count; ++k) seq_show(s, ids[k] + n);
}

ModuleRecord* create_sequencer_of(const t_sequencer_kind& kind, const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_sequencer* s = create_module_record<t_sequencer>(3, kind.outputs);
  if (!s) return nullptr;
  s->kind = &kind;
  s->sampling_rate = head.rate;
  for (t_seq_pattern& pattern : s->patterns) {
    seq_pattern_reset_header(pattern);
    for (t_seq_step& step : pattern.steps) kind.init_step(step);
  }
  for (t_seq_song& song : s->songs) seq_song_clear(song);
  s->tempo_coarse = 120;
  s->redraw_random = 1;
  seq_update_tempo(*s);
  s->tick = tick_sequencer;
  s->process = process_sequencer;
  s->set_parameter = seq_set_parameter;
  s->get_parameter = seq_get_parameter;
  s->save_state = seq_save_state;
  s->load_state = seq_load_state;
  s->save_extra_state = seq_save_extra_state;
  s->load_extra_state = seq_load_extra_state;
  module_set_names(s, kind.type_key, head.name);
  return s;
}

void sequencer_seed_random(ModuleRecord* record, uint32_t seed) {
  if (record) seq_of(record).random.seed(seed);
}
