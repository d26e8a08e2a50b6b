// Brass lip and bore simulation: the lip resonance, the breath noise, the output shaper and the
// per-sample lip drive, opening, flow, bore reflection, pitch band-pass and radiation.
#include <algorithm>
#include <cmath>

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
}  // namespace

void brass_setup_lip_resonance(Brass& b) {
  const double w = b.lip_w, q = b.float_value(reed_quality_factor),
               phi = b.float_value(reed_phase_lag);
  const double gain = b.float_value(reed_gain), fs = b.fs;
  LipFilter& lip = b.lip;
  if (b.mode_sign == -1.0) {
    const double g = 0.8105694691387021 * q, m = 2 * w / std::sqrt(4 - g * g);
    lip.delay = std::max(1, bounded_delay(std::floor(0.5 - 1.0 / 99998 + M_PI * fs / m)));
    lip.phase_delay = bounded_delay(std::floor(phi * lip.delay / 180 + 0.5));
    const double r = std::exp(-1.5707963267949 * g), a = 1 - 0.5 * g * m / fs;
    const double l = 0.63661977236758 * gain * m / fs;
    std::fill(std::begin(lip.c), std::end(lip.c), 0.0);
    lip.c[0] = a;
    lip.c[3] = -r;
    lip.c[4] = a * r;
    lip.c[6] = l;
    lip.c[10] = -l * r;
  } else if (b.mode_sign == 1.0) {
    const double m = 2 * w / std::sqrt(4 - q * q);
    lip.delay = 3;
    lip.phase_delay = bounded_delay(std::floor(0.01745329251994 * fs * phi / m + 0.5));
    const double g = fs * q / (2 * m), a = fs * fs / (m * m), s = g + a;
    std::fill(std::begin(lip.c), std::end(lip.c), 0.0);
    lip.c[0] = (2 * a - 1) / s;
    lip.c[1] = (g - a) / s;
    lip.c[6] = gain / s;
  }
}

void brass_update_noise(Brass& b, double gamma) {
  const double w = b.lip_w, h = b.float_value(reed_H);
  const double c =
      std::sqrt(std::max(0.0, w * w * 0.0016666666004392862 * gamma * h * b.float_value(reed_mu)));
  b.noise_level = b.noise_off ? 0.0 : c * c * 0.0003600000143051148 * b.float_value(noise_gain);
  double e = 6.283185308 * b.float_value(noise_color) * c / (b.fs * h);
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

void brass_clear_state(Brass& b) {
  for (auto* line : {&b.pressure_line, &b.flow_line, &b.lip_line, &b.fundamental_line})
    std::fill(line->begin(), line->end(), 0.0);
  b.offset = b.offset1 = 0;
  b.flow_inc_previous = b.flow_coef_previous = 0;
  b.radiated_previous = b.output_previous = 0;
  b.gamma = b.gamma_filtered = 0;
  b.psi_area = b.psi_mass = Glide{};
  b.lip_delay_ramp = {static_cast<double>(b.lip.delay), static_cast<double>(b.lip.delay), 0};
  b.hole_fade = b.phase_fade = b.slide_fade = 1;
  b.tx1 = b.tx2 = b.ty1 = b.ty2 = 0;
  b.frac_previous = b.peak = 0;
  b.period_counter = b.wait_counter = 0;
  b.tuned_previous = b.df_previous = b.df = 0;
}

namespace {

// Settings read once per block.
struct BlockSettings {
  double opening, viscosity, inertia, hole, loss_rad, burger, bend_sensitivity, k;
};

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

double breath_noise(Brass& b) {
  const double white = b.breath_source.next() * kWhite - 1;
  const double v = b.nb0 * (white - b.white_previous) - b.na1 * b.no1 - b.na2 * b.no2;
  b.white_previous = white;
  b.no2 = b.no1;
  b.no1 = v;
  return b.noise_level * v;
}

struct Lines {
  double *a, *bl, *c, *d;
};

double lip_sum(const Lines& l, const double* c, int k, int tap, double psm) {
  auto q = [&](int i) {
    const double f = l.bl[line_index(i)];
    return f * f * psm + l.a[line_index(i)];
  };
  return c[1] * l.c[line_index(k - 2)] + c[0] * l.c[line_index(k - 1)] + c[6] * q(k - 1) +
         c[7] * q(k - 2) + c[3] * l.c[line_index(tap)] + c[4] * l.c[line_index(tap - 1)] +
         c[10] * q(tap - 1);
}

double forward(const Lines& l, const NoteFilters& f, int k) {
  double sum = 0;
  for (int m = 1; m <= 5; ++m)
    sum += f.imp_b[m] * l.bl[line_index(k - m)] + f.imp_a[m] * l.a[line_index(k - m)];
  return sum;
}

double reflected(const Lines& l, const NoteFilters& f, int k, int delay) {
  double sum = 0;
  for (int j = 0; j <= 4; ++j) {
    const int i = line_index(k - delay - j);
    sum += f.imp_bd[j] * l.bl[i] + f.imp_ad[j] * l.a[i];
  }
  return sum;
}

double smooth_opening(double x, double o, double k) {
  return (std::atan(x / o) * kInvPi + 0.5) * x + k;
}

// One sample of the lip, bore and radiation, then the pitch measurement of its band-pass output.
void simulate(Brass& b, const BlockSettings& s, double bend, float* out1, float* out2) {
  const Lines l{b.pressure_line.data(), b.flow_line.data(), b.lip_line.data(),
                b.fundamental_line.data()};
  const int k = b.write_index, n = b.current_note, np = b.previous_note;
  const NoteFilters& fn = b.filters[n];
  const NoteFilters& fp = b.filters[np];
  b.gamma_filtered = transient(b);
  const double noise = breath_noise(b);
  climb(b.hole_fade, b.hole_step);
  climb(b.phase_fade, b.phase_step);
  climb(b.slide_fade, b.slide_step);
  const double s_h = b.hole_fade >= 1.0 ? 1.0 : std::sin(b.hole_fade * M_PI / 2);
  const double g = b.hole_fade >= 1.0 ? 1.0 : s_h * s_h;
  // An arrived ramp lets go, so that the pitch correction can move the value it brought.
  if (b.value_ramp.value && b.value_ramp.step != 0 &&
      step_toward(*b.value_ramp.value, b.value_ramp.target, b.value_ramp.step))
    b.value_ramp.step = 0;
  step_toward(b.psi_area.current, b.psi_area.target, b.psi_area.step);
  step_toward(b.psi_mass.current, b.psi_mass.target, b.psi_mass.step);
  int lip_delay = b.lip.delay;
  if (b.mode_sign != 1.0) {
    step_toward(b.lip_delay_ramp.current, b.lip_delay_ramp.target, b.lip_delay_ramp.step);
    lip_delay = std::max(1, bounded_delay(std::floor(b.lip_delay_ramp.current)));
  }
  const double psa = b.psi_area.current, psm = b.psi_mass.current;
  // G6: lip drive.
  double drive;
  if (s.hole == 0) {
    drive = lip_sum(l, b.lip.c, k, k - lip_delay, psm);
  } else {
    drive = lip_sum(l, b.lip.c, k, k - b.lip.delay, psm);
    if (b.slide_fade < 1)
      drive = b.slide_fade * drive +
              (1 - b.slide_fade) * lip_sum(l, b.lip_previous.c, k, k - b.lip_previous.delay, psm);
  }
  double lip_value = drive + noise;
  // G7: bore reflection.
  double q, z;
  if (s.hole == 0) {
    q = forward(l, fn, k) + reflected(l, fn, k, b.tube_delay[n]);
    z = fn.imp_b[0];
  } else {
    const double e = b.e_old * (1 - g) + b.e_new * g;
    // Below the overblow note e is 1 and the register taps weigh nothing.
    auto registered = [&](const NoteFilters& f, int note) {
      return e == 1.0 ? 0.0 : reflected(l, f, k, b.reg_delay[note]) * (1 - e);
    };
    const double old = g == 1.0 ? 0.0
                                : (1 - g) * (forward(l, fp, k) +
                                             reflected(l, fp, k, b.tube_delay[np]) * e +
                                             registered(fp, np));
    q = g * forward(l, fn, k) + g * reflected(l, fn, k, b.tube_delay[n]) * e +
        g * registered(fn, n) + old;
    z = (1 - g) * fp.imp_b[0] + g * fn.imp_b[0];
  }
  // G8: lip opening.
  const double gf = b.gamma_filtered * b.vib_gamma;
  b.gamma_filtered = gf;
  const double x = lip_value + 1 - gf;
  const double h1 = smooth_opening(x, s.opening, s.k);
  double h = h1;
  if (b.lip.phase_delay != 0) {
    const double y = l.c[line_index(k - b.lip.phase_delay)] * b.phase_fade + (1 - gf) +
                     (1 - b.phase_fade) * l.c[line_index(k - b.lip_previous.phase_delay)];
    const double h2 = smooth_opening(y, s.opening, s.k);
    h = (h2 + h1 + brass_tanh(h2 - h1) * (h1 - h2)) / 2;
  }
  if (b.choc_sign == 1.0) lip_value = h1 - 1 + gf;
  // G9: flow.
  const double big_u = std::max(b.zeta_value * b.vib_zeta * h / std::sqrt(h * h * psa + 1), 1e-6);
  // A leaky integrator of the previous sample: fed back from two samples before, any flow offset
  // beyond about 0.04 puts a pole outside the unit circle and the voice squeals.
  b.offset = (bend + b.ua_value) * (-1000 / b.fs) * l.a[line_index(k - 1)] + 0.999 * b.offset1;
  b.offset1 = b.offset;
  const double v = s.viscosity;
  const double j = s.inertia * b.flow_coef_previous / (big_u * big_u) + z;
  const double e = j * big_u;
  const double w = (1 / v) * 0.5 * e * (std::sqrt(4 * v + e * e) + e);
  const double p_drive = gf - q + s.inertia * b.flow_inc_previous / big_u - b.offset * z;
  const double sign = p_drive < 0 ? -1.0 : (p_drive > 0 ? 1.0 : 0.0);
  // Where extreme settings make the root's argument negative, the flow increment stops.
  const double root = std::sqrt(
      std::max(0.0, 4 * p_drive * (brass_tanh(p_drive / v) + sign * w) / (w + 1) + e * e));
  double u_inc = (root * big_u - j * big_u * big_u) * sign * 0.5;
  if (!std::isfinite(u_inc)) u_inc = 0;
  // Settings the model cannot play stably (a large flow offset, say) are held to a loud but
  // finite sound instead of growing without bound.
  const double u = std::clamp(b.offset + u_inc, -kLargestWave, kLargestWave);
  const double p = std::clamp(z * u + q, -kLargestWave, kLargestWave);
  if (!(std::fabs(b.offset) < kLargestWave)) b.offset = b.offset1 = 0;
  b.flow_coef_previous = big_u;
  b.flow_inc_previous = u_inc;
  // G10: pitch band-pass.
  double yf = fn.pitch_num[0] * p;
  for (int m = 1; m <= 4; ++m)
    yf += fn.pitch_num[m] * l.a[line_index(k - m)] - fn.pitch_den[m] * l.d[line_index(k - m)];
  const double y_previous = l.d[line_index(k - 1)];
  // G11.
  l.a[k] = p;
  l.bl[k] = u;
  l.c[k] = lip_value;
  l.d[k] = yf;
  // G12: radiation through the mouthpiece.
  double r;
  if (s.loss_rad == 1.0) {
    r = u + p;
  } else {
    const double* m = b.mouth;
    const int* d = b.mouth_delay;
    r = m[0] * b.radiated_previous + m[1] * l.a[line_index(k - d[0])] +
        m[2] * l.a[line_index(k - d[0] - 1)] + m[3] * l.a[line_index(k - d[1])] +
        m[4] * l.a[line_index(k - d[2])] + m[5] * l.a[line_index(k - d[3])] +
        m[6] * l.bl[line_index(k - d[0])] + m[7] * l.bl[line_index(k - d[0] - 1)] +
        m[8] * l.bl[line_index(k - d[1])] + m[9] * l.bl[line_index(k - d[2])] +
        m[10] * l.bl[line_index(k - d[3])];
  }
  // G13: output.
  const double shaped =
      s.burger == 0 ? r - b.radiated_previous
                    : brass_burgers_shape(b, r) - brass_burgers_shape(b, b.radiated_previous);
  double o = shaped * b.rad_b[n] + b.rad_a[n] * b.output_previous;
  o -= p / (b.fs * b.apex * 0.0029411764705882353);
  *out1 = static_cast<float>(o);
  *out2 = static_cast<float>(yf);
  b.radiated_previous = r;
  b.output_previous = o;
  b.write_index = line_index(k + 1);
  brass_measure_frame(b, yf, y_previous);
}

// A value shown by a parameter, held to what its state text keeps.
void show(Brass& b, Param p, double x) {
  Parameter_T<LinearDriver, ParameterFloatValue>& shown = b.float_params[p];
  if (std::isfinite(x)) shown.setValue(shown.heldToRange(static_cast<float>(x)));
}

void report_block(ModuleRecord* record, Brass& b) {
  show(b, U_a, b.ua_value);
  show(b, zeta, b.zeta_value);
  show(b, gamma_meter, b.gamma_filtered);
  show(b, pitch_detected, b.ratio);
  for (Param p : {gamma_meter, U_a, pitch_detected, zeta})
    module_report_int(record, b.float_params[p].getId(), b.float_params[p].getMidiInt());
}

// Silence returns to exact zeros instead of decaying through denormals.
// Once a released note has faded below any audible level, the lines are cleared a single time.
constexpr double kInaudible = 1e-12;

void flush_tiny(Brass& b, double block_peak) {
  for (double* x : {&b.offset, &b.offset1, &b.output_previous, &b.radiated_previous, &b.no1, &b.no2,
                    &b.ty1, &b.ty2, &b.gamma, &b.gamma_filtered})
    if (std::fabs(*x) < 1e-30) *x = 0;
  if (b.gamma != 0 || b.lines_cleared || block_peak > kInaudible) return;
  for (auto* line : {&b.pressure_line, &b.flow_line, &b.lip_line, &b.fundamental_line})
    std::fill(line->begin(), line->end(), 0.0);
  b.offset = b.offset1 = b.flow_inc_previous = b.output_previous = b.radiated_previous = 0;
  b.lines_cleared = 1;
}

}  // namespace

void brass_process(ModuleRecord* record, int frames) {
  const int landing = brass_tuning_landing(record, frames);
  Brass& b = brass_of(record);
  b.breath_source.begin(record);
  const BlockSettings s = block_settings(b);
  const float* in[7];
  for (int i = 0; i < 7; ++i) in[i] = module_input_buffer(record, i + 1);
  float* out1 = module_output_buffer(record, 1);
  float* out2 = module_output_buffer(record, 2);
  double block_peak = 0;
  for (int i = 0; i < frames; ++i) {
    if (i == landing) brass_take_tuning(record);
    const FrameInputs frame{finite_or_zero(in[0][i]), finite_or_zero(in[1][i]),
                            finite_or_zero(in[2][i]), finite_or_zero(in[3][i]),
                            finite_or_zero(in[4][i]), finite_or_zero(in[5][i]),
                            finite_or_zero(in[6][i])};
    brass_control_frame(record, b, frame);
    const double bend = b.breath_state == kBreathControl ? 0.0 : frame.bend;
    simulate(b, s, bend, out1 + i, out2 + i);
    if (b.gamma != 0) b.lines_cleared = 0;
    const double pressure = b.pressure_line[line_index(b.write_index - 1)];
    block_peak =
        std::max(block_peak, std::fabs(static_cast<double>(out1[i])) + std::fabs(pressure));
  }
  flush_tiny(b, block_peak);
  report_block(record, b);
}

}  // namespace brass
