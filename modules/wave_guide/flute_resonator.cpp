// The flute: a bore of thirteen cylinders with a tone hole between each two, its fingering table
// from note 60 to 91, and the note change that moves the covered holes without a reset.
#include "modules/wave_guide/flute_resonator.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "dsp/multiversion.h"
#include "modular/module_tree.h"
#include "modules/wave_guide/flute_common.h"
#include "modules/wave_guide/flute_tuning.h"

namespace {

const t_flute_voice kFluteVoice{.canal_length = 0.065512f,
                                .canal_height = 0.001f,
                                .flue_labium_dist = 0.003961f,
                                .jet_width = 0.012961f,
                                .jet_width_max = 0.05f,
                                .constriction_end_correction = 0.00899f,
                                .labium_range = 0.001f,
                                .jet_ampli_cst = 1.02f,
                                .jet_ampli_scale = 5.0f,
                                .b_constant = 0.4f,
                                .vortex_ampli = 0.98f,
                                .vortex_scale = 5.0f,
                                .noise_ampli = 0.12f,
                                .noise_scale = 10.0f,
                                .K = 19478.55f};

constexpr int kBoreTubes = 13;
constexpr int kToneHoles = 12;
constexpr float kBoreRadius = 0.008176f;
constexpr float kBoreLengths[kBoreTubes] = {0.25f, 0.02f, 0.02f, 0.02f, 0.03f, 0.03f, 0.03f,
                                            0.03f, 0.03f, 0.03f, 0.04f, 0.05f, 0.07f};
constexpr float kHoleLength = 0.008f;
constexpr float kHoleRadii[kToneHoles] = {0.0034f, 0.0032f, 0.003f,  0.0026f, 0.0027f, 0.0028f,
                                          0.0028f, 0.0026f, 0.0026f, 0.0023f, 0.0026f, 0.0031f};
// A fingering change moves each hole's surface by 1/128 every 4 samples.
constexpr float kTransitionStep = 0.0078125f;
constexpr int kTransitionPeriod = 4;
constexpr float kFluteOutputGain = 0.01f;
// The jet delay may lengthen by one cell once in this many samples of a block.
constexpr int kLengtheningPeriod = 200;

constexpr int kLowestNote = kFluteLowestNote;
constexpr int kHighestNote = kFluteHighestNote;
constexpr int kFingeredNotes = kFluteFingeredNotes;
constexpr float kPressureGains[kFingeredNotes] = {
    21,  27,  30.7f, 30,  31.75f, 37.64f, 45.52f, 49,  60.4f, 72,    71,  81.56f, 98.71f, 79.5f,
    82.5f, 105, 104, 130, 131.6f, 155,  175,   185.8f, 200, 200.4f, 225, 267,   371.6f, 330,
    366, 560, 541.6f, 491};

struct SpecialFingering {
  int note;
  std::vector<int> closed;
  float delta_d;
};

// The notes whose fingering or jet offset is not the plain run of holes 1 to k.
const SpecialFingering kSpecialFingerings[] = {
    {85, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, kFlueDeltaD},
    {86, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.003543f},
    {87, {1, 2, 3, 4, 6}, 0.002992f},
    {88, {1, 2, 3}, 0.002992f},
    {89, {1, 2}, 0.003543f},
    {90, {1, 3, 4, 5, 6, 7, 8, 10, 11}, 0.003543f},
    {91, {4, 5, 6, 7, 8, 10, 11}, 0.003858f},
};

std::string tube_name(int i) { return "tube_" + std::to_string(i); }
std::string hole_name(int g) { return "chimney_" + std::to_string(g); }

// The holes closed for a note: 1 to 72 - n below 72, 1 to 84 - n in the second register.
std::vector<int> closed_holes(int note) {
  for (const SpecialFingering& s : kSpecialFingerings)
    if (s.note == note) return s.closed;
  int last = 0;
  if (note >= kLowestNote && note <= 71) last = 72 - note;
  else if (note >= 73 && note <= 83) last = 84 - note;
  std::vector<int> holes;
  for (int g = 1; g <= last; ++g) holes.push_back(g);
  return holes;
}

float delta_d_of(int note) {
  for (const SpecialFingering& s : kSpecialFingerings)
    if (s.note == note) return s.delta_d;
  return kFlueDeltaD;
}

float pressure_gain_of(int note) {
  return note >= kLowestNote && note <= kHighestNote ? kPressureGains[note - kLowestNote] : 0.0f;
}

FluteBoreGeometry bore_geometry() {
  FluteBoreGeometry g{};
  std::copy(std::begin(kBoreLengths), std::end(kBoreLengths), g.section_lengths);
  std::copy(std::begin(kHoleRadii), std::end(kHoleRadii), g.hole_radii);
  g.section_radius = kBoreRadius;
  g.hole_length = kHoleLength;
  for (int n = kLowestNote; n <= kHighestNote; ++n)
    for (int h : closed_holes(n)) g.closed[n - kLowestNote][h - 1] = true;
  return g;
}

// The bore's lines are cut as the tuning says where it retunes, else to the rate's whole cells.
void create_pipes_chimneys_flute(t_resonator& network, const FluteBoreTuning& tuning) {
  free_resonator_network(network);
  network.transition_step = kTransitionStep;
  network.transition_period = kTransitionPeriod;
  network.current_note = network.closed_count = 0;
  network.to_open_count = network.to_close_count = 0;
  network.transition_active = network.transition_counter = 0;
  network_reserve(network, kBoreTubes + kToneHoles, kToneHoles, 1, 1, 1);
  for (int i = 1; i <= kBoreTubes; ++i) {
    const float length = kBoreLengths[i - 1];
    add_cylinder(network, tube_name(i), kBoreRadius, length,
                 tuning.retuned ? tuning.section_cells[i - 1]
                                : cylinder_cell_count(length, network.sampling_rate));
  }
  for (int g = 1; g <= kToneHoles; ++g) {
    if (tuning.retuned)
      add_chimney(network, hole_name(g), kHoleRadii[g - 1], kHoleLength, tuning.hole_cells);
    else
      add_chimney(network, hole_name(g), kHoleRadii[g - 1], kHoleLength);
  }
  add_ending(network, tube_name(kBoreTubes), kRightEnd, kRadiating);
  for (int g = 1; g <= kToneHoles; ++g) {
    const std::string main = tube_name(g), hole = hole_name(g), next = tube_name(g + 1);
    add_node(network, {{main.c_str(), kElementLeft}, {hole.c_str(), kElementRight},
                       {next.c_str(), kElementRight}}, 1, 2);
  }
  create_note_table(network);
  for (t_note_config& entry : network.note_table) {
    for (int g : closed_holes(entry.note)) entry.chimney_names.push_back(hole_name(g));
    entry.count = static_cast<int>(entry.chimney_names.size());
  }
  add_input(network, tube_name(1), kLeftEnd, 0);
  add_output(network, tube_name(1), kLeftEnd, true);
  resolve_note_chimneys(network);
  // The closed set takes a note's holes on the audio thread without allocating.
  network.closed_set.reserve(kTransitionListSize);
}

void init_flute_notes(t_flute* f, const FluteBoreTuning& tuning) {
  for (t_flute_control& entry : f->controls) {
    entry.pipe_area = f->pipe_area;
    entry.pressure_gain = pressure_gain_of(entry.note);
    entry.delta_d = delta_d_of(entry.note);
    entry.jet_width = f->jet_width;
    entry.distance = f->flue_labium_dist;
    compute_note_control(f, entry);
    if (entry.note >= kLowestNote && entry.note <= kHighestNote)
      entry.tuning_eta = tuning.eta[entry.note - kLowestNote];
  }
  f->bore_tuned = tuning.retuned;
}

void init_flute_mouth(t_flute* f) {
  t_resonator& network = *f->network;
  flute_set_mouth(f, kImpedanceFactor / network.inputs[0].impedance);
  f->pressure_gain = 0.0f;
  network.current_note = 0;
  const t_chained_list_float* mouth = find_resonator_element(tube_name(1), network)->line.get();
  f->mouth_write = mouth->left_write;
  f->mouth_read = mouth->left_read;
}

// The flute on its network's lines and junctions, at rates where a bore section is too short
// for the bore's rows.
struct FluteOwner : flue::VoicedJet {
  static constexpr float kMouthReflection = 0.98f;
  // The jet, the bore and the states run on through a note change.
  static void note(t_flute& f, float pitch) {
    ++f.lengthen_counter;
    t_resonator& network = *f.network;
    const int n = flute_note_of(pitch);
    if (n != network.current_note) {
      f.pressure_gain = f.controls[n - 1].pressure_gain;
      select_note_chimneys(network, n);
      f.A = f.controls[n - 1].A;
      for (FractionalAllpass& stage : f.bore_tuning) stage.eta = f.controls[n - 1].tuning_eta;
    }
    if (drive_chimney_transition(network) && f.bore) f.bore->holes_moved = true;
  }
  static bool may_lengthen(t_flute& f, int) {
    if (f.lengthen_counter != kLengtheningPeriod) return false;
    f.lengthen_counter = 0;
    return true;
  }
  static float output_gain(const t_flute&) { return kFluteOutputGain; }
  static float incoming(const t_flute& f) { return mouth_incoming(f); }
  // The twelve tone-hole junctions in bore order, then the radiating far end.
  static void pipe_step(t_flute& f, float outgoing) {
    mouth_pipe_step(f, outgoing, [](t_flute& flute) {
      t_resonator& network = *flute.network;
      for (t_node& node : network.nodes) junction_chimney(&node);
      ending_radiating(&network.endings[0]);
    });
  }
};

// The flute's mouth on its bore's rows, the wave back through the note's tuning where the rate
// is not the voicing rate.
struct FluteBoreOwner : FluteOwner {
  static float incoming(t_flute& f) {
    float wave = flute_bore_incoming(*f.bore);
    if (f.bore_tuned)
      for (FractionalAllpass& stage : f.bore_tuning) wave = stage.run(wave);
    return wave;
  }
  static void pipe_step(t_flute& f, float outgoing) { flute_bore_mouth(*f.bore, outgoing); }
};

// The mouth plays ahead of the junctions by as much as its wave takes to reach them, or up to
// a sample that moves the holes; then the junctions follow, taking the holes' new coefficients
// at that sample. Each sample sees what it would one sample at a time.
KESTREL_ALSO_AVX2_FLATTENED
void process_flute_on_bore(ModuleRecord* record, int frames) {
  t_flute& f = *flute_of(record);
  t_flute_bore& bore = *f.bore;
  const FlueBlock block = begin_flue_block(record, f);
  DenormalGuard guard;
  const int lead = flute_bore_lead(bore);
  for (int i = 0; i < frames;) {
    const int end = std::min(frames, i + lead);
    int j = i;
    while (j < end && !bore.holes_moved) play_flue_sample<FluteBoreOwner>(f, block, j++);
    if (bore.holes_moved) {
      flute_bore_run(bore, j - 1 - i);
      flute_bore_take_holes(bore, *f.network);
      bore.holes_moved = false;
      flute_bore_run(bore, 1);
    } else {
      flute_bore_run(bore, j - i);
    }
    i = j;
  }
}

}  // namespace

ModuleRecord* create_flute_resonator(const char* creation_text) {
  t_flute* f = create_flute_record(creation_text, "flute_resonator", "flute_resonator",
                                   kFluteVoice);
  if (!f) return nullptr;
  try {
    const FluteBoreTuning tuning = tune_flute_bore(*f, bore_geometry());
    create_pipes_chimneys_flute(*f->network, tuning);
    f->bore = flute_bore_of(*f->network);
    f->process = f->bore ? process_flute_on_bore : process_flue<FluteOwner>;
    if (!flute_finish(f, f->flue_labium_dist)) throw std::bad_alloc();
    init_flute_notes(f, f->bore ? tuning : FluteBoreTuning{});
    init_flute_mouth(f);
  } catch (const std::exception&) {
    module_free(f);
    return nullptr;
  }
  return f;
}
