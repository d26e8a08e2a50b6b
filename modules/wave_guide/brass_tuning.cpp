// Brass automatic tuning: each note's bore length is rescaled until the air column with the lips
// meets its phase condition at the note (resonance tuning), or a valved instrument's piston bores
// are rescaled from their impedance peaks and every note picks the nearest step (piston tuning).
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

#include "dsp/constants.h"
#include "modules/wave_guide/brass_record.h"

namespace brass {

namespace {

using Complex = std::complex<double>;

constexpr int kPeaksPerStep = 127;
constexpr int kMostPistons = 25;
constexpr int kPistonScan = 2000;

double grid_angle(const Brass& b, int i) { return i * kPi / std::floor(b.fs / 2); }

// Sum over m of c[m] e^(-J (offset + m) w).
Complex delayed_sum(const double* c, int first, int last, double offset, double w) {
  Complex sum = 0;
  for (int m = first; m <= last; ++m) sum += c[m] * std::polar(1.0, -(offset + m) * w);
  return sum;
}

struct Impedance {
  Complex num, den;
};

// The note's input impedance; with a register weight below 1 the register delay shares the
// reflection as it does in the block. Both delays are taken with their fractions.
Impedance impedance(const Brass& b, const NoteFilters& f, double w, int whole_delay, int whole_reg,
                    double e) {
  const double lag = bore_lag(b);
  const double delay = whole_delay + f.bore_fraction + lag,
               reg = whole_reg + f.register_fraction + lag;
  Complex zn = f.imp_b[0] + delayed_sum(f.imp_b, 1, 5, 0, w);
  Complex zd = 1.0 - delayed_sum(f.imp_a, 1, 5, 0, w);
  const Complex rn = delayed_sum(f.imp_bd, 0, 4, delay, w),
                rd = delayed_sum(f.imp_ad, 0, 4, delay, w);
  if (e == 1.0) return {zn + rn, zd - rd};
  const Complex sn = delayed_sum(f.imp_bd, 0, 4, reg, w), sd = delayed_sum(f.imp_ad, 0, 4, reg, w);
  return {zn + e * rn + (1 - e) * sn, zd - e * rd - (1 - e) * sd};
}

void lip_terms(const Brass& b, std::vector<double>& lip, int count) {
  const double z = b.float_value(z_cor) * 0.5830951894845301, beta = 0.9705882352941174;
  const double d = lip_length(b.lip);
  // The lip's own taps, and the bore's as the lip hears them.
  const double h = lip_heard(b);
  const double t[6] = {1, 2, 3, d, d + 1, d + 2};
  const double heard[6] = {h, 1 + h, 2 + h, d - 1 + h, d + h, d + 1 + h};
  for (int k = 0; k < count; ++k) {
    const double w = grid_angle(b, k);
    Complex a = 1, bb = 0;
    for (int m = 0; m < 6; ++m) {
      a -= b.lip.c[m] * std::polar(1.0, -t[m] * w);
      bb += b.lip.c[m + 6] * std::polar(1.0, -heard[m] * w);
    }
    lip[k] = std::imag(((1 + beta * z) * a - z * bb) / ((1 - beta * z) * a + z * bb));
  }
}

// Note n's own lip frequency: its table's with per-note values, else the parameter's.
double own_lip_frequency(const Brass& b, int n) {
  return b.coarse_flag == 0.0 ? b.float_tables[reed_freq].elements[n]
                              : b.float_value(reed_frequency);
}

double lip_frequency_of(const Brass& b, int n) {
  return brass_played_lip_frequency(b, n, own_lip_frequency(b, n));
}

// The lip terms of the lip note n plays with, as its note-on sets it; the instrument's own lip
// stays as it was. A frequency the note-on would refuse leaves the instrument's lip in its place.
void note_lip_terms(Brass& b, int n, std::vector<double>& lip, int count) {
  const double f = lip_frequency_of(b, n);
  const double w = b.lip_w;
  const LipFilter kept = b.lip;
  if (f >= b.fs_low && f <= b.fs_half) {
    b.lip_w = 2 * kPi * f;
    brass_setup_lip_resonance(b);
  }
  lip_terms(b, lip, count);
  b.lip_w = w;
  b.lip = kept;
}

// A note is tuned while its own lip frequency's note lies less than two notes below it (any
// note from a lip at note 126 up).
bool tuned_under_own_lip(const Brass& b, int n) {
  const double note =
      std::floor(12 * std::log2(own_lip_frequency(b, n) / kReferencePitch) + 69.5);
  return !(note < 126) || n < note + 2;
}

// The frequency of the wanted crossing of the phase condition, or 0 when the scan found none.
int scan_note(const Brass& b, const std::vector<double>& lip, int n, int last_index) {
  const int ob = b.int_value(overblow_note);
  const bool high = n >= ob;
  const double target = note_of(n);
  const int wanted = high ? 2 : 1;
  const double e = high ? b.float_value(register_hole) : 1.0;
  const int start =
      std::clamp(static_cast<int>(std::floor(target / (high ? 3 : 1.5) + 0.5)), 20, 4000);
  float previous = 1.0f;
  int found = 0;
  for (int i = start + 1; i <= last_index; ++i) {
    const Impedance z =
        impedance(b, b.filters[n], grid_angle(b, i), b.bore_delay[n], b.register_delay[n], e);
    const Complex zz = z.num / z.den;
    const float value = static_cast<float>(std::imag((zz - 1.0) / (zz + 1.0)) - lip[i]);
    if (value <= 0 && previous >= 0 && ++found == wanted)
      return std::fabs(value) < std::fabs(previous) ? i : i - 1;
    previous = value;
  }
  // The scan's end is no resonance: rescaling a note to it would throw its bore far off.
  return 0;
}

void tune_note(Brass& b, const std::vector<double>& lip, int n, int last_index) {
  const int found = scan_note(b, lip, n, last_index);
  if (found <= 0) return;  // no crossing: the note keeps its length
  const double target = note_of(n);
  brass_compute_note_bore(b, n, b.tube_length[n] * found / target);
  b.register_delay[n] =
      n < b.int_value(overblow_note)
          ? b.bore_delay[n]
          : std::clamp(static_cast<int>(std::floor(b.bore_delay[n] + 0.5 - b.fs / found)), 1,
                       kLongestDelay);
  // The register found lies on whole samples.
  NoteFilters& f = b.filters[n];
  f.register_fraction = n < b.int_value(overblow_note) ? f.bore_fraction : 0.0;
  brass_take_note_delays(b, n);
}

struct PistonPeaks {
  std::array<std::array<int, kPeaksPerStep>, kMostPistons> at{};
  std::array<int, kMostPistons> count{};
};

double response(const Brass& b, int g, int i) {
  const Impedance z = impedance(b, b.filters[g], grid_angle(b, i), b.bore_delay[g], 0, 1.0);
  return std::imag(z.den) * std::real(z.num) - std::real(z.den) * std::imag(z.num);
}

void find_peaks(const Brass& b, int g, int step, PistonPeaks& peaks) {
  int& count = peaks.count[step];
  count = 0;
  double previous = response(b, g, 1);
  for (int i = 2; i <= kPistonScan - 2; ++i) {
    const double v = response(b, g, i);
    if (previous <= 0 && v >= 0 && count < kPeaksPerStep)
      peaks.at[step][count++] = std::fabs(previous) <= v ? i - 1 : i;
    previous = v;
  }
}

// The bore's fundamental from its second to fourth impedance peaks (the first is left out);
// 0 with fewer than two peaks.
double fundamental_estimate(const Brass& b, int g, int step, PistonPeaks& peaks) {
  find_peaks(b, g, step, peaks);
  const int k = std::min(peaks.count[step], 4);
  if (k < 2) return 0;
  double estimate = 0;
  for (int m = 2; m <= k; ++m) estimate += static_cast<double>(peaks.at[step][m - 1]) / m;
  return estimate / (k - 1);
}

}  // namespace

double brass_piston_fundamental(const Brass& b, int note) {
  PistonPeaks peaks;
  return fundamental_estimate(b, note, 0, peaks);
}

int brass_resonance_frequency(Brass& b, int note) {
  const int terms = std::min(static_cast<int>(std::floor(b.fs / 2)), kLipTerms);
  note_lip_terms(b, note, b.tuning_lip, terms);
  return scan_note(b, b.tuning_lip, note, std::min(kScanEnd, terms - 1));
}

void brass_tune_by_resonance(Brass& b) {
  const int count = static_cast<int>(std::floor(b.fs / 2));
  const int terms = std::min(count, kLipTerms);
  std::vector<double>& lip = b.tuning_lip;
  brass_compute_bore(b);
  const int last_index = std::min(kScanEnd, terms - 1);
  // A note's passes read and move its own bore only, so they run together, under the lip the
  // note plays with (notes that share a lip share its terms).
  double terms_for = -1;
  for (int n = 0; n < kNotes; ++n) {
    if (!tuned_under_own_lip(b, n)) continue;
    const double lip_of_note = lip_frequency_of(b, n);
    if (lip_of_note != terms_for) note_lip_terms(b, n, lip, terms);
    terms_for = lip_of_note;
    for (int pass = 0; pass < 5; ++pass) tune_note(b, lip, n, last_index);
  }
  b.float_table(baU_pitch).assign(kNotes, 0.0f);
  brass_fill_level_tables(b);
}

void brass_tune_pistons(Brass& b) {
  const int pistons = std::clamp(b.int_value(piston), 0, kMostPistons),
            base = b.int_value(pitchbase);
  PistonPeaks peaks;
  double ratio = 1, base_frequency = kReferencePitch;
  for (int l = 0; l < pistons; ++l) {
    const int g = std::max(base - l, 0);
    for (int iteration = 0; iteration < 4; ++iteration) {
      const double h = b.tube_length[g];
      const double estimate = fundamental_estimate(b, g, l, peaks);
      if (estimate == 0) continue;  // no estimate: the length stands
      if (l == 0) {
        const double note = std::floor(12 * std::log2(estimate / kReferencePitch) + 69.5);
        base_frequency = note_of(note);
      }
      brass_compute_note_bore(b, g, h * estimate / (base_frequency * ratio));
    }
    ratio = std::exp2(-(l + 1) / 12.0);
  }
  // A note plays the bore its entry names as that entry's own note: the lip, the pitch it is
  // corrected to and its per-note values all follow the entry. A note sent to a step's bore
  // sounds the step's note, or none: every note keeps its own bore, the steps' notes theirs.
  for (int j = 20; j <= 90; ++j) b.int_table(note_corresp_table)[j] = j;
}

}  // namespace brass
