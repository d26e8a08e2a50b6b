// The automatic tuning off the audio thread: a tune command copies what the search reads into
// the record's own scratch instrument and wakes its worker; the block that finds the search done
// takes the result over, unless what the search read has changed meanwhile (it then runs again
// on the new settings) or a load or reset has come since (the result is dropped).
#include <algorithm>
#include <array>
#include <memory>

#include "modules/wave_guide/brass_record.h"
#include "platform/background_job.h"

namespace brass {

namespace {

// The parameters the lip resonance, the bore design and both tunings read.
constexpr Param kWatched[] = {reed_quality_factor, reed_phase_lag, reed_gain,     cup_radius,
                              tube_radius,         embouchure_radius, embouchure_length,
                              loss_embouchure,     loss_embouchure_rad, tube_radius_rad,
                              tube_losses_gain,    ap,              embouchure_gain,
                              reed_frequency,      z_cor,           register_hole,
                              overblow_note,       piston,          pitchbase};
constexpr int kWatchedCount = sizeof(kWatched) / sizeof(kWatched[0]);

// What a search starts from; a record whose own differs no longer wants its result.
struct TuningInputs {
  std::array<float, kWatchedCount> values;
  double lip_w, mode_sign, radiation_sign, tube_end_sign, tube_theta, embouchure_phi;
  int localized_flag, strong_reed_flag;
  std::array<float, kNotes> zeta;
  // The delays and note map a tuning leaves as they are for the notes it does not move.
  std::array<int, kNotes> tube_delay, reg_delay, tube_d, reg_d, corresp;
  bool operator==(const TuningInputs&) const = default;
};

template <class From, class To>
void copy_notes(const From& from, To& to) {
  std::copy(from.begin(), from.begin() + kNotes, to.begin());
}

TuningInputs inputs_of(Brass& b) {
  TuningInputs in;
  for (int k = 0; k < kWatchedCount; ++k) in.values[k] = b.entry(kWatched[k]).getValue();
  in.lip_w = b.lip_w;
  in.mode_sign = b.mode_sign;
  in.radiation_sign = b.radiation_sign;
  in.tube_end_sign = b.tube_end_sign;
  in.tube_theta = b.tube_theta;
  in.embouchure_phi = b.embouchure_phi;
  in.localized_flag = b.localized_flag;
  in.strong_reed_flag = b.strong_reed_flag;
  copy_notes(b.zeta_table, in.zeta);
  copy_notes(b.tube_delay, in.tube_delay);
  copy_notes(b.reg_delay, in.reg_delay);
  copy_notes(b.it(tube_D), in.tube_d);
  copy_notes(b.it(reg_D), in.reg_d);
  copy_notes(b.it(note_corresp_table), in.corresp);
  return in;
}

// The scratch instrument set from the live one: every scalar parameter and what inputs_of keeps.
void prepare_scratch(Brass& s, Brass& b, const TuningInputs& in) {
  for (const ParamRow& row : kParamRows) {
    if (row.kind == Kind::Float) s.f[row.param].setValue(b.f[row.param].getValue());
    if (row.kind == Kind::Int) s.i[row.param].setValue(b.i[row.param].getValue());
  }
  s.fs = b.fs;
  s.lip_w = in.lip_w;
  s.mode_sign = in.mode_sign;
  s.radiation_sign = in.radiation_sign;
  s.tube_end_sign = in.tube_end_sign;
  s.tube_theta = in.tube_theta;
  s.embouchure_phi = in.embouchure_phi;
  s.localized_flag = in.localized_flag;
  s.strong_reed_flag = in.strong_reed_flag;
  copy_notes(in.zeta, s.zeta_table);
  copy_notes(in.tube_delay, s.tube_delay);
  copy_notes(in.reg_delay, s.reg_delay);
  copy_notes(in.tube_d, s.it(tube_D));
  copy_notes(in.reg_d, s.it(reg_D));
  copy_notes(in.corresp, s.it(note_corresp_table));
}

// A level table changes hands whole; the live tuning's row pointer follows it.
void swap_level_table(Brass& b, Brass& s, Param p) {
  std::vector<t_note_vel_control>& live = b.nv(p);
  std::vector<t_note_vel_control>& made = s.nv(p);
  const double* first = live.front().level;
  if (b.row >= first && b.row < first + kNotes * kNotes)
    b.row = made.front().level + (b.row - first);
  live.swap(made);
}

// Everything brass_tune_instrument writes, from the scratch into the live instrument.
void take_result(Brass& b, Brass& s) {
  b.lip = s.lip;
  std::copy(std::begin(s.mouth), std::end(s.mouth), b.mouth);
  std::copy(std::begin(s.mouth_delay), std::end(s.mouth_delay), b.mouth_delay);
  b.apex = s.apex;
  for (auto [from, to] : {std::pair{&s.rad_a, &b.rad_a}, {&s.rad_b, &b.rad_b},
                          {&s.tube_length, &b.tube_length}})
    copy_notes(*from, *to);
  for (auto [from, to] : {std::pair{&s.bore_delay, &b.bore_delay},
                          {&s.register_delay, &b.register_delay}, {&s.tube_delay, &b.tube_delay},
                          {&s.reg_delay, &b.reg_delay}, {&s.it(tube_D), &b.it(tube_D)},
                          {&s.it(reg_D), &b.it(reg_D)},
                          {&s.it(note_corresp_table), &b.it(note_corresp_table)}})
    copy_notes(*from, *to);
  for (int n = 0; n < kNotes; ++n) {
    NoteFilters& to = b.filters[n];
    const NoteFilters& from = s.filters[n];
    std::copy(std::begin(from.imp_b), std::end(from.imp_b), to.imp_b);
    std::copy(std::begin(from.imp_a), std::end(from.imp_a), to.imp_a);
    std::copy(std::begin(from.imp_bd), std::end(from.imp_bd), to.imp_bd);
    std::copy(std::begin(from.imp_ad), std::end(from.imp_ad), to.imp_ad);
  }
  if (s.strong_reed_flag != 0) return;  // the piston tuning ends here
  copy_notes(s.ft(baU_pitch), b.ft(baU_pitch));
  swap_level_table(b, s, zeta_tuning);
  swap_level_table(b, s, reed_baU);
}

}  // namespace

struct TuningJob {
  TuningJob() : worker(run, this) {}
  static void run(void* self) { brass_tune_instrument(static_cast<TuningJob*>(self)->scratch); }

  Brass scratch;
  TuningInputs inputs{};
  bool again = false;
  bool dropped = false;
  BackgroundJob worker;  // last: its thread starts once the rest is built and stops first
};

namespace {

TuningJob& job_of(ModuleRecord* record) { return *static_cast<t_brass*>(record)->tuning; }

void start(TuningJob& job, Brass& b) {
  job.inputs = inputs_of(b);
  prepare_scratch(job.scratch, b, job.inputs);
  job.dropped = false;
  job.worker.request();
}

}  // namespace

t_brass::t_brass() : tuning(std::make_unique<TuningJob>()) {}
t_brass::~t_brass() = default;

void brass_request_tuning(ModuleRecord* record) {
  TuningJob& job = job_of(record);
  if (job.worker.idle())
    start(job, brass_of(record));
  else
    job.again = true;
}

void brass_drop_tuning(ModuleRecord* record) {
  TuningJob& job = job_of(record);
  job.dropped = !job.worker.idle();
  job.again = false;
}

void brass_take_tuning(ModuleRecord* record) {
  TuningJob& job = job_of(record);
  if (!job.worker.done()) return;
  Brass& b = brass_of(record);
  const bool wanted = !job.dropped && inputs_of(b) == job.inputs;
  if (wanted) take_result(b, job.scratch);
  job.worker.finish();
  if (job.again || (!wanted && !job.dropped)) start(job, b);
  job.again = false;
}

bool brass_tuning_pending(ModuleRecord* record) { return !job_of(record).worker.idle(); }

}  // namespace brass
