// The flue excitation that the organ and the flute share: a jet from the flue channel crosses
// the mouth to the labium, is deflected by the pipe's acoustic flow and injects flow into the
// pipe, with vortex losses and turbulence noise. The pipe is a waveguide network inside an inner
// resonator record; each owner adds its note handling and its pipe step (the Owner policy).
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "dsp/change_credit.h"
#include "dsp/denormal_guard.h"
#include "dsp/fractional_allpass.h"
#include "modular/module_record.h"
#include "modular/record_noise.h"
#include "modular/record_ports.h"
#include "modules/wave_guide/flue_parameters.h"
#include "modules/wave_guide/flute_bore.h"
#include "modules/wave_guide/network.h"
#include "platform/numbers.h"

constexpr int kJetTableCount = 81;
// The flute's tuning all-passes, each adding half a sample to one and a half: its notes' loops
// lack from a quarter of a sample to nearly four at 96 kHz (the cross fingerings the most).
constexpr int kFluteTuningChain = 4;
constexpr int kJetTableRows = 100;
constexpr float kHalfAirDensity = 0.6f;
// The flue's delta_d before a message or a special fingering gives another.
constexpr float kFlueDeltaD = 0.004f;

// The voicing and mouth coefficients of one note.
struct t_flute_control {
  int note;
  int jet_delay_at_v_min;
  float delta_d;
  float pressure_gain, output_gain;
  float jet_width, distance;
  float c_j, K, jet_area, pipe_area;
  float gm, l, m, A, vortex_base, o, t, u;
  // The all-pass coefficient that tunes the note's pipe (the organ) or bore (the flute, each of
  // its chain) between whole samples.
  float tuning_eta;
  // Organ: what the wave back at the mouth is scaled by, so that the pipe's loop keeps at its
  // note the gain it had at the voicing rate (1 there).
  float loop_gain;
};

struct t_jet_row {
  float b0, a1, a2;
};

// Creation values that differ between the flute and the organ.
struct t_flute_voice {
  float canal_length, canal_height;
  float flue_labium_dist, jet_width, jet_width_max;
  float constriction_end_correction;
  float labium_range;
  float jet_ampli_cst, jet_ampli_scale;
  float b_constant;
  float vortex_ampli, vortex_scale;
  float noise_ampli, noise_scale;
  float K;
};

struct t_flute : ModuleRecord {
  ~t_flute();
  int buffer_size, input_count, output_count;
  int current_row, jet_delay, jet_delay_target;
  int jet_cell_count;
  float fs;
  float canal_length, canal_height;
  float delta_d;
  float mouth_area;
  float flue_labium_dist;
  float jet_width, jet_width_max;
  float pipe_area;
  float constriction_end_correction, mouth_end_correction;
  float labium_position, labium_range;
  float x_max;
  float convection_factor;
  float jet_ampli_cst, jet_ampli_scale;
  float b_constant;
  float vortex_ampli, vortex_scale, vortex_coefficient;
  float noise_ampli, noise_scale, noise_gain;
  float strouhal_factor;
  float st_max_noise;
  float jet_low, jet_high;
  float V, V_mean;
  float p_m;
  float noise_y1, noise_y2, noise_x1, noise_x2;
  float inverse_hb;
  float c_j;
  float K;
  float w;
  float jet_delay_factor;
  float g, gm, M, l, m, A, vortex_base, o, t, u;
  float J, J_prev;
  float Q1, Q2, Z1, Z2, q1, q2, jet_x2, jet_x1;
  float a1, a2, b0;
  float u_ac;
  float jet_area;
  float pressure_gain, output_gain;
  float delta_jet_filter;
  int lengthen_counter;
  int jet_table;  // the jet filter table in force
  ModuleRecord* inner;
  t_resonator* network;
  t_ending* current_ending;
  t_cell_float* mouth_write;
  t_cell_float* mouth_read;
  t_cell_float* pipe_right_read;
  // Organ: the sounding pipe's tuning, on the wave that returns to the mouth.
  FractionalAllpass pipe_tuning;
  float pipe_loop_gain;
  // Flute: where its rate is not the voicing rate, the all-pass chain that tunes the note's
  // loop, on the wave back at the mouth.
  bool bore_tuned;
  FractionalAllpass bore_tuning[kFluteTuningChain];
  // The part of a sample the jet's delay runs on past its whole cells.
  float jet_fraction;
  // Organ: the gate of the last frame; the pipe's last two samples and how far the frame's time
  // lies before the later one (the pipe runs faster or slower under a bend).
  float gate_previous;
  float pipe_previous, pipe_latest, bend_lag;
  // Organ: frames of credit for starting a note's pipe, and a rising gate's new note waiting
  // for it.
  ChangeCredit note_credit;
  bool note_pending;
  t_cell_float* jet_read;
  t_cell_float* jet_write;
  t_line jet_line;
  // The flute's bore laid out for its sample loop, when its lines allow.
  std::unique_ptr<t_flute_bore> bore;
  std::vector<float> tanh_table;
  std::vector<t_flute_control> controls;
  std::vector<t_jet_row> jet_tables;  // kJetTableCount tables of kJetTableRows rows
  // The turbulence's own noise: a source shared by every record on the thread would let one
  // instance's notes change another's.
  RecordNoise turbulence;
};

inline t_flute* flute_of(ModuleRecord* record) { return static_cast<t_flute*>(record); }

// A record with the shared callbacks, the voice's creation values and every derived value,
// the inner resonator created from "<rate> <block> 1 1 <inner_name>"; the owner then builds its
// pipes into flute->network. Null when memory is short.
t_flute* create_flute_record(const char* creation_text, const char* type_key,
                             const char* inner_name, const t_flute_voice& voice);
// The longest jet the mouth can hold, in metres of convection.
constexpr float kLongestJet = 0.009f;

// After the pipes: the jet line, with the cells of a jet of that length in use, and the
// per-note control list; false when memory is short.
bool flute_finish(t_flute* f, float jet_length);
// The voicing-dependent control values of one entry.
void compute_note_control(const t_flute* f, t_flute_control& entry);
// The mouth's pressure recursion of one entry at a rate: without the jet, the vortex and the
// noise, Z = o (t Q - u Q1 - gm Q2 + u Z1 + gm Z2) reflects the wave Q arriving from the pipe.
struct MouthReflection {
  float gm, t, u, o;
};
MouthReflection note_mouth(const t_flute& f, const t_flute_control& entry, float rate);
// What the mouth's recursion makes of the wave from the pipe at an angle (radians a sample).
std::complex<double> mouth_response(const MouthReflection& r, double angle);
// A radiating end's response, gain (1 + z^-1) / (1 + pole z^-1), at an angle.
std::complex<double> radiation_response(const t_radiation_filter& e, double angle);
// The rate the organ's pipes and the flute's bore were voiced at, each line cut to whole cells
// there.
constexpr float kVoicingRate = 44100.0f;
// Mouth coefficients for the pipe area at the mouth.
void flute_set_mouth(t_flute* f, float pipe_area);
// The note number of a pitch in octaves, held to the note table.
inline int flute_note_of(float pitch) {
  const double n = static_cast<double>(12.0f * pitch) + 60.5;
  return std::clamp(int_toward_zero(n), 1, kNoteTableSize);
}
// Index of the jet filter table the flue-labium distance selects.
int jet_table_index(float distance);

// The wave arriving at the mouth from the pipe's line, and the step of a pipe whose mouth writes
// into that line: the outgoing wave in, the pipe's own step, then the mouth's taps one cell on.
inline float mouth_incoming(const t_flute& f) { return f.mouth_read->value; }
template <class PipeStep>
void mouth_pipe_step(t_flute& f, float outgoing, PipeStep step) {
  f.mouth_write->value = outgoing;
  step(f);
  cell_step_back(f.mouth_write);
  cell_step_back(f.mouth_read);
}

namespace flue {

// The noise band-pass of one block, from the jet velocity the last block left.
struct NoiseFilter {
  float b0, a1, a2;
};
NoiseFilter noise_filter(const t_flute& f);

inline float tanh_lookup(const t_flute& f, float eta) {
  constexpr float kTanhScale = 999.99994f;
  const float position = ((eta - f.labium_position) * f.inverse_hb + f.x_max) * kTanhScale;
  const int last = static_cast<int>(f.tanh_table.size()) - 1;
  const int k = std::clamp(int_toward_zero(position) + 1, 0, last);
  return f.tanh_table[k];
}

// The jet crosses the mouth in the time it took at the voicing rate, cut to whole samples of
// that rate: its arrival reads between the line's cells by the fraction past them (none at the
// voicing rate itself).
struct VoicedJet {
  static float jet_arrival(const t_flute& f) {
    const float held = f.jet_read->value;
    return held + f.jet_fraction * (f.jet_read->next->value - held);
  }
  static int jet_target(t_flute& f) { return jet_target_keeping(f, 0.0); }
  // The same, where `samples` of the voiced delay are the mouth's own steps: they stay samples
  // at any rate, the rest keeps its time.
  static int jet_target_keeping(t_flute& f, double samples) {
    const float voiced = std::floor(f.jet_delay_factor * (kVoicingRate / f.fs) / f.V_mean);
    const double delay = (voiced - samples) * (static_cast<double>(f.fs) / kVoicingRate) + samples;
    const double whole = std::floor(delay);
    f.jet_fraction = static_cast<float>(delay - whole);
    return static_cast<int>(whole);
  }
};

// One sample of the jet and the mouth; Owner gives the note handling, the wave arriving at the
// mouth and the pipe's step with the mouth's outgoing wave, the mouth reflection, the output
// gain, when the jet delay may lengthen, and the jet's arrival and delay (VoicedJet's).
template <class Owner>
float flue_sample(t_flute& f, float gate, float pressure, float pitch,
                  const NoiseFilter& noise, int frame) {
  constexpr float kRowsPerMps = 1.0f, kRowOrigin = 1.0f, kVMin = 1.0f;
  Owner::note(f, pitch);
  const float p = std::max(0.0f, f.pressure_gain * pressure);
  f.V_mean = (p - kHalfAirDensity * f.V_mean * f.V_mean) * f.w + f.V_mean;
  f.V = (p - f.p_m - kHalfAirDensity * f.V * f.V) * f.w + f.V;
  float c = 0.0f, q = 0.0f;
  if (f.V < 0.0f) {
    f.V = 0.0f;
  } else {
    c = f.c_j * f.V;
    q = f.jet_area * f.V;
  }
  const float eta = std::clamp(Owner::jet_arrival(f) * f.jet_ampli_cst, f.jet_low, f.jet_high);
  f.J_prev = f.J;
  f.J = (1.0f + tanh_lookup(f, eta)) * c;

  int target = f.jet_delay_target, row = 0;
  if (f.V_mean > kVMin) {
    target = Owner::jet_target(f);
    row = std::min(int_toward_zero(std::floor((f.V_mean - kRowOrigin) * kRowsPerMps)),
                   kJetTableRows - 1);
  }
  if (row != f.current_row && gate != 0.0f) {
    const t_jet_row& r = f.jet_tables[f.jet_table * kJetTableRows + row];
    f.b0 = r.b0;
    f.a1 = r.a1;
    f.a2 = r.a2;
    f.current_row = row;
  }
  if (target < f.jet_delay) {
    cell_step_back(f.jet_read);
    --f.jet_delay;
  } else if (target >= f.jet_delay + 2 && Owner::may_lengthen(f, frame)) {
    f.jet_read = f.jet_read->next;
    f.J = f.J_prev;
    ++f.jet_delay;
  }
  cell_step_back(f.jet_read);

  const float x = f.K * (0.38f * (c - f.J) + 0.63661975f * f.u_ac);
  const float y1 = f.jet_write->next->value, y2 = f.jet_write->next->next->value;
  const float y = (x - f.jet_x2) * f.b0 - f.a1 * y1 - f.a2 * y2;
  f.jet_x2 = f.jet_x1;
  f.jet_x1 = x;
  f.jet_write->value = y;
  cell_step_back(f.jet_write);

  constexpr float kRandomScale = 6.103702e-5f;
  const float n = static_cast<float>(f.turbulence.next()) * kRandomScale - 1.0f;
  const float nz = f.V * f.V * noise.b0 * (n - f.noise_x2) - noise.a1 * f.noise_y1 -
                   noise.a2 * f.noise_y2;
  f.noise_y2 = f.noise_y1;
  f.noise_y1 = nz;
  f.noise_x2 = f.noise_x1;
  f.noise_x1 = n;

  const float Q = Owner::kMouthReflection * Owner::incoming(f);
  const float Z = f.o * (f.u * (f.Z1 - f.Q1) + f.gm * (f.Z2 - f.Q2) + f.t * Q + f.l * (q - f.q1) +
                         f.A * (f.J - f.J_prev) + f.g * (2.0f * f.q1 - q - f.q2) +
                         f.vortex_coefficient * f.u_ac * std::fabs(f.u_ac) + nz);
  f.p_m = Z + Q;
  f.u_ac = (Z - Q) * f.m;
  const float out = (Z + Q) * Owner::output_gain(f);
  f.q2 = f.q1;
  f.q1 = q;
  f.Q2 = f.Q1;
  f.Q1 = Q;
  f.Z2 = f.Z1;
  f.Z1 = Z;
  Owner::pipe_step(f, Z);
  return out;
}

}  // namespace flue

// A block's inputs and output and what its samples share, the block's settings taken.
struct FlueBlock {
  flue::NoiseFilter noise;
  const float *pressure, *pitch;
  float* out;
  float gate;
};

inline FlueBlock begin_flue_block(ModuleRecord* record, t_flute& f) {
  FlueBlock block;
  f.turbulence.begin(record);
  block.noise = flue::noise_filter(f);
  const float* gate = module_input_buffer(record, 1);
  block.pressure = module_input_buffer(record, 2);
  block.pitch = module_input_buffer(record, 3);
  block.out = module_output_buffer(record, 1);
  f.jet_table = jet_table_index(f.flue_labium_dist);
  block.gate = gate[0];
  f.lengthen_counter = 0;
  return block;
}

// Sample i of the block.
template <class Owner>
void play_flue_sample(t_flute& f, const FlueBlock& block, int i) {
  block.out[i] =
      flue::flue_sample<Owner>(f, block.gate, block.pressure[i], block.pitch[i], block.noise, i);
}

template <class Owner>
void process_flue(ModuleRecord* record, int frames) {
  t_flute& f = *flute_of(record);
  const FlueBlock block = begin_flue_block(record, f);
  DenormalGuard guard;
  for (int i = 0; i < frames; ++i) play_flue_sample<Owner>(f, block, i);
}
