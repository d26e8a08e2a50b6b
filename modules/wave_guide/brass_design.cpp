// Brass filter design: the mouthpiece, each note's bore (length, delays, loss and reflection
// filter, input impedance filter, radiation pair), the lip tables, and the transient low-pass and
// pitch band-pass of every note.
#include <algorithm>
#include <cmath>

#include "dsp/biquad.h"
#include "dsp/constants.h"
#include "modules/wave_guide/brass_record.h"

namespace brass {

namespace {

constexpr double kSound = 340.0;
constexpr double kCompliance = 6.705828706311526e-6;  // 1 / (1.29 x 340^2)
constexpr double kSoundPower = 6269.290230959164;     // 340^1.5
constexpr double kWallLoss = 2.9465727652959385e-4;
constexpr double kFiveTwelfths = 0.41666666666666663;
// The cup radius the design divides by; a smaller one (down to 0) would give no finite filter.
constexpr double kSmallestCup = 1e-4;
// Lowest filter quality a cookbook design divides by.
constexpr double kLowestQ = 1e-3;

// A polynomial in z^-1 of at most seven terms.
struct Poly {
  double c[7] = {};
  int size = 0;
};

Poly poly(std::initializer_list<double> terms) {
  Poly p;
  for (double t : terms) p.c[p.size++] = t;
  return p;
}

Poly operator*(const Poly& a, const Poly& b) {
  Poly p;
  p.size = a.size + b.size - 1;
  for (int i = 0; i < a.size; ++i)
    for (int j = 0; j < b.size; ++j) p.c[i + j] += a.c[i] * b.c[j];
  return p;
}

Poly operator*(double k, const Poly& a) {
  Poly p = a;
  for (int i = 0; i < p.size; ++i) p.c[i] *= k;
  return p;
}

Poly operator+(const Poly& a, const Poly& b) {
  Poly p = a.size >= b.size ? a : b;
  const Poly& other = a.size >= b.size ? b : a;
  for (int i = 0; i < other.size; ++i) p.c[i] += other.c[i];
  return p;
}

Poly operator-(const Poly& a, const Poly& b) { return a + (-1.0) * b; }

// Non-delayed part plus z^-T times the delayed part.
struct Split {
  Poly now, late;
};

struct Mouthpiece {
  double volume, cup_correction, tube_area, cup_area, throat_area, loss_radius, loss, design;
  bool active;
};

Mouthpiece mouthpiece_values(const Brass& b) {
  Mouthpiece m{};
  const double rc = std::max<double>(b.float_value(cup_radius), kSmallestCup);
  const double rt = b.float_value(tube_radius), re = b.float_value(embouchure_radius);
  const double le = b.float_value(embouchure_length), phi = b.embouchure_phi;
  m.volume = 2.094395102393193 * rc * rc * rc;
  m.cup_correction = 2.0 / 3.0 * rc;
  m.tube_area = kPi * rt * rt;
  m.cup_area = kPi * rc * rc;
  if (le != 0 && phi != 0) {
    const double xe = re / std::sin(phi / 2);
    const double r1 = std::sqrt((le + xe) / xe) * re;
    m.throat_area = kPi * r1 * r1;
    const double k = 1 + kFiveTwelfths * le / xe;
    m.loss_radius = k * k * r1;
  } else {
    m.throat_area = kPi * re * re;
    m.loss_radius = re;
  }
  if (le == 0) {
    m.loss = 0;
    m.cup_correction = 0;
    m.design = 2 * kPi * b.fs;
  } else {
    const double helmholtz = 1 / std::sqrt(m.volume * kCompliance * 1.29 * le / m.throat_area);
    m.design = std::min(0.49975012493753124 * b.fs, helmholtz);
    const double q = std::exp(-kSound * le *
                              (2 * b.float_value(loss_embouchure) / (kSoundPower * m.loss_radius)) *
                              kWallLoss * std::sqrt(m.design / 2));
    m.loss = (1 - q) / (1 + q);
  }
  m.active = le != 0 && m.design > 0 && m.design < kPi * b.fs;
  return m;
}

void identity_mouthpiece(Brass& b) {
  std::fill(std::begin(b.mouth), std::end(b.mouth), 0.0);
  b.mouth[1] = b.mouth[6] = 1;
  std::fill(std::begin(b.mouth_delay), std::end(b.mouth_delay), 0);
}

void distributed_mouthpiece(Brass& b, const Mouthpiece& p) {
  const double e = b.float_value(loss_embouchure_rad);
  const double st = p.tube_area, sc = p.cup_area, se = p.throat_area;
  const double e1 = (se + st) / sc + st / se, h1 = se / st + sc / st + sc / se;
  const double k = 2 / std::max((2 + e1 + h1) / 4, 2.0), c4 = (1 - e) / 4;
  const double i1 = (1 + sc / se - (se + sc) / st) * k / 4;
  const double j1 = (1 - st / sc + se / sc - st / se) * k / 4;
  double* m = b.mouth;
  m[0] = e;
  m[1] = i1;
  m[2] = -e * i1;
  m[3] = (1 - sc / st + se / st - sc / se) * c4 * k;
  m[4] = (1 + sc / st - se / st - sc / se) * c4 * k;
  m[5] = (h1 + 1) * c4 * k;
  m[6] = j1;
  m[7] = -e * j1;
  m[8] = (st / se - se / sc + 1 - st / sc) * c4 * k;
  m[9] = ((st - se) / sc - st / se + 1) * c4 * k;
  m[10] = (e1 + 1) * c4 * k;
  const double le = b.float_value(embouchure_length);
  b.mouth_delay[0] = 0;
  b.mouth_delay[1] = static_cast<int>(std::floor(le * b.fs / 170 + 0.5));
  b.mouth_delay[2] = static_cast<int>(std::floor(p.cup_correction * b.fs / 170 + 0.5));
  b.mouth_delay[3] = b.mouth_delay[1] + b.mouth_delay[2];
}

void localized_mouthpiece(Brass& b, const Mouthpiece& p) {
  const double e = b.float_value(loss_embouchure_rad), le = b.float_value(embouchure_length),
               fs = b.fs;
  const double st = p.tube_area, sc = p.cup_area, se = p.throat_area, lc = p.cup_correction;
  const double e_ = e - 1, c1 = 1 - e;
  const double cq = lc * c1 * fs * fs, dq = 1.156e5 * se, k = 4 * dq / (le * sc * cq);
  const double eq = le * fs, fq = se * lc * e_ * fs, gq = 1.156e5 * st * se;
  const double hq = 2 * fs * le * lc * e_ * fs, iq = lc * c1 * fs * se;
  const double jq = 1 / (1.156e5 * sc * se);
  double* m = b.mouth;
  m[0] = e;
  m[1] = 1;
  m[2] = (e_ * eq * se * se + fq * sc) * 170 / gq * k;
  m[3] = (se * c1 * 462400 + hq * sc) * 0.25 / dq * k;
  m[4] = (se * se * c1 * eq + iq * sc) * 170 / gq * k;
  m[5] = le * sc * cq * 0.25 / dq * k;
  m[6] = m[10] = le * 0.25 * cq * se / (1.156e5 * sc) * k;
  m[7] = (e_ * eq * sc + fq) * k * 170 * st * jq;
  m[8] = k * 0.25 * (se * se * hq + 462400 * sc * se * c1) * jq;
  m[9] = (sc * c1 * eq + iq) * k * 170 * st * jq;
  b.mouth_delay[0] = 0;
  b.mouth_delay[1] = 2;
  b.mouth_delay[2] = 3;
  b.mouth_delay[3] = 4;
}

void store_mouthpiece(Brass& b, const Mouthpiece& p) {
  if (b.float_value(embouchure_length) == 0) return identity_mouthpiece(b);
  if (b.localized_flag)
    localized_mouthpiece(b, p);
  else
    distributed_mouthpiece(b, p);
  // The localized form divides by 1 - loss_embouchure_rad: at exactly 1 the block sums u + p and
  // reads none of these, but nothing unbounded may stay in the record.
  for (double m : b.mouth)
    if (!std::isfinite(m)) return identity_mouthpiece(b);
}

double radiation_magnitude(double rb, double w) {
  const double a = kSound * rb * w, r = rb * w;
  const double s4 = 1.336336e10;
  return (a * a * -0.12386311 + 0.0625 * r * r * r * r + s4) /
         (a * a * 0.87613689 + 0.0625 * r * r * r * r + s4);
}

// The bell's one-pole (leak rad_a, gain rad_b) for a bell of this radius: at 44.1 kHz, the rate
// its figures are for, as designed there; at another rate the same pole in time with the gain
// below it kept, so that a note sounds at the same level at every rate (the pair of the design
// rate makes the output a difference per sample, 7 dB quieter at 96 kHz).
void radiation_pair(Brass& b, int note, double radius) {
  const double designed = 0.6133 * kDesignRate * radius / (0.6133 * kDesignRate * radius + kSound);
  const double per_design_sample = b.fs / kDesignRate;
  b.rad_a[note] = std::pow(designed, 1 / per_design_sample);
  b.rad_b[note] = (1 - b.rad_a[note]) * per_design_sample;
}

// How far a designed delay lies past the whole samples it was rounded to, where the rounding
// kept it (-0.5 to 0.5); none where it was held to the lines.
double delay_fraction(double designed, int whole) {
  const double f = designed - whole;
  // At the design rate the delay is the whole samples it was voiced with, but for rounding.
  if (!std::isfinite(f) || std::fabs(f) > 0.5 || std::fabs(f) < 1e-9) return 0.0;
  return f;
}

// The whole samples nearest a delay, held to the lines.
int whole_delay(double delay) {
  if (!std::isfinite(delay)) return 1;
  return std::clamp(static_cast<int>(std::floor(std::clamp(delay, -1.0, 1e6) + 0.5)), 1,
                    kLongestDelay);
}

double overblow_length(const Brass& b) {
  return std::max(85 / note_of(b.int_value(overblow_note)), 170 / b.fs);
}

struct LossFilter {
  double pole, gain, c1;
};

// The one-pole whose squared magnitude is g1 at w1 and g2 at w2; a plain gain of magnitude
// sqrt(g1) where the two points admit no such pole.
LossFilter loss_filter(const Brass& b, double rate, double g1, double g2, double w1, double w2) {
  const double c1 = std::cos(w1 / rate), c2 = std::cos(w2 / rate);
  const double d = g1 - g2, x = g1 * c1 - g2 * c2;
  const double a = x - std::sqrt(x * x - d * d);
  const double pole = a / d;
  const double gain = std::sqrt(2 * g1 * g2 * (c1 - c2) * a) * b.tube_end_sign / d;
  if (!std::isfinite(pole) || !std::isfinite(gain) || std::fabs(pole) >= 1)
    return {0, std::sqrt(std::max(g1, 0.0)) * b.tube_end_sign, c1};
  return {pole, gain, c1};
}

// The bore's delay in samples at a rate: its length's round trip less the loss filter's delay.
double bore_delay_at(double h, double rate, const LossFilter& loss) {
  const double m = loss.pole;
  return h * rate / 170 - (m - loss.c1) * m / ((2 * loss.c1 - m) * m - 1);
}

void store(double* to, const Poly& p, int count, double sign = 1) {
  for (int j = 0; j < count; ++j) to[j] = j < p.size ? sign * p.c[j] : 0.0;
}

void store_impedance(NoteFilters& k, const Split& num, const Split& den) {
  const double d0 = den.now.c[0];
  store(k.imp_b, (1 / d0) * num.now, 6);
  store(k.imp_bd, (1 / d0) * num.late, 6);
  store(k.imp_a, (1 / d0) * den.now, 6, -1);
  k.imp_a[0] = 0;
  store(k.imp_ad, (1 / d0) * den.late, 6, -1);
}

// The four impedance cases: the mouthpiece on or off, the bore cylindrical or conical.
void design_impedance(const Brass& b, NoteFilters& k, const Mouthpiece& mp, double pole, double p,
                      double x0, bool conical) {
  const double n = b.float_value(ap), rho = kSound / (2 * b.fs * x0);
  const Poly ar = poly({1, n - pole, -n * pole}), br = p * poly({n, 1});
  const Poly wp = poly({1, 1}), dm = poly({1, -1});
  const double st = mp.tube_area, se = mp.throat_area, v = 2 * b.fs, vol = mp.volume;
  const double le = b.float_value(embouchure_length), bl = mp.loss;
  Split num, den;
  if (!mp.active && !conical) {
    num = {ar, br};
    den = {ar, (-1.0) * br};
  } else if (!mp.active) {
    const double q = 1 / (1 + rho);
    num = {poly({q, -(1 + pole) * q, pole * q}), poly({p * q, -p * q})};
    den = {poly({1, -(pole * (1 + rho) + (1 - rho)) * q, q * (1 - rho) * pole}),
           poly({-p * q * (1 - rho), p * q * (1 - rho)})};
  } else {
    const Poly tt = (v * le * (1 - bl)) * dm + (kSound * bl) * wp;
    if (!conical) {
      const Poly cup =
          (v * v * vol * le * (1 - bl) / kSound) * (dm * dm) + (v * vol * bl) * (dm * wp);
      const Poly wp2 = wp * wp;
      num = {st * ((st * (tt * wp) + (kSound * se) * wp2) * ar),
             st * (((kSound * se) * wp2 - st * (tt * wp)) * br)};
      den = {((kSound * st * se) * wp2 + (v * vol * se) * (dm * wp) + st * cup) * ar,
             ((v * vol * se) * (dm * wp) - (kSound * st * se) * wp2 - st * cup) * br};
    } else {
      const Split xn{ar * dm, br * dm};
      const Split xd{ar * (dm + rho * wp), br * (rho * wp - dm)};
      const Split y{st * (tt * xd.now) + (kSound * se) * (wp * xn.now),
                    st * (tt * xd.late) + (kSound * se) * (wp * xn.late)};
      num = {(kSound * st) * (wp * y.now), (kSound * st) * (wp * y.late)};
      den = {(kSound * kSound * se * st) * (wp * wp * xd.now) + (v * vol) * (dm * y.now),
             (kSound * kSound * se * st) * (wp * wp * xd.late) + (v * vol) * (dm * y.late)};
    }
  }
  store_impedance(k, num, den);
  const double g = b.float_value(embouchure_gain);
  for (int j = 0; j < 6; ++j) {
    k.imp_b[j] *= g;
    k.imp_bd[j] *= g;
  }
}

// A bore's unrounded delay, in samples of this rate and as voiced at the design rate.
struct BoreDelay {
  double here, voiced;
};

// The per-note design; answers the unrounded bore delay.
BoreDelay design_note(Brass& b, int note, double h, const Mouthpiece& mp) {
  const double rt = b.float_value(tube_radius), theta = b.tube_theta;
  const bool conical = theta != 0;
  double x0 = 1e10, w1, w2, rl = rt;
  if (!conical) {
    w1 = 534.0707511102643 / h;
    w2 = 3 * w1;
  } else {
    x0 = rt / std::sin(theta / 2);
    w1 = 85 * (37.69911184307748 * h + 16 * h + 88.82643960980404 * x0) /
         ((9.42477796076937 * x0 + 4 * x0 + 4 * h) * h);
    w2 = 85 * (87.96459430051412 * h + 16 * h + 483.6106156533776 * x0) /
         ((21.99114857512853 * x0 + 4 * x0 + 4 * h) * h);
    rl = (1 + kFiveTwelfths * h / x0) * rt;
  }
  if (mp.active) {
    w2 = std::max(w1, mp.design);
    w1 = std::min(w1, mp.design);
  }
  double rm1 = 1, rm2 = 1;
  if (b.radiation_sign < 0) {
    const double rb = std::sin(theta / 2) * h * (2 * std::floor(overblow_length(b) / h) + 1) + rt;
    radiation_pair(b, note, rb);
    rm1 = radiation_magnitude(rb, w1);
    rm2 = radiation_magnitude(rb, w2);
  } else {
    radiation_pair(b, note, b.float_value(tube_radius_rad));
  }
  const double lam =
      -kSound * h * (2 * b.float_value(tube_losses_gain) / (kSoundPower * rl)) * kWallLoss;
  const double g1 = std::exp(lam * std::sqrt(2 * w1)) * rm1,
               g2 = std::exp(lam * std::sqrt(2 * w2)) * rm2;
  const LossFilter loss = loss_filter(b, b.fs, g1, g2, w1, w2);
  const double m = loss.pole;
  const double d = bore_delay_at(h, b.fs, loss);
  b.apex = x0;
  b.tube_length[note] = h;
  // The bore rounded as voiced at the design rate, that rounding's time kept at this one, and
  // the whole samples taken around it: taken around the delay before the rounding's time, the
  // fraction could pass half a sample, where it was dropped and left the bore up to a sample off.
  const double voiced = bore_delay_at(h, kDesignRate, loss_filter(b, kDesignRate, g1, g2, w1, w2));
  const double kept = d + (std::floor(voiced + 0.5) - voiced) * (b.fs / kDesignRate);
  b.bore_delay[note] = whole_delay(kept);
  b.filters[note].bore_fraction = delay_fraction(kept, b.bore_delay[note]);
  design_impedance(b, b.filters[note], mp, m, -loss.gain, x0, conical);
  return {std::isfinite(d) ? d : 1, std::isfinite(voiced) ? voiced : 1};
}

}  // namespace

void brass_compute_bore(Brass& b) {
  const Mouthpiece mp = mouthpiece_values(b);
  store_mouthpiece(b, mp);
  const int ob = b.int_value(overblow_note);
  const double le = b.float_value(embouchure_length), floor_length = 170 / b.fs;
  for (int n = 0; n < kNotes; ++n) {
    const double quarter = 85 / note_of(n) - le - mp.cup_correction;
    const double h = std::max(n < ob ? quarter : 3 * quarter, floor_length);
    const BoreDelay d = design_note(b, n, h, mp);
    auto third_of = [](double delay) {
      return std::clamp(delay, -1.0, 1e6) * 0.33333333333333337;
    };
    const double third = third_of(d.here);
    // Rounded as voiced at the design rate (a third of the bore voiced there), as the bore is.
    const double voiced = third_of(d.voiced);
    const double kept = third + (std::floor(voiced + 0.5) - voiced) * (b.fs / kDesignRate);
    b.register_delay[n] = n < ob ? b.bore_delay[n] : whole_delay(kept);
    b.filters[n].register_fraction =
        n < ob ? b.filters[n].bore_fraction : delay_fraction(kept, b.register_delay[n]);
  }
}

void brass_compute_note_bore(Brass& b, int note, double length) {
  if (note < 0 || note >= kNotes || !(length > 0) || !std::isfinite(length)) return;
  design_note(b, note, std::max(length, 170 / b.fs), mouthpiece_values(b));
}

namespace {

// A table entry that only finite values replace: a lip frequency or radius of 0 has no zeta.
void set_finite(float& entry, double x) {
  if (std::isfinite(x)) entry = static_cast<float>(x);
}

}  // namespace

void brass_update_zeta_table(Brass& b) {
  const double rt = b.float_value(tube_radius);
  for (int n = 0; n < kNotes; ++n)
    set_finite(b.zeta_table[n],
               0.8749 * std::sqrt(b.float_table(reed_height)[n] / b.float_table(reed_mass)[n]) *
                   b.float_table(reed_width)[n] / (rt * rt * b.float_table(reed_freq)[n]));
  // Only a ramp that moves zeta aims at the table (outside the live tuning it moves U_a).
  if (b.ramp_mode == kRampMovesZeta && b.value_ramp.value == &b.zeta_value) {
    b.value_ramp.target = b.zeta_table[b.current_note];
    b.value_ramp.step = (b.value_ramp.target - *b.value_ramp.value) * b.inv_interp;
  }
}

void brass_update_psi_mass_table(Brass& b) {
  const double psi = b.float_value(Psi) * 1.32367e-7;
  for (int n = 0; n < kNotes; ++n) {
    const double f = b.float_table(reed_freq)[n];
    set_finite(b.psi_mass_table[n],
               b.float_table(reed_height)[n] * b.float_table(reed_mass)[n] * psi * f * f);
  }
}

void brass_update_psi_area_table(Brass& b) {
  const double rt = b.float_value(tube_radius);
  const double k = b.float_value(Psi) * 0.1032 / (rt * rt * rt * rt * 1e6);
  for (int n = 0; n < kNotes; ++n) {
    const double h = b.float_table(reed_height)[n], w = b.float_table(reed_width)[n];
    set_finite(b.psi_area_table[n], k * h * h * w * w);
  }
}

namespace {

// A note's corner angle held below half the rate: the top notes' corners (and the band-pass's
// upper one, a width above) lie past it at the low rates, where the sine turns negative and the
// design's poles leave the unit circle.
double held_angle(double frequency, double fs) {
  return std::min(2 * kPi * frequency / fs, static_cast<double>(kHighestDesignAngle));
}

// The largest pole radius of a section 1 + a1 z^-1 + a2 z^-2.
double pole_radius(const BiquadCoefficients<double>& k) {
  const double d = k.a1 * k.a1 - 4 * k.a2;
  if (d < 0) return std::sqrt(k.a2);
  return (std::fabs(k.a1) + std::sqrt(d)) / 2;
}

// Eight time constants of a pole of that radius, in samples: what a start rings down by 3000.
int memory_of(double radius) {
  constexpr double kTimeConstants = 8;
  if (!(radius < 1)) return kLongestCount;
  return static_cast<int>(
      std::min(std::ceil(-kTimeConstants / std::log(radius)), static_cast<double>(kLongestCount)));
}

}  // namespace

void brass_design_transient_filters(Brass& b) {
  const double q = std::max<double>(b.float_value(tr_filter_Q), kLowestQ);
  for (int n = 0; n < kNotes; ++n) {
    const double w = held_angle(note_of(n), b.fs);
    const BiquadCoefficients<double> k =
        normalized(cookbook_lowpass<double>(std::cos(w), std::sin(w) / (2 * q)));
    NoteFilters& f = b.filters[n];
    f.transient_den[0] = 1;
    f.transient_den[1] = k.a1;
    f.transient_den[2] = k.a2;
    f.transient_num[0] = k.b0;
    f.transient_num[1] = k.b1;
    f.transient_num[2] = k.b2;
  }
}

void brass_design_pitch_band_pass(Brass& b) {
  const double q = std::max<double>(b.float_value(pitch_tracking_bp_Q), kLowestQ);
  const double width = b.float_value(pitch_tracking_bp_width);
  for (int n = 0; n < kNotes; ++n) {
    const double wh = held_angle(note_of(n) * width, b.fs), wl = held_angle(note_of(n) / width, b.fs);
    const BiquadCoefficients<double> lp =
        normalized(cookbook_lowpass<double>(std::cos(wh), std::sin(wh) / (2 * q)));
    const BiquadCoefficients<double> hp =
        normalized(cookbook_highpass<double>(std::cos(wl), std::sin(wl) / (2 * q)));
    const Poly num = poly({lp.b0, lp.b1, lp.b2}) * poly({hp.b0, hp.b1, hp.b2});
    const Poly den = poly({1, lp.a1, lp.a2}) * poly({1, hp.a1, hp.a2});
    store(b.filters[n].pitch_num, num, 5);
    store(b.filters[n].pitch_den, den, 5);
    b.filters[n].pitch_memory = memory_of(std::max(pole_radius(lp), pole_radius(hp)));
  }
}

}  // namespace brass
