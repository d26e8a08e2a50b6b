// The organ: its pipe network inside the inner resonator, the voicing of every note, the tuning
// that keeps each pipe and its jet on its note at any rate, the note change that silences the
// new pipe and restarts the jet with that pipe's voicing, and the bend of a sounding pipe.
#include "modules/wave_guide/organ.h"

#include <algorithm>
#include <array>
#include <complex>
#include <cmath>
#include <exception>
#include <string>

#include "dsp/constants.h"
#include "dsp/fractional_allpass.h"
#include "modular/module_tree.h"
#include "modules/wave_guide/flute_common.h"
#include "modules/wave_guide/organ_pipes.h"

namespace {

const t_flute_voice kOrganVoice{.canal_length = 0.098031f,
                                .canal_height = 0.002f,
                                .flue_labium_dist = 0.003331f,
                                .jet_width = 0.012362f,
                                .jet_width_max = 0.04f,
                                .constriction_end_correction = 0.0089f,
                                .labium_range = 0.002f,
                                .jet_ampli_cst = 0.8614f,
                                .jet_ampli_scale = 10.0f,
                                .b_constant = 0.45f,
                                .vortex_ampli = 0.47244f,
                                .vortex_scale = 2.5f,
                                .noise_ampli = 1.181f,
                                .noise_scale = 120.0f,
                                .K = 24284.918f};

// Notes beyond the pipes sound the end pipe with this voicing (silent: no pressure gain).
const OrganPipe kOutsideVoicing{0, 0, 0.0f, 0.004f, 0.013f, 0.004f, 0.004f};

int pipe_of(int note) { return std::clamp(note, kOrganLowestPipe, kOrganHighestPipe); }

std::string pipe_name(int pipe) { return "tube_" + std::to_string(pipe); }

const OrganPipe& pipe_row(int pipe) { return kOrganPipes[pipe - kOrganLowestPipe]; }

// At any rate other than the voicing rate every pipe keeps the phase its loop had there at its
// note, so it sounds what it sounded there.
// The shortest round trip a pipe's line gives the mouth: two cells each way, so that what the
// far end sends back is written before the mouth reads it.
constexpr int kShortestRoundTrip = 3;

const OrganPipeMend* mend_of(int pipe) {
  for (int i = 0; i < kOrganPipeMendCount; ++i)
    if (kOrganPipeMends[i].pipe == pipe) return &kOrganPipeMends[i];
  return nullptr;
}

float pipe_length(int pipe) {
  const OrganPipeMend* mend = mend_of(pipe);
  return mend ? mend->length : pipe_row(pipe).length;
}

// A pipe's round trip along its line, in samples at the voicing rate.
double voiced_round_trip(int pipe) {
  if (const OrganPipeMend* mend = mend_of(pipe))
    return 2.0 * mend->length * kVoicingRate / kSpeedOfSound;
  return cylinder_cell_count(pipe_row(pipe).length, kVoicingRate) - 2;
}

double note_frequency(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// The voicing of a note that sounds the pipe: the pipe's own, or the outside voicing.
void voice_entry(t_flute_control& entry, int pipe, bool own) {
  const OrganPipe& voicing = own ? pipe_row(pipe) : kOutsideVoicing;
  const OrganPipeMend* mend = own ? mend_of(pipe) : nullptr;
  entry.pipe_area = circle_area(pipe_row(pipe).radius);
  entry.pressure_gain = voicing.pressure_gain;
  entry.output_gain = voicing.output_gain;
  entry.jet_width = voicing.jet_width;
  entry.distance = mend && mend->distance > 0 ? mend->distance : voicing.distance;
  entry.delta_d = voicing.delta_d;
}

// What the pipe's two ends make of a wave at an angle: the mouth's reflection and the far end's
// radiation, each -1 at 0 Hz.
struct EndResponses {
  std::complex<double> mouth, radiation;
};
EndResponses end_responses(const t_flute& f, int pipe, float rate, double angle) {
  t_flute_control entry{};
  voice_entry(entry, pipe, true);
  return {mouth_response(note_mouth(f, entry, rate), angle),
          radiation_response(radiation_filter(pipe_row(pipe).radius, rate), angle)};
}

// The phase delay in samples, at an angle, of what the two ends add to the pipe's line.
double end_delay(const t_flute& f, int pipe, float rate, double angle) {
  const EndResponses ends = end_responses(f, pipe, rate, angle);
  return -(std::arg(-ends.mouth) + std::arg(-ends.radiation)) / angle;
}

// What is left of a wave at an angle after both ends.
double end_gain(const t_flute& f, int pipe, float rate, double angle) {
  const EndResponses ends = end_responses(f, pipe, rate, angle);
  return std::abs(ends.mouth) * std::abs(ends.radiation);
}

// A pipe's loop at a rate: the whole samples of its line's round trip, the all-pass that adds
// the fraction (between half a sample and one and a half), exact at the pipe's note, and the gain
// that gives the loop at its note what its ends lose at the voicing rate (the ends' filters lose
// less at a higher rate, and a pipe losing less speaks louder: 1.7 dB at C7 at 96 kHz).
struct PipeTuning {
  int cells;
  bool mouth_reads_sooner;  // the return one sample short of the line's two halves
  float eta;
  float loop_gain;
};
using PipeTunings = std::array<PipeTuning, kOrganPipeCount>;

PipeTuning pipe_tuning(const t_flute& f, int pipe) {
  const double frequency = note_frequency(pipe);
  const double scale = f.fs / kVoicingRate;
  const double angle = kTwoPi * frequency / f.fs;
  // Where the ends add more or less delay at this rate than at the voicing rate, the line
  // gives it back (exactly nothing at the voicing rate itself).
  const double ends = end_delay(f, pipe, kVoicingRate, kTwoPi * frequency / kVoicingRate) * scale -
                      end_delay(f, pipe, f.fs, angle);
  const double travel = voiced_round_trip(pipe) * scale + ends;
  const int whole = std::max(
      static_cast<int>(std::floor(travel - kFractionalAllpassShortest)), kShortestRoundTrip);
  const int half = (whole + 1) / 2;
  const float loop_gain =
      f.fs == kVoicingRate
          ? 1.0f
          : static_cast<float>(end_gain(f, pipe, kVoicingRate, kTwoPi * frequency / kVoicingRate) /
                               end_gain(f, pipe, f.fs, angle));
  return {2 * half + 2, whole % 2 == 1, fractional_allpass_eta(travel - whole, angle), loop_gain};
}

PipeTunings tune_pipes(const t_flute& f) {
  PipeTunings tunings;
  for (int p = kOrganLowestPipe; p <= kOrganHighestPipe; ++p)
    tunings[p - kOrganLowestPipe] = pipe_tuning(f, p);
  return tunings;
}

const PipeTuning& tuning_of(const PipeTunings& tunings, int note) {
  return tunings[pipe_of(note) - kOrganLowestPipe];
}

void build_organ_pipes(t_resonator& network, const PipeTunings& tunings) {
  free_resonator_network(network);
  network_reserve(network, kOrganPipeCount, 0, kOrganPipeCount, 1, 1);
  for (int p = kOrganLowestPipe; p <= kOrganHighestPipe; ++p)
    add_cylinder(network, pipe_name(p), pipe_row(p).radius, pipe_length(p),
                 tuning_of(tunings, p).cells);
  for (int p = kOrganLowestPipe; p <= kOrganHighestPipe; ++p)
    add_ending(network, pipe_name(p), kRightEnd, kRadiating);
  create_note_table(network);
  for (int i = 0; i < kNoteTableSize; ++i) {
    network.note_table[i].count = 1;
    network.note_table[i].name = pipe_name(pipe_of(i + 1));
  }
  resolve_note_pipes(network);
  for (t_note_config& entry : network.note_table)
    if (tuning_of(tunings, entry.note).mouth_reads_sooner)
      entry.pipe_left_read = entry.pipe_left_read->previous;
  add_input(network, pipe_name(kOrganLowestPipe), kLeftEnd, 0);
  add_output(network, pipe_name(kOrganLowestPipe), kRightEnd, true);
}

void init_organ_notes(t_flute* f, const PipeTunings& tunings) {
  for (t_flute_control& entry : f->controls) {
    const int pipe = pipe_of(entry.note);
    voice_entry(entry, pipe, entry.note == pipe);
    compute_note_control(f, entry);
    entry.tuning_eta = tuning_of(tunings, entry.note).eta;
    entry.loop_gain = tuning_of(tunings, entry.note).loop_gain;
  }
}

void take_pipe(t_flute& f, const t_note_config& entry) {
  f.mouth_write = entry.pipe_left_write;
  f.mouth_read = entry.pipe_left_read;
  f.pipe_right_read = entry.pipe_right_read;
  f.current_ending = entry.ending;
}

void clear_flue_states(t_flute& f) {
  f.current_row = -1;
  f.V = f.V_mean = f.p_m = 0.0f;
  f.noise_y1 = f.noise_y2 = f.noise_x1 = f.noise_x2 = 0.0f;
  f.jet_x1 = f.jet_x2 = 0.0f;
  f.Z1 = f.Z2 = f.J = f.Q1 = f.Q2 = f.q1 = f.q2 = f.u_ac = 0.0f;
  f.jet_fraction = 0.0f;
}

void init_organ_mouth(t_flute* f) {
  flute_set_mouth(f, kImpedanceFactor / f->network->inputs[0].impedance);
  take_pipe(*f, f->network->note_table[0]);
  clear_flue_states(*f);
  f->pressure_gain = 0.0f;
  f->pipe_loop_gain = 1.0f;
}

// Sounds the pipe of a new note from silence, with a fresh jet and the note's voicing.
void start_note(t_flute& f, int note) {
  t_resonator& network = *f.network;
  network.current_note = note;
  const t_note_config& entry = network.note_table[note - 1];
  const t_flute_control& c = f.controls[note - 1];
  take_pipe(f, entry);
  clear_chained_list_float(entry.element->line.get());
  clear_chained_list_float(f.jet_line.get());
  f.jet_read = f.jet_write->previous;
  f.jet_delay = f.jet_cell_count;
  f.pressure_gain = c.pressure_gain;
  f.output_gain = c.output_gain;
  f.gm = c.gm;
  f.l = c.l;
  f.m = c.m;
  f.A = c.A;
  f.vortex_base = c.vortex_base;
  f.vortex_coefficient = c.vortex_base * f.vortex_ampli;
  f.c_j = c.c_j;
  f.o = c.o;
  f.t = c.t;
  f.u = c.u;
  f.jet_width = c.jet_width;
  f.jet_area = c.jet_area;
  f.pipe_area = c.pipe_area;
  f.flue_labium_dist = c.distance;
  f.jet_delay_target = c.jet_delay_at_v_min;
  f.K = c.K;
  f.jet_delay_factor = f.flue_labium_dist * f.fs / f.convection_factor;
  f.jet_table = jet_table_index(f.flue_labium_dist);
  t_ending& ending = *f.current_ending;
  ending.x1 = ending.y1 = 0.0f;
  ending.read = entry.pipe_right_read;
  ending.write = entry.pipe_right_read->next;
  f.pipe_tuning.eta = c.tuning_eta;
  f.pipe_loop_gain = c.loop_gain;
  f.pipe_tuning.clear();
  clear_flue_states(f);
}

struct OrganOwner : flue::VoicedJet {
  static constexpr float kMouthReflection = 0.92f;
  // The pipe is chosen by the frame (process_organ).
  static void note(t_flute&, float) {}
  static bool may_lengthen(t_flute&, int frame) { return frame == 0; }
  static float output_gain(const t_flute& f) { return f.output_gain; }
  // Half a sample of the organ's voiced jet is the mouth's own step, a sample at any rate: with
  // the pipes' loop gains kept, a jet kept whole in time sounds up to 11 cents flat at 96 kHz.
  static int jet_target(t_flute& f) { return jet_target_keeping(f, 0.5); }
  // The wave back from the pipe through its tuning all-pass and its loop gain, once a sample.
  static float incoming(t_flute& f) {
    return f.pipe_tuning.run(mouth_incoming(f)) * f.pipe_loop_gain;
  }
  // Only the sounding pipe advances.
  static void pipe_step(t_flute& f, float outgoing) {
    mouth_pipe_step(f, outgoing, [](t_flute& pipe) {
      pipe.current_ending->operation(pipe.current_ending);
      cell_step_back(pipe.pipe_right_read);
    });
  }
};

// A pitch off its pipe's note by no more than this (semitones) bends the sounding pipe; further
// off, or where a gate rises, the note's own pipe starts afresh. A key struck with a wheel of two
// semitones at one end takes the pipe of its bent pitch, and the wheel then swings it four
// semitones to the other end: the reach is that and some.
constexpr double kBendReach = 4.5;
// Closer to the note than this is no bend (a pitch from a keyboard lies within float rounding).
constexpr double kNoBend = 1e-4;
constexpr float kGateHigh = 0.1f;
// A start clears the new pipe's line, thousands of cells for a low pipe at 192 kHz: noise at the
// gate or the pitch started one almost every frame. Starts wait for credit, one frame's worth a
// frame and this long's worth a start, at most kNoteBurst of them: played notes start at once,
// and no input clears more than about a line in that time.
constexpr double kNoteChangeSeconds = 128 / 44100.0;
constexpr int kNoteBurst = 2;

int note_change_frames(const t_flute& f) {
  return std::max(1, static_cast<int>(std::lround(f.fs * kNoteChangeSeconds)));
}

// The frame's bend of the sounding pipe in semitones, after choosing the pipe: a rising gate
// takes the note's own (the note of the frame its credit allows it), and so does a pitch beyond
// the bend's reach.
double choose_pipe(t_flute& f, float gate, float pitch) {
  const bool rises = gate > kGateHigh && !(f.gate_previous > kGateHigh);
  f.gate_previous = gate;
  const double played = static_cast<double>(12.0f * pitch) + 60;
  const int n = flute_note_of(pitch);
  double bend = played - f.network->current_note;
  const bool other = n != f.network->current_note;
  f.note_pending = (f.note_pending || rises) && other;
  const bool wanted = other && (f.note_pending || !(std::fabs(bend) <= kBendReach));
  if (f.note_credit.take(wanted, note_change_frames(f), kNoteBurst)) {
    start_note(f, n);
    f.note_pending = false;
    bend = played - n;
  }
  return std::fabs(bend) < kNoBend ? 0.0 : std::clamp(bend, -kBendReach, kBendReach);
}

// The organ's block: under a bend the whole mouth and pipe run faster or slower by the bend's
// ratio, their output read between their samples, so the pitch moves without a new attack; at
// no bend, one step a frame, the pipe's samples as they are.
void process_organ(ModuleRecord* record, int frames) {
  t_flute& f = *flute_of(record);
  const FlueBlock block = begin_flue_block(record, f);
  const float* gate = module_input_buffer(record, 1);
  DenormalGuard guard;
  for (int i = 0; i < frames; ++i) {
    const double bend = choose_pipe(f, gate[i], block.pitch[i]);
    f.bend_lag -= bend == 0 ? 1.0f : static_cast<float>(std::exp2(bend / 12));
    while (f.bend_lag < 0) {
      f.pipe_previous = f.pipe_latest;
      f.pipe_latest = flue::flue_sample<OrganOwner>(f, block.gate, block.pressure[i],
                                                    block.pitch[i], block.noise, i);
      f.bend_lag += 1;
    }
    block.out[i] = f.pipe_latest - f.bend_lag * (f.pipe_latest - f.pipe_previous);
  }
}

}  // namespace

ModuleRecord* create_organ(const char* creation_text) {
  t_flute* f = create_flute_record(creation_text, "organ", "organ", kOrganVoice);
  if (!f) return nullptr;
  f->process = process_organ;
  f->output_gain = 1.0f;
  try {
    const PipeTunings tunings = tune_pipes(*f);
    build_organ_pipes(*f->network, tunings);
    if (!flute_finish(f, kLongestJet)) throw std::bad_alloc();
    init_organ_notes(f, tunings);
    init_organ_mouth(f);
  } catch (const std::exception&) {
    module_free(f);
    return nullptr;
  }
  return f;
}
