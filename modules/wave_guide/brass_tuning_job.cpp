// The automatic tuning off the audio thread: a tune command copies what the search reads into
// the record's own scratch instrument and wakes its worker; the result lands a fixed time later
// in the record's own audio time, so that every render of the same input, at any pace, plays it
// from the same frame. There it is taken over, unless what the search read has changed meanwhile
// (it then runs again on the new settings) or a load or reset has come since (it is dropped).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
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

// The values the search derives from the parameters, and its switches.
constexpr double Brass::*kDerived[] = {&Brass::lip_w,         &Brass::mode_sign,
                                       &Brass::radiation_sign, &Brass::tube_end_sign,
                                       &Brass::tube_theta,     &Brass::embouchure_phi,
                                       &Brass::coarse_flag};
constexpr int Brass::*kSwitches[] = {&Brass::localized_flag, &Brass::strong_reed_flag};

template <class T, size_t N>
bool same_bits(const std::array<T, N>& a, const std::array<T, N>& b) {
  return std::memcmp(a.data(), b.data(), sizeof(T) * N) == 0;
}

template <class From, class To>
void copy_notes(const From& from, To& to) {
  std::copy(from.begin(), from.begin() + kNotes, to.begin());
}

}  // namespace

// What a search starts from; a record whose own differs no longer wants its result.
struct TuningInputs {
  std::array<float, kWatchedCount> values;
  std::array<double, std::size(kDerived)> derived;
  std::array<int, std::size(kSwitches)> switches;
  std::array<float, kNotes> zeta;
  // Each note's own lip frequency, which the resonance tuning tunes it with.
  std::array<float, kNotes> lip_frequency;
  // The delays and note map a tuning leaves as they are for the notes it does not move.
  std::array<int, kNotes> tube_delay, reg_delay, tube_d, reg_d, corresp;
  // Bit for bit: a NaN the search read is the same input again, not a change.
  bool operator==(const TuningInputs& o) const {
    return same_bits(values, o.values) && same_bits(derived, o.derived) &&
           same_bits(switches, o.switches) && same_bits(zeta, o.zeta) &&
           same_bits(lip_frequency, o.lip_frequency) &&
           same_bits(tube_delay, o.tube_delay) && same_bits(reg_delay, o.reg_delay) &&
           same_bits(tube_d, o.tube_d) && same_bits(reg_d, o.reg_d) &&
           same_bits(corresp, o.corresp);
  }
};

namespace {

TuningInputs inputs_of(Brass& b) {
  TuningInputs in;
  for (int k = 0; k < kWatchedCount; ++k) in.values[k] = b.entry(kWatched[k]).getValue();
  for (size_t k = 0; k < std::size(kDerived); ++k) in.derived[k] = b.*kDerived[k];
  for (size_t k = 0; k < std::size(kSwitches); ++k) in.switches[k] = b.*kSwitches[k];
  copy_notes(b.zeta_table, in.zeta);
  copy_notes(b.float_table(reed_freq), in.lip_frequency);
  copy_notes(b.tube_delay, in.tube_delay);
  copy_notes(b.reg_delay, in.reg_delay);
  copy_notes(b.int_table(tube_D), in.tube_d);
  copy_notes(b.int_table(reg_D), in.reg_d);
  copy_notes(b.int_table(note_corresp_table), in.corresp);
  return in;
}

// The scratch instrument set from the live one: every scalar parameter and what inputs_of keeps.
void prepare_scratch(Brass& s, Brass& b, const TuningInputs& in) {
  for (const ParamRow& row : kParamRows) {
    if (row.kind == Kind::Float)
      s.float_params[row.param].setValue(b.float_params[row.param].getValue());
    if (row.kind == Kind::Int) s.int_params[row.param].setValue(b.int_params[row.param].getValue());
  }
  s.fs = b.fs;
  s.fs_half = b.fs_half;
  s.fs_low = b.fs_low;
  copy_notes(b.note_frequency, s.note_frequency);
  for (size_t k = 0; k < std::size(kDerived); ++k) s.*kDerived[k] = in.derived[k];
  for (size_t k = 0; k < std::size(kSwitches); ++k) s.*kSwitches[k] = in.switches[k];
  copy_notes(in.zeta, s.zeta_table);
  copy_notes(in.lip_frequency, s.float_table(reed_freq));
  copy_notes(in.tube_delay, s.tube_delay);
  copy_notes(in.reg_delay, s.reg_delay);
  copy_notes(in.tube_d, s.int_table(tube_D));
  copy_notes(in.reg_d, s.int_table(reg_D));
  copy_notes(in.corresp, s.int_table(note_corresp_table));
}

// A level table changes hands whole; the live tuning's row pointer follows it.
void swap_level_table(Brass& b, Brass& s, Param p) {
  std::vector<t_note_vel_control>& live = b.level_table(p);
  std::vector<t_note_vel_control>& made = s.level_table(p);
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
                          {&s.register_delay, &b.register_delay},
                          {&s.tube_delay, &b.tube_delay},
                          {&s.reg_delay, &b.reg_delay},
                          {&s.int_table(tube_D), &b.int_table(tube_D)},
                          {&s.int_table(reg_D), &b.int_table(reg_D)},
                          {&s.int_table(note_corresp_table), &b.int_table(note_corresp_table)}})
    copy_notes(*from, *to);
  for (int n = 0; n < kNotes; ++n) {
    NoteFilters& to = b.filters[n];
    const NoteFilters& from = s.filters[n];
    std::copy(std::begin(from.imp_b), std::end(from.imp_b), to.imp_b);
    std::copy(std::begin(from.imp_a), std::end(from.imp_a), to.imp_a);
    std::copy(std::begin(from.imp_bd), std::end(from.imp_bd), to.imp_bd);
    std::copy(std::begin(from.imp_ad), std::end(from.imp_ad), to.imp_ad);
    to.bore_fraction = from.bore_fraction;
    to.register_fraction = from.register_fraction;
  }
  if (s.strong_reed_flag != 0) return;  // the piston tuning ends here
  copy_notes(s.float_table(baU_pitch), b.float_table(baU_pitch));
  swap_level_table(b, s, zeta_tuning);
  swap_level_table(b, s, reed_baU);
}

}  // namespace

struct TuningJob {
  TuningJob() : worker(run, this) {}
  static void run(void* self) { brass_tune_instrument(static_cast<TuningJob*>(self)->scratch); }

  Brass scratch;
  TuningInputs inputs{};
  // The record's audio time: frames of the blocks it has begun, and the frame at which the
  // search under way lands.
  int64_t clock = 0, landing = 0;
  bool again = false;
  bool dropped = false;
  BackgroundJob worker;  // last: its thread starts once the rest is built and stops first
};

namespace {

TuningJob& job_of(ModuleRecord* record) { return *static_cast<t_brass*>(record)->tuning; }

// The frame `at` of the record's audio time starts a search.
void start(TuningJob& job, Brass& b, int64_t at) {
  job.inputs = inputs_of(b);
  prepare_scratch(job.scratch, b, job.inputs);
  job.dropped = false;
  job.landing = at + std::llround(kTuningLandsAfterSeconds * b.fs);
  job.worker.request();
}

}  // namespace

t_brass::t_brass() : tuning(std::make_unique<TuningJob>()) {}
t_brass::~t_brass() = default;

void brass_request_tuning(ModuleRecord* record) {
  TuningJob& job = job_of(record);
  Brass& b = brass_of(record);
  if (!job.worker.started()) {
    // Run here, the search would stall the audio thread for its whole length.
    b.int_params[tune_instrument].setValue(0);
    report(record, b, tune_instrument);
    return;
  }
  if (job.worker.idle())
    start(job, b, job.clock);
  else
    job.again = true;
}

void brass_drop_tuning(ModuleRecord* record) {
  TuningJob& job = job_of(record);
  job.dropped = !job.worker.idle();
  job.again = false;
}

int brass_tuning_landing(ModuleRecord* record, int frames) {
  TuningJob& job = job_of(record);
  const int64_t begins = job.clock;
  job.clock += frames;
  if (job.worker.idle() || job.landing >= job.clock) return frames;
  // A landing due before the block (one second of audio shorter than a block) is taken at once.
  return static_cast<int>(std::max<int64_t>(job.landing - begins, 0));
}

void brass_take_tuning(ModuleRecord* record) {
  TuningJob& job = job_of(record);
  // The one wait of the audio thread, and only in a render faster than real time: at real-time
  // pace the search ended long before its landing (see kTuningLandsAfterSeconds).
  job.worker.wait();
  Brass& b = brass_of(record);
  const bool wanted = !job.dropped && inputs_of(b) == job.inputs;
  if (wanted) take_result(b, job.scratch);
  job.worker.finish();
  if (job.again || (!wanted && !job.dropped)) start(job, b, job.landing);
  job.again = false;
}

bool brass_tuning_pending(ModuleRecord* record) { return !job_of(record).worker.idle(); }

}  // namespace brass
