// The organ: its pipe network inside the inner resonator, the voicing of every note, and the
// note change that silences the new pipe and restarts the jet with that pipe's voicing.
#include "modules/wave_guide/organ.h"

#include <algorithm>
#include <exception>
#include <string>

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

void build_organ_pipes(t_resonator& network) {
  free_resonator_network(network);
  network_reserve(network, kOrganPipeCount, 0, kOrganPipeCount, 1, 1);
  for (int p = kOrganLowestPipe; p <= kOrganHighestPipe; ++p)
    add_cylinder(network, pipe_name(p), pipe_row(p).radius, pipe_row(p).length);
  for (int p = kOrganLowestPipe; p <= kOrganHighestPipe; ++p)
    add_ending(network, pipe_name(p), kRightEnd, kRadiating);
  create_note_table(network);
  for (int i = 0; i < kNoteTableSize; ++i) {
    network.note_table[i].count = 1;
    network.note_table[i].name = pipe_name(pipe_of(i + 1));
  }
  resolve_note_pipes(network);
  add_input(network, pipe_name(kOrganLowestPipe), kLeftEnd, 0);
  add_output(network, pipe_name(kOrganLowestPipe), kRightEnd, true);
}

void init_organ_notes(t_flute* f) {
  for (t_flute_control& entry : f->controls) {
    const int pipe = pipe_of(entry.note);
    const bool piped = entry.note == pipe;
    const OrganPipe& voicing = piped ? pipe_row(pipe) : kOutsideVoicing;
    entry.pipe_area = circle_area(pipe_row(pipe).radius);
    entry.pressure_gain = voicing.pressure_gain;
    entry.output_gain = voicing.output_gain;
    entry.jet_width = voicing.jet_width;
    entry.distance = voicing.distance;
    entry.delta_d = voicing.delta_d;
    compute_note_control(f, entry);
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
}

void init_organ_mouth(t_flute* f) {
  flute_set_mouth(f, kImpedanceFactor / f->network->inputs[0].impedance);
  take_pipe(*f, f->network->note_table[0]);
  clear_flue_states(*f);
  f->pressure_gain = 0.0f;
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
  clear_flue_states(f);
}

struct OrganOwner {
  static constexpr float kMouthReflection = 0.92f;
  static void note(t_flute& f, float pitch) {
    const int n = flute_note_of(pitch);
    if (n != f.network->current_note) start_note(f, n);
  }
  static bool may_lengthen(t_flute&, int frame) { return frame == 0; }
  static float output_gain(const t_flute& f) { return f.output_gain; }
  static float incoming(const t_flute& f) { return mouth_incoming(f); }
  // Only the sounding pipe advances.
  static void pipe_step(t_flute& f, float outgoing) {
    mouth_pipe_step(f, outgoing, [](t_flute& pipe) {
      pipe.current_ending->operation(pipe.current_ending);
      cell_step_back(pipe.pipe_right_read);
    });
  }
};

}  // namespace

ModuleRecord* create_organ(const char* creation_text) {
  t_flute* f = create_flute_record(creation_text, "organ", "organ", kOrganVoice);
  if (!f) return nullptr;
  f->process = process_flue<OrganOwner>;
  f->output_gain = 1.0f;
  try {
    build_organ_pipes(*f->network);
    if (!flute_finish(f, kLongestJet)) throw std::bad_alloc();
    init_organ_notes(f);
    init_organ_mouth(f);
  } catch (const std::exception&) {
    module_free(f);
    return nullptr;
  }
  return f;
}
