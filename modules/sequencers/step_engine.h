// The step engine every sequencer key runs: the record, the kind table through which a key's
// steps, outputs, parameters and reports differ, and the engine's shared routines (stepping in
// step_engine.cpp, the shared parameters in step_parameters.cpp, the state texts in
// step_state_text.cpp).
#pragma once

#include <cstring>
#include <iosfwd>

#include "modular/module_record.h"
#include "modules/sequencers/patterns.h"
#include "modules/sequencers/sequencers.h"
#include "platform/random15.h"

struct t_sequencer;

constexpr int kSeqMostOutputs = 7;

// Output values held from a frame on and written out when they change or at the block's end, so
// that a value an output keeps is filled in one run, however often the clock ticks meanwhile.
struct t_output_runs {
  float* out[kSeqMostOutputs];
  float value[kSeqMostOutputs];
  int start[kSeqMostOutputs];
  int count;

  // From the frame on, output k (counted from 0) holds the value.
  void hold(int k, int frame, float v) {
    // Compared as bits, so that a held -0 is not taken for 0.
    if (frame > start[k] && std::memcmp(&v, &value[k], sizeof v) == 0) return;
    fill(k, frame);
    start[k] = frame;
    value[k] = v;
  }
  // The buffer of output k, for the caller to write frames from..to - 1 itself.
  float* write_through(int k, int from, int to);
  void flush(int frames);

private:
  // The held value up to the frame.
  void fill(int k, int to) {
    float* o = out[k];
    const float v = value[k];
    for (int j = start[k]; j < to; ++j) o[j] = v;
  }
};

// A gate output that falls a number of rising clock edges after its start.
struct t_gate_timer {
  float counter;
  float length;
  float out;

  void advance() {
    if (length > counter) counter += 1;
    else out = 0;
  }
  // A start while the previous gate runs keeps it up for at least the rest of that gate.
  void start(float least) {
    out = 1;
    const float remaining = length - counter;
    counter = 1;
    length = remaining > least ? remaining : least;
  }
  void clear() { counter = length = out = 0; }
};

// What a key adds to the engine. Handlers that take an id answer -1 for ids they do not know.
struct t_sequencer_kind {
  const char* type_key;
  SeqStepKind steps;
  bool songs;
  int outputs;
  bool any_source_external;       // every clock source but 0 takes input 1
  bool pattern_end_rewinds_song;  // a pattern end in pattern mode moves the song to its start
  bool other_kinds_as_zero;       // a message of another kind acts with the value 0
  const int* load_report;         // ids reported after a state load, before the pattern report
  int load_report_count;
  void (*init_step)(t_seq_step& step);
  void (*report_pattern)(t_sequencer& s);
  void (*reset)(t_sequencer& s, int old_step);  // after the engine's own reset
  void (*edge)(t_sequencer& s);                 // a counted rising edge, before the step end
  void (*step_end)(t_sequencer& s);
  void (*stopped)(t_sequencer& s);              // every frame while stopped
  // Ends frames first..first + count - 1, whose step state is settled: advances what runs frame
  // by frame (the glide) and puts out outputs 4 on.
  void (*finish)(t_sequencer& s, t_output_runs& runs, int first, int count);
  int (*set)(t_sequencer& s, int id, float v, int a);
  int (*get)(t_sequencer& s, int id, int& value);
  void (*report_song_extra)(t_sequencer& s);   // after the song extra state is read
  // Over a quiet run while playing, where only the clock counts on: advances what moves frame by
  // frame and puts it out like finish; null when a kind's outputs hold through such runs.
  void (*run_on)(t_sequencer& s, t_output_runs& runs, int first, int count);
};

struct t_sequencer : ModuleRecord {
  const t_sequencer_kind* kind;
  t_seq_pattern patterns[kSeqPatterns];
  t_seq_song songs[kSeqSongs];
  float sampling_rate;
  int pattern_started;
  int step_running;
  bool clock_level, previous_clock;
  float half_period;
  // Frames counted towards the next toggle of the internal clock: whole frames since the last
  // toggle and what the half period left over, so that a run of frames is counted at once.
  int clock_frames;
  float clock_remainder;
  int step_ticks;
  int edge_seen;
  float tempo, tempo_coarse, tempo_fine;
  float glide_time;
  float swing;
  int clock_source;
  int play_mode, requested_mode;
  int pendulum_backward;
  int random_table[kSeqSteps];
  int redraw_random;
  int random_index, random_count;
  int once;
  int current_pattern, queued_pattern, edited_pattern;
  int step;
  float clock_out, run_out, reset_out;
  bool previous_run, previous_reset;
  int current_state;
  int reset_request;
  int change_pending, requested_state;
  int mode;          // song keys: 0 pattern mode, 1 song mode
  int current_song;
  Random15 random;
  // Control voltage.
  float level_out;
  float glide_value, glide_target, glide_increment;
  float glide_start;
  int glide_left, glide_frames;  // frames left of the ramp, and its whole length
  // Gates and notes.
  t_gate_timer gates[2];
  int pitch_display;
  float pitch, velocity, slide_out;
};

inline t_sequencer& seq_of(ModuleRecord* record) { return *static_cast<t_sequencer*>(record); }
inline t_seq_pattern& current_pattern(t_sequencer& s) { return s.patterns[s.current_pattern]; }
inline t_seq_pattern& edited_pattern(t_sequencer& s) { return s.patterns[s.edited_pattern]; }
inline t_seq_song& current_song(t_sequencer& s) { return s.songs[s.current_song]; }
inline bool is_odd_step(const t_sequencer& s) { return (s.step & 1) != 0; }
inline bool is_stopped(const t_sequencer& s) { return s.current_state == 0; }

// The observer's calls, made only when the record has one.
void seq_light(t_sequencer& s, int id, int value);
void seq_show(t_sequencer& s, int id);

// Builds the record of a kind from its creation text; null on a bad text.
ModuleRecord* create_sequencer_of(const t_sequencer_kind& kind, const char* creation_text);

// The record's parameter and state callbacks.
int seq_set_parameter(ModuleRecord* record, t_parameter_message* message);
int seq_get_parameter(ModuleRecord* record, int id, t_parameter_message* message);
int seq_save_state(ModuleRecord* record, std::ostream& stream, const char* indentation);
int seq_load_state(ModuleRecord* record, std::istream& stream);
// Mode 10000 is the current pattern's line, 10001 the current song; 1 for any other mode.
int seq_save_extra_state(ModuleRecord* record, std::ostream& stream, const char* indentation,
                         int mode);
int seq_load_extra_state(ModuleRecord* record, std::istream& stream, int mode, std::streampos);

// Tempo from its coarse and fine values, and the clock's half period and the glide time at it.
void seq_update_tempo(t_sequencer& s);
// Stop at the next rising clock edge and reset (a once pass ending).
void seq_stop_and_reset(t_sequencer& s);
// The first step the play mode in effect plays on a pattern.
void seq_first_step(t_sequencer& s, t_seq_pattern& pattern);
// The loop-end button n of the edited pattern; light_last lights button 15 on a release.
void seq_loop_end(t_sequencer& s, int n, float v, bool light_last);

// Start of a gate or note within the current step: a fraction of the step, plus the swing on
// odd steps, in clock edges.
int seq_step_offset(const t_sequencer& s, float fraction);
// The reset of the gate and note kinds: the song first, then the gates, then the step group.
void seq_gates_reset(t_sequencer& s, int old_step);
// The step of a per-step id whose first step has the id first, or -1.
inline int seq_step_index(int id, int first) {
  return id >= first && id < first + kSeqSteps ? id - first : -1;
}
// Any loop-end button id: its step, or -1.
int seq_loop_end_step(int id);
// Reports one id per step for each of the ids listed, step by step.
void seq_report_steps(t_sequencer& s, const int* ids, int count);

// Song mode (song keys).
void song_pattern_start(t_sequencer& s);
void song_report(t_sequencer& s);
void song_reset(t_sequencer& s);
int song_set(t_sequencer& s, int id, float v, int a);
int song_get(t_sequencer& s, int id, int& value);

// What most keys report after a state load before their pattern report, without and with songs.
inline constexpr int kSeqLoadReport[] = {kSeqPlayId,      kSeqClockSourceId, kSeqTempoCoarseId,
                                         kSeqTempoFineId, kSeqSwingId,       kSeqPlayModeId,
                                         kSeqPatternId,   kSeqOnceId};
inline constexpr int kSeqSongLoadReport[] = {
    kSeqPlayId,     kSeqClockSourceId, kSeqTempoCoarseId, kSeqTempoFineId, kSeqSwingId,
    kSeqPlayModeId, kSeqPatternId,     kSeqSongId,        kSeqSongModeId,  kSeqOnceId};

// The kinds.
extern const t_sequencer_kind kControlVoltageKind;
extern const t_sequencer_kind kControlVoltageSongKind;
extern const t_sequencer_kind kSingleGateKind;
extern const t_sequencer_kind kSingleGateSongKind;
extern const t_sequencer_kind kDualGateKind;
extern const t_sequencer_kind kDualGateSongKind;
extern const t_sequencer_kind kMultiKind;
