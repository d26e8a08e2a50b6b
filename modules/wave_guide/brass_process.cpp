// Brass lip and bore simulation: the lip resonance, the breath noise, the output shaper and the
// per-sample lip drive, opening, flow, bore reflection, pitch band-pass and radiation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/constants.h"
#include "dsp/multiversion.h"
#include "modular/message_queue.h"
#include "modular/record_ports.h"
#include "modules/wave_guide/brass_record.h"

namespace brass {

namespace {
constexpr double kInvPi = 0.31830988618379;
constexpr double kWhite = 6.103701889514923e-05;  // 2 / 32767 in single precision
// Flow and pressure of a played note stay near 1.
constexpr double kLargestWave = 100.0;

int bounded_delay(double d) {
  if (!(d >= 0)) return 0;
  return d > kLine - 1 ? kLine - 1 : static_cast<int>(d);
}

double finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0; }

// The part of a delay past its whole samples as held to the lines: none where it was held.
double fraction_past(double delay, int whole) {
  const double f = delay - whole;
  return f >= 0 && f < 1 ? f : 0.0;
}

// A phase lag in whole samples and a fraction; one under a sample is rounded, as nothing is
// read from the sample being made.
void set_phase_lag(LipFilter& lip, double lag) {
  lip.phase_delay = bounded_delay(std::floor(lag));
  lip.phase_fraction = fraction_past(lag, lip.phase_delay);
  if (lip.phase_delay != 0) return;
  lip.phase_delay = bounded_delay(std::floor(lag + 0.5));
  lip.phase_fraction = 0;
}

// The rate the breath noise is made at. Its band lies just below half that rate: made at a
// higher rate, it lay where the lip and bore answer it otherwise, and swayed a note's level by
// up to 0.7 dB from one rate to another; made at the design rate it is the same sound at every
// rate from there up. Below, it is made at the rate, its level lowered as the rate rises.
double noise_rate(const Brass& b) { return std::min<double>(b.fs, kDesignRate); }

// The breath's way into a lip whose last two values it weighs by c0 and c1 (at the design rate
// and at this one): none where the design rate's lip would not be stable.
void set_breath_taps(LipFilter& lip, double design_c0, double design_c1) {
  const bool stable = std::fabs(design_c1) < 1 && std::fabs(design_c0) < 1 - design_c1;
  lip.breath_design[0] = stable ? design_c0 : 0;
  lip.breath_design[1] = stable ? design_c1 : 0;
  lip.breath_rate[0] = stable ? lip.c[0] : 0;
  lip.breath_rate[1] = stable ? lip.c[1] : 0;
}

// The mass mode's taps on the lip's last two values, and their divisor, at a rate.
struct NearTaps {
  double c0, c1, s;
};
NearTaps mass_taps(double fs, double q, double m) {
  const double g = fs * q / (2 * m), a = fs * fs / (m * m), s = g + a;
  return {(2 * a - 1) / s, (g - a) / s, s};
}

// pi / 2 and 2 pi as the lip's decay and the noise corner take them, cut to 13 and 9 decimals.
constexpr double kHalfPiThirteenPlaces = 1.5707963267949;
constexpr double kTwoPiNinePlaces = 6.283185308;
}  // namespace

void brass_setup_lip_resonance(Brass& b) {
  const double w = b.lip_w, q = b.float_value(reed_quality_factor),
               phi = b.float_value(reed_phase_lag);
  const double gain = b.float_value(reed_gain), fs = b.fs;
  LipFilter& lip = b.lip;
  if (b.mode_sign == -1.0) {
    const double g = 0.8105694691387021 * q, m = 2 * w / std::sqrt(4 - g * g);
    // The whole samples the lip was voiced with at the design rate, the same time at this one.
    const double voiced = std::max(1.0, std::floor(0.5 - 1.0 / 99998 + kPi * kDesignRate / m));
    const double per_design_sample = fs / kDesignRate;
    const double half_period = voiced * per_design_sample;
    const double lag = std::floor(phi * voiced / 180 + 0.5) * per_design_sample;
    lip.delay = std::max(1, bounded_delay(std::floor(half_period)));
    lip.delay_fraction = fraction_past(half_period, lip.delay);
    set_phase_lag(lip, lag);
    const double r = std::exp(-kHalfPiThirteenPlaces * g), a = 1 - 0.5 * g * m / fs;
    const double l = 0.63661977236758 * gain * m / fs;
    std::fill(std::begin(lip.c), std::end(lip.c), 0.0);
    lip.c[0] = a;
    lip.c[3] = -r;
    lip.c[4] = a * r;
    lip.c[6] = l;
    lip.c[10] = -l * r;
    set_breath_taps(lip, 1 - 0.5 * g * m / kDesignRate, 0);
  } else if (b.mode_sign == 1.0) {
    const double m = 2 * w / std::sqrt(4 - q * q);
    const double voiced = std::floor(0.01745329251994 * kDesignRate * phi / m + 0.5);
    const double lag = voiced * (fs / kDesignRate);
    lip.delay = 3;
    lip.delay_fraction = 0;
    set_phase_lag(lip, lag);
    const NearTaps taps = mass_taps(fs, q, m), designed = mass_taps(kDesignRate, q, m);
    std::fill(std::begin(lip.c), std::end(lip.c), 0.0);
    lip.c[0] = taps.c0;
    lip.c[1] = taps.c1;
    lip.c[6] = gain / taps.s;
    set_breath_taps(lip, designed.c0, designed.c1);
  }
}

void brass_update_noise(Brass& b, double gamma) {
  const double w = b.lip_w, h = b.float_value(reed_H), mu = b.float_value(reed_mu);
  const double gain = b.float_value(noise_gain), color = b.float_value(noise_color);
  // Held through a note's sustain: the same inputs leave the same level and filter.
  const double inputs[kNoiseInputs] = {gamma, w, h, mu, gain, color, b.fs, double(b.noise_off)};
  if (b.noise_known && std::memcmp(inputs, b.noise_inputs, sizeof inputs) == 0) return;
  std::memcpy(b.noise_inputs, inputs, sizeof inputs);
  b.noise_known = true;
  const double c = std::sqrt(std::max(0.0, w * w * 0.0016666666004392862 * gamma * h * mu));
  // The band lies just below half the rate it is made at, where the output stage lifts it the
  // more the higher that rate: its level falls with it so that a note sounds as loud.
  const double rate = noise_rate(b);
  b.noise_level = b.noise_off ? 0.0 : c * c * 0.0003600000143051148 * gain * (kDesignRate / rate);
  double e = kTwoPiNinePlaces * color * c / (rate * h);
  // A closed lip (reed_H 0) gives no finite corner; the filter's shape stops changing far above.
  e = std::isfinite(e) ? std::clamp(e, 100.0, 1e6) : 100.0;
  const double hh = 4 + e * e, s = 1 / (hh + 2 * e);
  b.na1 = (2 * e * e - 8) * s;
  b.na2 = (hh - 2 * e) * s;
  b.nb0 = 2 * e * s;
}

double brass_burgers_shape(const Brass& b, double x) {
  const double a = b.float_value(burger_coef), y = 1 - a * x;
  return 2.5 *
         (1 - std::pow(std::fabs((std::atan(5 * y) * kInvPi + 0.5) * y + 0.06360900502471), 0.4)) /
         a;
}

void brass_forget_band_pass(Brass& b) {
  for (int m = 1; m <= 4; ++m) b.fundamental_line[line_index(b.write_index - m)] = 0;
}

namespace {

// A block zeroes this many of the spare lines' slots a frame: lines written through are clear
// again after 1,024 frames.
constexpr int kStaleSlotsPerFrame = 8;

using LineSet = std::array<std::vector<double>*, 4>;

LineSet played_lines(Brass& b) {
  return {&b.pressure_line, &b.flow_line, &b.lip_line, &b.fundamental_line};
}

LineSet spare_lines(Brass& b) {
  return {&b.spare_lines[0], &b.spare_lines[1], &b.spare_lines[2], &b.spare_lines[3]};
}

// Zeroes the slots `from` up to `to` (unwrapped) of each line.
void zero_slots(Brass& b, const LineSet& lines, int from, int to) {
  for (std::vector<double>* line : lines)
    for (int i = from; i < to; ++i) (*line)[line_index(i)] = 0;
  if (to > from) b.zeroed_slots += static_cast<long long>(lines.size()) * (to - from);
}

// Zeroes up to `count` more of the spare lines' stale slots.
void zero_stale(Brass& b, int count) {
  const int to = std::min(b.stale_from + count, b.stale_to);
  zero_slots(b, spare_lines(b), b.stale_from, to);
  b.stale_from = std::max(b.stale_from, to);
}

}  // namespace

// The lesser work: what was written since the last clear zeroed where it lies, or the rest of the
// spare lines zeroed and swapped in. A clear soon after another then costs what the voice played
// between the two, and one after a long note a swap.
void brass_clear_lines(Brass& b) {
  const int written = b.lines_written.written;
  if (written <= b.stale_to - b.stale_from) {
    zero_slots(b, played_lines(b), b.write_index - written, b.write_index);
  } else {
    zero_stale(b, b.stale_to - b.stale_from);
    const LineSet played = played_lines(b), spare = spare_lines(b);
    for (int i = 0; i < 4; ++i) played[i]->swap(*spare[i]);
    b.stale_from = b.write_index - written;
    b.stale_to = b.write_index;
  }
  b.lines_written.clear();
}

void brass_clear_state(Brass& b) {
  brass_clear_lines(b);
  b.offset = b.offset1 = 0;
  b.flow_inc_previous = b.flow_coef_previous = 0;
  b.radiated_previous = b.output_previous = 0;
  b.gamma = b.gamma_filtered = 0;
  b.psi_area = b.psi_mass = Glide{};
  b.lip_delay_ramp = {lip_length(b.lip), lip_length(b.lip), 0};
  b.hole_fade = b.phase_fade = b.slide_fade = 1;
  b.tx1 = b.tx2 = b.ty1 = b.ty2 = 0;
  b.frac_previous = b.peak = 0;
  b.period_counter = b.wait_counter = 0;
  b.tuned_previous = b.df_previous = b.df = 0;
  b.period_sum = 0;
  b.period_count = 0;
  b.ran_away = 0;
}

namespace {

// Settings read once per block, and the factors the samples would otherwise derive from them
// (each the very value its sample expression computes).
struct BlockSettings {
  double opening, viscosity, inertia, hole, loss_rad, burger, bend_sensitivity, k;
  double half_fluidity, four_viscosity, offset_gain, apex_scale;
  // The flow offset's integrator reads the pressure as late as it did as voiced (whole samples
  // and the part past them): one sample back at a higher rate, the correction settled the note
  // on another offset and C6 sounded 3.3 dB quieter at 96 kHz. It leaks a thousandth a design
  // sample: leaking a thousandth a sample, it held less of the pressure's mean the higher the
  // rate, and the correction settled MIDI 36 on another offset, 0.9 dB quieter at 192 kHz.
  double offset_lag_part, offset_leak;
  int offset_lag;
  double heard, bore_lag;  // lip_heard and bore_lag
  double noise_step;       // the noise's samples a sample
  const double* tanh;
};

// The pressure's divisor at the output; the tuning's landing moves the apex within a block.
double apex_scale(const Brass& b) { return b.fs * b.apex * 0.0029411764705882353; }

BlockSettings block_settings(const Brass& b) {
  BlockSettings s;
  // An opening of 0 would divide the lip's smooth closure by zero: the smallest one stands in.
  s.opening = std::max<double>(b.float_value(reed_opening), 1e-6);
  s.viscosity = b.float_value(reed_viscosity);
  s.inertia = b.float_value(reed_flow_inertia);
  s.hole = b.float_value(hole_closing_time);
  s.loss_rad = b.float_value(loss_embouchure_rad);
  s.burger = b.float_value(burger_coef);
  s.bend_sensitivity = b.float_value(breath_sensitivity);
  s.k = 4 * (0.5 - std::atan(4 / s.opening) * kInvPi);
  s.half_fluidity = (1 / s.viscosity) * 0.5;
  s.four_viscosity = 4 * s.viscosity;
  s.offset_gain = -1000 / b.fs;
  s.heard = lip_heard(b);
  s.bore_lag = bore_lag(b);
  s.noise_step = noise_rate(b) / b.fs;
  const double lag = summed_late(b, 1);
  s.offset_lag = std::max(1, static_cast<int>(std::floor(lag)));
  s.offset_lag_part = std::max(0.0, lag - s.offset_lag);
  s.offset_leak = std::pow(0.999, 1 / design_sample(b));
  s.apex_scale = apex_scale(b);
  s.tanh = brass_tanh_table();
  return s;
}

void climb(double& fade, double step) {
  if (fade < 1.0) fade = std::min(1.0, fade + step);
}

double transient(Brass& b) {
  if (!b.transient_flag) return b.gamma;
  const NoteFilters& f = b.filters[b.current_note];
  const double y = f.transient_num[0] * b.gamma + f.transient_num[1] * b.tx1 +
                   f.transient_num[2] * b.tx2 - f.transient_den[1] * b.ty1 -
                   f.transient_den[2] * b.ty2;
  b.tx2 = b.tx1;
  b.tx1 = b.gamma;
  b.ty2 = b.ty1;
  b.ty1 = y;
  return y;
}

double filtered_noise(Brass& b) {
  const double white = b.breath_source.next() * kWhite - 1;
  const double v = b.nb0 * (white - b.white_previous) - b.na1 * b.no1 - b.na2 * b.no2;
  b.white_previous = white;
  b.no2 = b.no1;
  b.no1 = v;
  return v;
}

// cos(pi f) for f from 0 to 1, within 4e-6.
double cos_pi(double f) {
  const double x = kPi * (0.5 - f), x2 = x * x;
  return x * (1 + x2 * (-1.0 / 6 + x2 * (1.0 / 120 + x2 * (-1.0 / 5040 + x2 / 362880))));
}

// A signal whose band lies just below half the design rate, `f` of the way from one of its
// samples there to the next: a swing at half that rate whose size changes slowly, so its
// alternating samples' slow part is read along a line and swings again at half the design rate.
// A line through the samples themselves made a triangle of the swing, its power 4.8 dB down and
// images of it at 66 kHz.
double between_swings(double older, double newer, double f) {
  return cos_pi(f) * ((1 - f) * older - f * newer);
}

// The noise as made, or, made at the design rate, read between its samples `step` of them a
// sample. The lip sums its drive once a sample, so a drive made at the design rate moved it
// the more the higher the rate (at 192 kHz its band 4.2 dB more, a low note's peaks up to 5 dB
// higher): above the design rate the noise is what the lip's last two taps make of it there,
// read between those samples and taken back through the rate's own taps, so that the lip moves
// with the noise as it does at the design rate.
double breath_noise(Brass& b, double step) {
  if (step == 1.0) return b.noise_level * filtered_noise(b);
  const LipFilter& lip = b.lip;
  b.noise_phase += step;
  while (b.noise_phase >= 1) {
    b.noise_phase -= 1;
    const double answer = filtered_noise(b) + lip.breath_design[0] * b.noise_newer +
                          lip.breath_design[1] * b.noise_older;
    b.noise_older = b.noise_newer;
    b.noise_newer = answer;
  }
  const double read = between_swings(b.noise_older, b.noise_newer, b.noise_phase);
  const double drive =
      read - lip.breath_rate[0] * b.breath_read1 - lip.breath_rate[1] * b.breath_read2;
  b.breath_read2 = b.breath_read1;
  b.breath_read1 = read;
  return b.noise_level * drive;
}

// The four lines, 8192 samples each: pressure A, flow B, lip value C and the pitch band-pass D.
struct Lines {
  double *pressure, *flow, *lip, *band;
};

// What the steps of one sample read: the lines at write index k, the note n and the previous
// note np with their designs, the hole cross-fade g, the psi ramps' values and the lip delay.
struct Sample {
  Lines l;
  int k, n, np;
  const NoteFilters &fn, &fp;
  double g, psa, psm;
  double lip_delay;
};

// The bore's answer to the lip: the reflected pressure Q and the impedance Z.
struct Reflection {
  double q, z;
};

// The lip opening h and the breath's share gf after the vibrato; the lip value as the choc
// leaves it.
struct Opening {
  double h, gf, lip_value;
};

// The flow u and the pressure p entering the bore.
struct Wave {
  double u, p;
};

// The lip's resonance filter, its taps a delay `delay` (whole samples and a fraction) back; it
// hears the bore `heard` samples late, as it did at the design rate. Heard a sample late at any
// rate, the loop's phase moved with the rate: a note settled on another flow offset, up to 2 dB
// louder at 96 kHz.
double lip_sum(const Lines& l, const double* c, int k, double delay, double heard, double psm) {
  auto q = [&](int i) {
    const double f = l.flow[line_index(i)];
    return f * f * psm + l.pressure[line_index(i)];
  };
  // Held to the lines: the furthest tap lies two samples past the delay.
  auto q_back = [&](double d) {
    const int whole = std::min(static_cast<int>(d), kLine - 2);
    const double f = std::clamp(d - whole, 0.0, 1.0);
    return (1 - f) * q(k - whole) + f * q(k - whole - 1);
  };
  const int whole = std::min(static_cast<int>(delay), kLine - 3), tap = k - whole;
  const double f = std::clamp(delay - whole, 0.0, 1.0);
  auto lip_at = [&](int i) {
    return (1 - f) * l.lip[line_index(i)] + f * l.lip[line_index(i - 1)];
  };
  return c[1] * l.lip[line_index(k - 2)] + c[0] * l.lip[line_index(k - 1)] +
         c[6] * q_back(heard) + c[7] * q_back(heard + 1) + c[3] * lip_at(tap) +
         c[4] * lip_at(tap - 1) + c[10] * q_back(delay + heard);
}

double forward(const Lines& l, const NoteFilters& f, int k) {
  double sum = 0;
  for (int m = 1; m <= 5; ++m)
    sum += f.imp_b[m] * l.flow[line_index(k - m)] + f.imp_a[m] * l.pressure[line_index(k - m)];
  return sum;
}

// The bore's far end `delay` whole samples and `fraction` (-0.5 up) back.
double reflected(const Lines& l, const NoteFilters& f, int k, int delay, double fraction) {
  // Nothing is read from the sample being made: a delay of one stays whole below.
  if (delay <= 1 && fraction < 0) fraction = 0;
  const double past = std::floor(fraction);
  const int whole = delay + static_cast<int>(past);
  const double part = fraction - past;
  double sum = 0;
  for (int j = 0; j <= 4; ++j) {
    const int i = line_index(k - whole - j), i1 = line_index(k - whole - j - 1);
    sum += f.imp_bd[j] * ((1 - part) * l.flow[i] + part * l.flow[i1]) +
           f.imp_ad[j] * ((1 - part) * l.pressure[i] + part * l.pressure[i1]);
  }
  return sum;
}

double smooth_opening(double x, double o, double k) {
  return (std::atan(x / o) * kInvPi + 0.5) * x + k;
}

// The cross-fades climb; the hole fade's weight g of the new note.
double hole_weight(Brass& b) {
  climb(b.hole_fade, b.hole_step);
  climb(b.phase_fade, b.phase_step);
  climb(b.slide_fade, b.slide_step);
  const double s_h = b.hole_fade >= 1.0 ? 1.0 : std::sin(b.hole_fade * kPi / 2);
  return b.hole_fade >= 1.0 ? 1.0 : s_h * s_h;
}

// The value and psi ramps step; the lip delay in use.
double step_ramps(Brass& b) {
  // An arrived ramp lets go, so that the pitch correction can move the value it brought.
  if (b.value_ramp.value && b.value_ramp.step != 0 &&
      step_toward(*b.value_ramp.value, b.value_ramp.target, b.value_ramp.step))
    b.value_ramp.step = 0;
  step_toward(b.psi_area.current, b.psi_area.target, b.psi_area.step);
  step_toward(b.psi_mass.current, b.psi_mass.target, b.psi_mass.step);
  if (b.mode_sign == 1.0) return b.lip.delay;
  step_toward(b.lip_delay_ramp.current, b.lip_delay_ramp.target, b.lip_delay_ramp.step);
  // A gliding delay steps by whole samples from the fraction it glides to.
  const double target = b.lip_delay_ramp.target, part = target - std::floor(target);
  const double d = std::floor(b.lip_delay_ramp.current - part) + part;
  return d >= 1 ? d : 1.0;
}

// The lip's resonance driven by its own past and the bore's, the previous lip faded out after a
// retuning.
double lip_drive(const Brass& b, const BlockSettings& s, const Sample& t) {
  const double heard = s.heard;
  if (s.hole == 0) return lip_sum(t.l, b.lip.c, t.k, t.lip_delay, heard, t.psm);
  const double drive = lip_sum(t.l, b.lip.c, t.k, lip_length(b.lip), heard, t.psm);
  if (!(b.slide_fade < 1)) return drive;
  return b.slide_fade * drive + (1 - b.slide_fade) * lip_sum(t.l, b.lip_previous.c, t.k,
                                                             lip_length(b.lip_previous), heard,
                                                             t.psm);
}

// The bore's impulse response to the past flow and pressure, the previous note's faded out
// after a note change.
Reflection bore_reflection(const Brass& b, const BlockSettings& s, const Sample& t) {
  const Lines& l = t.l;
  const int k = t.k, n = t.n, np = t.np;
  const NoteFilters &fn = t.fn, &fp = t.fp;
  auto bore = [&](const NoteFilters& f, int note) {
    return reflected(l, f, k, b.tube_delay[note], f.bore_fraction + s.bore_lag);
  };
  if (s.hole == 0) return {forward(l, fn, k) + bore(fn, n), fn.imp_b[0]};
  const double g = t.g, e = b.e_old * (1 - g) + b.e_new * g;
  // Below the overblow note e is 1 and the register taps weigh nothing.
  auto registered = [&](const NoteFilters& f, int note) {
    if (e == 1.0) return 0.0;
    return reflected(l, f, k, b.reg_delay[note], f.register_fraction + s.bore_lag) * (1 - e);
  };
  const double old =
      g == 1.0 ? 0.0
               : (1 - g) * (forward(l, fp, k) + bore(fp, np) * e + registered(fp, np));
  const double q = g * forward(l, fn, k) + g * bore(fn, n) * e + g * registered(fn, n) + old;
  return {q, (1 - g) * fp.imp_b[0] + g * fn.imp_b[0]};
}

// The lip's opening from its value, smoothed with the opening of its value a phase lag before.
Opening lip_opening(Brass& b, const BlockSettings& s, const Sample& t, double lip_value) {
  const Lines& l = t.l;
  const double gf = b.gamma_filtered * b.vib_gamma;
  b.gamma_filtered = gf;
  const double x = lip_value + 1 - gf;
  const double h1 = smooth_opening(x, s.opening, s.k);
  double h = h1;
  if (b.lip.phase_delay != 0) {
    auto lagged = [&](const LipFilter& lip) {
      const int i = t.k - lip.phase_delay;
      const double f = lip.phase_fraction;
      return (1 - f) * l.lip[line_index(i)] + f * l.lip[line_index(i - 1)];
    };
    const double y =
        lagged(b.lip) * b.phase_fade + (1 - gf) + (1 - b.phase_fade) * lagged(b.lip_previous);
    const double h2 = smooth_opening(y, s.opening, s.k);
    h = (h2 + h1 + brass_tanh_from(s.tanh, h2 - h1) * (h1 - h2)) / 2;
  }
  if (b.choc_sign == 1.0) lip_value = h1 - 1 + gf;
  return {h, gf, lip_value};
}

// The flow through the opening under the breath and the bore's pressure, with its inertia.
Wave flow(Brass& b, const BlockSettings& s, const Sample& t, const Opening& o, const Reflection& r,
          double bend) {
  const double h = o.h, gf = o.gf, q = r.q, z = r.z;
  const double big_u = std::max(b.zeta_value * b.vib_zeta * h / std::sqrt(h * h * t.psa + 1), 1e-6);
  // A leaky integrator of the pressure as late as at the design rate: fed back from two samples
  // before at the design rate, any flow offset beyond about 0.04 puts a pole outside the unit
  // circle of the integrator alone; with the lip and bore around it the voice plays stably only
  // within the held range, whatever the bend asks.
  const double flow_offset =
      std::clamp(bend + b.ua_value, lowest_flow_offset(b), stable_flow_offset(b));
  const double held = t.l.pressure[line_index(t.k - s.offset_lag)];
  const double lagged =
      s.offset_lag_part == 0.0
          ? held
          : held + s.offset_lag_part * (t.l.pressure[line_index(t.k - s.offset_lag - 1)] - held);
  b.offset = flow_offset * s.offset_gain * lagged + s.offset_leak * b.offset1;
  b.offset1 = b.offset;
  const double v = s.viscosity;
  const double j = s.inertia * b.flow_coef_previous / (big_u * big_u) + z;
  const double e = j * big_u;
  const double w = s.half_fluidity * e * (std::sqrt(s.four_viscosity + e * e) + e);
  const double p_drive = gf - q + s.inertia * b.flow_inc_previous / big_u - b.offset * z;
  const double sign = p_drive < 0 ? -1.0 : (p_drive > 0 ? 1.0 : 0.0);
  // Where extreme settings make the root's argument negative, the flow increment stops.
  const double root = std::sqrt(std::max(
      0.0, 4 * p_drive * (brass_tanh_from(s.tanh, p_drive / v) + sign * w) / (w + 1) + e * e));
  double u_inc = (root * big_u - j * big_u * big_u) * sign * 0.5;
  if (!std::isfinite(u_inc)) u_inc = 0;
  // Settings the model cannot play stably (a large flow offset, say) are held to a loud but
  // finite sound instead of growing without bound.
  const double u_free = b.offset + u_inc, u = std::clamp(u_free, -kLargestWave, kLargestWave);
  const double p_free = z * u + q, p = std::clamp(p_free, -kLargestWave, kLargestWave);
  if (!(std::fabs(b.offset) < kLargestWave)) b.offset = b.offset1 = 0;
  if (u != u_free || p != p_free) b.ran_away = 1;
  b.flow_coef_previous = big_u;
  b.flow_inc_previous = u_inc;
  return {u, p};
}

// The note's band-pass around its fundamental, which the pitch measurement reads.
double pitch_band_pass(const Sample& t, double p) {
  double yf = t.fn.pitch_num[0] * p;
  for (int m = 1; m <= 4; ++m)
    yf += t.fn.pitch_num[m] * t.l.pressure[line_index(t.k - m)] -
          t.fn.pitch_den[m] * t.l.band[line_index(t.k - m)];
  return yf;
}

void write_lines(const Sample& t, const Wave& w, double lip_value, double yf) {
  t.l.pressure[t.k] = w.p;
  t.l.flow[t.k] = w.u;
  t.l.lip[t.k] = lip_value;
  t.l.band[t.k] = yf;
}

// What leaves the mouthpiece, read after this sample's write.
double radiation(const Brass& b, const BlockSettings& s, const Sample& t, const Wave& w) {
  if (s.loss_rad == 1.0) return w.u + w.p;
  const double *a = t.l.pressure, *bl = t.l.flow;
  const int k = t.k;
  const double* m = b.mouth;
  const int* d = b.mouth_delay;
  return m[0] * b.radiated_previous + m[1] * a[line_index(k - d[0])] +
         m[2] * a[line_index(k - d[0] - 1)] + m[3] * a[line_index(k - d[1])] +
         m[4] * a[line_index(k - d[2])] + m[5] * a[line_index(k - d[3])] +
         m[6] * bl[line_index(k - d[0])] + m[7] * bl[line_index(k - d[0] - 1)] +
         m[8] * bl[line_index(k - d[1])] + m[9] * bl[line_index(k - d[2])] +
         m[10] * bl[line_index(k - d[3])];
}

// The radiated sound through the bell's low-pass, less the pressure's share at the apex.
double output(Brass& b, const BlockSettings& s, int n, double r, double p) {
  const double shaped =
      s.burger == 0 ? r - b.radiated_previous
                    : brass_burgers_shape(b, r) - brass_burgers_shape(b, b.radiated_previous);
  double o = shaped * b.rad_b[n] + b.rad_a[n] * b.output_previous;
  o -= p / s.apex_scale;
  b.radiated_previous = r;
  b.output_previous = o;
  return o;
}

// One sample of the lip, bore and radiation, then the pitch measurement of its band-pass output.
void simulate(Brass& b, const BlockSettings& s, double bend, float* out1, float* out2) {
  b.gamma_filtered = transient(b);
  const double noise = breath_noise(b, s.noise_step);
  const double g = hole_weight(b);
  const double lip_delay = step_ramps(b);
  const int k = b.write_index, n = b.current_note, np = b.previous_note;
  const Lines lines{b.pressure_line.data(), b.flow_line.data(), b.lip_line.data(),
                    b.fundamental_line.data()};
  const double psa = b.psi_area.current, psm = b.psi_mass.current;
  const Sample t{lines, k, n, np, b.filters[n], b.filters[np], g, psa, psm, lip_delay};
  const double lip_value = lip_drive(b, s, t) + noise;
  const Reflection r = bore_reflection(b, s, t);
  const Opening o = lip_opening(b, s, t, lip_value);
  const Wave w = flow(b, s, t, o, r, bend);
  const double yf = pitch_band_pass(t, w.p);
  const double y_previous = t.l.band[line_index(k - 1)];
  write_lines(t, w, o.lip_value, yf);
  b.lines_written.wrote();
  const double radiated = radiation(b, s, t, w);
  *out1 = static_cast<float>(output(b, s, n, radiated, w.p));
  *out2 = static_cast<float>(yf);
  b.write_index = line_index(k + 1);
  if (b.note_frames < kLongestCount) ++b.note_frames;
  brass_measure_frame(b, yf, y_previous);
}

// A value shown by a parameter, held to what its state text keeps.
void show(Brass& b, Param p, double x) {
  Parameter_T<LinearDriver, ParameterFloatValue>& shown = b.float_params[p];
  if (std::isfinite(x)) shown.setHeldValue(static_cast<float>(x));
}

void report_block(ModuleRecord* record, Brass& b) {
  show(b, U_a, b.ua_value);
  show(b, zeta, b.zeta_value);
  show(b, gamma_meter, b.gamma_filtered);
  show(b, pitch_detected, b.ratio);
  for (Param p : {gamma_meter, U_a, pitch_detected, zeta})
    module_report_int(record, b.float_params[p].getId(), b.float_params[p].getMidiInt());
}

// A corrected note takes the bend once in tune, or this long after it began at the latest (the
// horn's lowest note reads in tune three times within 0.6 s), gliding at most this far a second
// (a full throw of the horn's wheel on its top note in 50 ms).
constexpr double kLongestBendWait = 0.7;
constexpr double kBendGlidePerSecond = 20;

double played_bend(Brass& b, double asked) {
  if (!b.correct_flag || b.tuning_flag) return asked;
  if (b.bend_waits && b.note_frames > kLongestBendWait * b.fs) b.bend_waits = 0;
  double bend = b.bend;
  const double target = b.bend_waits ? 0.0 : asked;
  step_toward(bend, target, std::copysign(kBendGlidePerSecond * b.inv_fs, target - bend));
  return bend;
}

// Silence returns to exact zeros instead of decaying through denormals.
// Once a released note has faded below any audible level, the lines are cleared a single time.
constexpr double kInaudible = 1e-12;

void flush_tiny(Brass& b, double block_peak) {
  for (double* x : {&b.offset, &b.offset1, &b.output_previous, &b.radiated_previous, &b.no1, &b.no2,
                    &b.ty1, &b.ty2, &b.gamma, &b.gamma_filtered})
    if (std::fabs(*x) < 1e-30) *x = 0;
  if (b.gamma != 0 || b.lines_cleared || block_peak > kInaudible) return;
  brass_clear_lines(b);
  b.offset = b.offset1 = b.flow_inc_previous = b.output_previous = b.radiated_previous = 0;
  b.lines_cleared = 1;
  b.ran_away = 0;
}

// The block's samples, also built for AVX2 (file-local, as a multiversioned function must be).
KESTREL_ALSO_AVX2_FLATTENED
void process_block(ModuleRecord* record, int frames) {
  const int landing = brass_tuning_landing(record, frames);
  Brass& b = brass_of(record);
  b.breath_source.begin(record);
  BlockSettings s = block_settings(b);
  const float* in[7];
  for (int i = 0; i < 7; ++i) in[i] = module_input_buffer(record, i + 1);
  float* out1 = module_output_buffer(record, 1);
  float* out2 = module_output_buffer(record, 2);
  double block_peak = 0;
  for (int i = 0; i < frames; ++i) {
    if (i == landing) {
      brass_take_tuning(record);
      s.apex_scale = apex_scale(b);
    }
    const FrameInputs frame{finite_or_zero(in[0][i]), finite_or_zero(in[1][i]),
                            finite_or_zero(in[2][i]), finite_or_zero(in[3][i]),
                            finite_or_zero(in[4][i]), finite_or_zero(in[5][i]),
                            finite_or_zero(in[6][i])};
    brass_control_frame(record, b, frame);
    b.bend = played_bend(b, b.breath_state == kBreathControl ? 0.0 : frame.bend);
    simulate(b, s, b.bend, out1 + i, out2 + i);
    if (b.gamma != 0) b.lines_cleared = 0;
    const double pressure = b.pressure_line[line_index(b.write_index - 1)];
    block_peak =
        std::max(block_peak, std::fabs(static_cast<double>(out1[i])) + std::fabs(pressure));
  }
  flush_tiny(b, block_peak);
  zero_stale(b, kStaleSlotsPerFrame * frames);
  report_block(record, b);
}

}  // namespace

void brass_process(ModuleRecord* record, int frames) { process_block(record, frames); }

}  // namespace brass
