// The plucked-string waveguide: designs of its filters, the initialisation, and the per-sample
// step (input tests, pitch tap, palm mute, junction control, plectrum and hammer-on, loop,
// bridge, finger junction, nut, outputs) of the three guitar string variants.
#include "modules/guitar/string_model.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/biquad.h"
#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/fast_exp2.h"
#include "dsp/lagrange.h"

namespace {

constexpr float kOpenPitchHz = kMiddleCHzThreePlacesF;
// The acoustic strings take their half period from twice it in one product (exactly 523.25).
constexpr float kTwiceOpenPitchHz = 2.0f * kOpenPitchHz;
// The lines hold the loop, the 18 samples past the nut and the taps' five-sample windows.
constexpr float kLongestHalfPeriod = 2000.0f;
// Shorter loops leave no room for the junction's interpolation window.
constexpr float kShortestHalfPeriod = 8.0f;
constexpr int kLinePastNut = 18;
constexpr float kPressedImpedance = 1000.0f;
constexpr float kLiftedImpedance = 0.001f;
// Keeps the loop away from denormals while no hammer-on rings.
constexpr float kPluckBias = 1e-6f;
constexpr float kElectricBias = 1e-22f;
constexpr float kAttackSeconds = 0.005f;
// A fret input that stays within a cent for 10 ms has come to rest (a glide has ended); the
// finger then follows it however little it moved.
constexpr float kFretRestOctaves = 1.0f / 1200.0f;
constexpr float kFretSettleSeconds = 0.01f;
constexpr int kPalmSettle = 16;
constexpr int kTapSettle = 10;
// 2 pi to six decimals (a float above kTwoPiF) and cut to five, as the phase delays at f0, the
// dispersion banks and the pluck filter take it.
constexpr float kTwoPiSixPlaces = 6.283186f;
constexpr float kTwoPiFivePlaces = 6.28318f;
// The acoustic loss designs: 2 pi times 10 Hz and 10 kHz, and 10 over the first, in the roundings
// their stored sounds were made with.
constexpr float kTwoPiTenHz = 62.831802f;
constexpr float kTwoPiTenKHz = 62831.8f;
constexpr float kTenOverTwoPiTenHz = 0.15915507f;
// A degree in radians, cut to seven digits.
constexpr float kRadiansPerDegree = 0.01745328f;
// 7 pi, so that a transition pair reaches its end in the time given.
constexpr float kSevenPi = static_cast<float>(7 * kPi);
// 2 pi times 20 Hz, cut: the impulse's high-pass corner.
constexpr double kTwoPiTwentyHz = 125.663704;
// The body peaks: 97 Hz and 187 Hz in rad/s, 2 pi in single precision widened.
constexpr double kBodyPeakOmega[2] = {static_cast<double>(kTwoPiF) * 97.0,
                                      static_cast<double>(kTwoPiF) * 187.0};
// The losses rise off 1 kHz by a square law in frequency: the acoustic pole's and pluck's curve,
// and the electric string's in its own frequency units.
constexpr float kWarpCentreHz = 1000.0f;
constexpr float kAcousticWarp = 2.770083e-8f;
constexpr float kElectricWarp = 6.648199e-7f;
constexpr float kBodySizeFactor[] = {0.8f, 0.9f, 1.0f, 1.05f, 1.1f};

int string_model_wrap(int index) { return index & kStringLineMask; }

float finite_or(float x, float fallback) { return std::isfinite(x) ? x : fallback; }

bool is_electric(const StringModel& m) { return m.variant == StringVariant::Electric; }

int open_half_period(const StringModel& m) {
  return static_cast<int>(std::floor(m.rate / (2.0f * m.f0)));
}

// Phase delay in samples at w of B(z)/A(z), both of the given order.
template <class T>
T phase_delay(const T* b, const T* a, int order, T w) {
  T nr = 0, ni = 0, dr = 0, di = 0;
  for (int k = 0; k <= order; ++k) {
    const T c = std::cos(static_cast<T>(k) * w), s = std::sin(static_cast<T>(k) * w);
    nr += b[k] * c;
    ni += b[k] * s;
    dr += a[k] * c;
    di += a[k] * s;
  }
  return -(std::atan2(-ni, nr) - std::atan2(-di, dr)) / w;
}

float angle_at_f0(const StringModel& m) { return kTwoPiSixPlaces * m.f0 / m.rate; }

float frequency_warp(float curvature, float f) {
  return 1.0f + curvature * (f - kWarpCentreHz) * (f - kWarpCentreHz);
}

void update_scattering(StringModel& m) {
  const float z = m.junction_impedance, nz = m.next_junction_impedance;
  m.reflect = -z / (z + 2.0f);
  m.transmit = 2.0f / (z + 2.0f);
  m.next_reflect = -nz / (nz + 2.0f);
  m.next_transmit = 2.0f / (nz + 2.0f);
}

// Four equal first-order all-passes, tuned by the half period and the inharmonicity.
void design_allpass(Section4& f, float half_period, float beta) {
  const float x = (beta * half_period + 4.0f) * 0.25f;
  const float d = (1.0f - x) / (1.0f + x);
  const float d2 = d * d, d3 = d2 * d, d4 = d3 * d;
  const float b[5] = {d4, 4.0f * d3, 6.0f * d2, 4.0f * d, 1.0f};
  const float a[5] = {1.0f, 4.0f * d, 6.0f * d2, 4.0f * d3, d4};
  std::memcpy(f.b, b, sizeof b);
  std::memcpy(f.a, a, sizeof a);
}

// The electric string's finger dispersion: a plain four-sample delay below 0.025.
float design_bank_dispersion(Section4& f, float half_period, float beta, float w) {
  if (beta < 0.025f) {
    const float b[5] = {0, 0, 0, 0, 1}, a[5] = {1, 0, 0, 0, 0};
    std::memcpy(f.b, b, sizeof b);
    std::memcpy(f.a, a, sizeof a);
  } else {
    design_allpass(f, half_period, beta);
  }
  return phase_delay(f.b, f.a, 4, w);
}

void use_loss_set(StringModel& m) {
  for (StringPolarisation& p : m.pol)
    p.loss_delay = m.open_string ? p.loss_delay_open : p.loss_delay_fretted;
}

LoopLoss one_pole_loss(float gain, float pole) {
  LoopLoss k;
  k.b[0] = gain * pole / (pole + 1.0f);
  k.a[1] = -1.0f / (pole + 1.0f);
  return k;
}

// Three shelving sections with corners at 200, 2000 and 10000 Hz times the constant loss r. At
// the lowest rates the top corner lies past half the rate: it is held at 0.9 pi, where a design
// angle stops, or its tangent would turn negative and the loop grow.
LoopLoss three_band_loss(const StringModel& m, int n, float gamma, float delta) {
  const double corners[3] = {200.0, 2000.0, 10000.0};
  const double highest = kHighestDesignAngle / kTwoPi * m.rate;
  float g_at[3], t[3];
  for (int k = 0; k < 3; ++k) {
    const double corner = std::min(corners[k], highest);
    g_at[k] = static_cast<float>(std::exp(-n * (corner / m.rate) * gamma));
    t[k] = static_cast<float>(std::tan(kPi * corner / m.rate));
  }
  const float g1 = g_at[0], g2 = g_at[1] / (g1 * g1), g3 = g_at[2] / (g2 * g2 * g1 * g1);
  const float gains[3] = {g1, g2, g3};
  const float r = static_cast<float>(std::exp(-static_cast<double>(delta) * n / m.rate));
  float num[4] = {r, 0, 0, 0}, den[4] = {1, 0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    const float g = gains[k], tk = t[k], mk = 1.0f / (tk * g + 1.0f);
    const float n0 = g * mk * (tk + g), n1 = g * mk * (tk - g), d1 = (tk * g - 1.0f) * mk;
    for (int j = k + 1; j >= 1; --j) {
      num[j] = num[j] * n0 + num[j - 1] * n1;
      den[j] = den[j] + den[j - 1] * d1;
    }
    num[0] *= n0;
  }
  LoopLoss loss;
  std::memcpy(loss.b, num, sizeof num);
  std::memcpy(loss.a, den, sizeof den);
  return loss;
}

int loss_order(const StringModel& m) { return m.variant == StringVariant::Script ? 3 : 1; }

float loss_phase_delay(const StringModel& m, const LoopLoss& k) {
  return phase_delay(k.b, k.a, loss_order(m), angle_at_f0(m));
}

// A body peak's phase delay at w, in double precision: its coefficients lie too near each other
// at these low angles for single-precision sums.
double body_phase_delay(const BodyPeak& k, double w) {
  const std::complex<double> z = std::polar(1.0, -w);
  const std::complex<double> h = (k.b0 + z * (k.b1 + z * k.b2)) / (1.0 + z * (k.a1 + z * k.a2));
  return -std::arg(h) / w;
}

// What the acoustic strings' loop filters delay a note at its own angle w: the dispersion, the
// body peaks (on s1 alone for the script string) and the loss set in use. The narrow peaks at 97
// and 187 Hz turn the phase quickly, so delays taken at the open string would pull nearby notes.
float loop_delay_at(const StringModel& m, int polarisation, float w) {
  const StringPolarisation& p = m.pol[polarisation];
  const LoopLoss& loss = p.loss_sets[m.open_string && m.variant != StringVariant::Acoustic];
  double delay = phase_delay(p.dispersion.b, p.dispersion.a, 4, w) +
                 phase_delay(loss.b, loss.a, loss_order(m), w);
  if (polarisation == 0 || m.variant == StringVariant::Acoustic)
    delay += body_phase_delay(m.body1, w) + body_phase_delay(m.body2, w);
  return static_cast<float>(delay);
}

// --- junction ---

// How far from its nut-side tap the finger's five-sample window starts, for the fraction f of
// its place: the window's middle lies nearest the place.
int finger_nut_step(float f) { return f > 0.75f ? 1 : f > 0.25f ? 2 : 3; }

// The fractional delay the finger's interpolation takes for its place x.
float finger_delay(float x) {
  const float f = x - std::floor(x);
  return 2.0f * f + static_cast<float>(finger_nut_step(f) - 1);
}

// The finger for half period h, the loop filters delaying the note by `filters` samples.
void junction_position(const StringModel& m, const StringPolarisation& p, float h, float filters,
                       JunctionTaps& taps, std::array<float, 5>& c) {
  float x = h - 0.5f * filters;
  // The finger stays between the bridge and the nut, whatever the filters' delays.
  x = std::clamp(x, 0.0f, static_cast<float>(open_half_period(m) + kLinePastNut - 6));
  const int whole = static_cast<int>(std::floor(x));
  const int nut_step = finger_nut_step(x - static_cast<float>(whole));
  taps.to_nut = string_model_wrap(p.bridge_write - 1 - whole);
  taps.to_bridge = string_model_wrap(p.bridge_read + whole);
  taps.interp_to_nut = string_model_wrap(taps.to_nut + nut_step);
  taps.interp_to_bridge = string_model_wrap(taps.to_bridge + 4 - nut_step);
  c = lagrange5_weights(finger_delay(x));
}

// The magnitude of the finger's interpolation with delay d at angle w.
double lagrange_magnitude(double d, double w) {
  const std::array<double, 5> c = lagrange5_weights(d);
  std::complex<double> h = 0.0;
  for (int k = 0; k < 5; ++k) h += c[k] * std::polar(1.0, -w * k);
  return std::abs(h);
}

// Where the electric finger of the note at `frequency` reads at 44.1 kHz, the rate the string is
// voiced at: its delay there, from that rate's half period, dispersion and loss.
float reference_finger_delay(const StringModel& m, const StringPolarisation& p, int polarisation,
                             float frequency) {
  const float h = std::max(kShortestHalfPeriod, kForceReferenceRate / (2.0f * frequency));
  const float w = kTwoPiSixPlaces * frequency / kForceReferenceRate;
  Section4 dispersion;
  const LoopLoss loss = one_pole_loss(1.0f, p.reference_poles[m.open_string]);
  const float filters =
      design_bank_dispersion(dispersion, h, m.settings.inharmonicity[polarisation], w) +
      phase_delay(loss.b, loss.a, 1, w);
  return finger_delay(std::max(0.0f, h - 0.5f * filters));
}

// The finger's interpolation lowers the treble by the sample: at 44.1 kHz it takes 0.2 dB a pass
// at 10 kHz and 2 dB at 16 kHz from a note it reads half a sample off, at 96 kHz next to
// nothing, and there the treble rang on (1.7 dB more in all). A third-order Butterworth low-pass
// takes at the rate what the finger takes at 44.1 kHz and not at the rate, matched at 10 kHz:
// within 0.01 dB a pass below, more above, where the finger's loss rises as steeply. The
// identity at and below 44.1 kHz.
constexpr double kFingerTrebleHz = 10000.0;
// Where the low-pass's delay, which grows with frequency, is levelled.
constexpr double kFingerLevelHz = 3000.0;

// The product of two polynomials in z^-1 of orders n and 1.
void times_first_order(const double* p, int n, const double q[2], double* product) {
  product[n + 1] = 0.0;
  for (int j = n; j >= 0; --j) product[j + 1] += p[j] * q[1], product[j] = p[j] * q[0];
}

// A first-order all-pass whose delay falls with frequency as much as the low-pass's rises
// between the note's angle w and the levelling angle: the low-pass alone flattened the upper
// partials, and their drifting phases raised a pluck's peak by 1.2 dB at 48 kHz. To second order
// in w an all-pass delaying D samples at 0 delays D - D (D^2 - 1) w^2 / 12; D from that cubic by
// Newton's steps from above its root.
std::array<double, 2> levelling_allpass(const double* b, const double* a, double w,
                                        double level) {
  if (!(level > w)) return {0.0, 1.0};
  const double rise = phase_delay(b, a, 3, level) - phase_delay(b, a, 3, w);
  const double q = 12.0 * rise / (level * level - w * w);
  if (!(q > 0.0)) return {0.0, 1.0};
  double d = 1.0 + q;
  for (int step = 0; step < 12; ++step) d -= (d * d * d - d - q) / (3.0 * d * d - 1.0);
  return {(1.0 - d) / (1.0 + d), 1.0};
}

// The section for a finger whose interpolation has delay d at the rate and reference_d at
// 44.1 kHz, for a note at angle w.
void design_finger_treble(FingerTreble& t, float rate, float d, float reference_d, double w) {
  t = FingerTreble{};
  if (rate <= kForceReferenceRate) return;
  const double at_reference = lagrange_magnitude(reference_d, kTwoPi * kFingerTrebleHz /
                                                                  kForceReferenceRate);
  const double at_rate = lagrange_magnitude(d, kTwoPi * kFingerTrebleHz / rate);
  const double excess = (at_rate * at_rate) / (at_reference * at_reference) - 1.0;
  // The corner from the magnitude 1 / (1 + (tan(w / 2) / K)^6) at 10 kHz; a corner past 0.9 pi
  // changes nothing that matters.
  const double k = std::tan(kPi * kFingerTrebleHz / rate) / std::cbrt(std::sqrt(excess));
  if (!(excess > 0.0 && k < std::tan(0.5 * kHighestDesignAngle))) return;
  // The real pole's section times the pair's (Q 1) at the same corner.
  const double corner = 2.0 * std::atan(k);
  const BiquadCoefficients<double> pair =
      normalized(cookbook_lowpass(std::cos(corner), 0.5 * std::sin(corner)));
  const double g = k / (k + 1.0), pole[2] = {1.0, (k - 1.0) / (k + 1.0)};
  const double pair_b[3] = {g * pair.b0, g * pair.b1, g * pair.b2};
  const double pair_a[3] = {1.0, pair.a1, pair.a2}, real_zero[2] = {1.0, 1.0};
  double low_b[4], low_a[4], b[5], a[5];
  times_first_order(pair_b, 2, real_zero, low_b);
  times_first_order(pair_a, 2, pole, low_a);
  const std::array<double, 2> allpass =
      levelling_allpass(low_b, low_a, w, kTwoPi * kFingerLevelHz / rate);
  const double allpass_b[2] = {allpass[0], allpass[1]}, allpass_a[2] = {allpass[1], allpass[0]};
  times_first_order(low_b, 3, allpass_b, b);
  times_first_order(low_a, 3, allpass_a, a);
  for (int j = 0; j < 5; ++j) {
    t.section.b[j] = static_cast<float>(b[j]);
    t.section.a[j] = static_cast<float>(a[j]);
  }
  t.active = true;
}

// Designs a bank's treble for the note at `frequency`, whose other filters delay it by
// `filters` samples at w, and answers its own delay there. The finger's place moves with that
// delay, so the design runs again from the moved place.
float design_bank_treble(const StringModel& m, StringPolarisation& p, int polarisation, int bank,
                         float frequency, float filters, float w) {
  FingerTreble& t = p.bank_treble[bank];
  const float reference = reference_finger_delay(m, p, polarisation, frequency);
  float delay = 0.0f;
  for (int pass = 0; pass < 4; ++pass) {
    design_finger_treble(t, m.rate, finger_delay(m.halfperiod - 0.5f * (filters + delay)),
                         reference, w);
    delay = t.active ? phase_delay(t.section.b, t.section.a, 4, w) : 0.0f;
  }
  return delay;
}

void place_pluck(const StringModel& m, StringPolarisation& p, const JunctionTaps& finger);

void set_up_next_junction(StringModel& m, float p) {
  const float s = m.settings.semitone_offset;
  m.open_string = !(p >= (s + 0.5f) * kOctavePerSemitone);
  use_loss_set(m);
  const int other = 1 - m.current_bank;
  const float open_below = is_electric(m) ? s - 0.25f : s - 0.5f;
  if (p < open_below * kOctavePerSemitone) p = s * kOctavePerSemitone;
  float frequency = fast_exp2_single_ln2(p) * kOpenPitchHz;
  if (is_electric(m)) {
    m.halfperiod = m.rate / (2.0f * frequency);
  } else {
    m.halfperiod = m.rate / (fast_exp2_single_ln2(p) * kTwiceOpenPitchHz);
  }
  if (!(m.halfperiod >= kShortestHalfPeriod)) {
    m.halfperiod = kShortestHalfPeriod;
    frequency = m.rate / (2.0f * kShortestHalfPeriod);
  }
  const float w = kTwoPiSixPlaces * frequency / m.rate;
  for (int i = 0; i < 2; ++i) {
    StringPolarisation& pol = m.pol[i];
    float filters;
    if (is_electric(m)) {
      Section4& f = pol.bank_dispersion[other];
      pol.dispersion_delay =
          design_bank_dispersion(f, m.halfperiod, m.settings.inharmonicity[i], w);
      f.clear();
      filters = pol.dispersion_delay + pol.loss_delay;
      filters += design_bank_treble(m, pol, i, other, frequency, filters, w);
    } else {
      filters = loop_delay_at(m, i, w);
    }
    junction_position(m, pol, m.halfperiod, filters, pol.next_fret, pol.bank[other].c);
    place_pluck(m, pol, pol.next_fret);
  }
}

// Step 1's pitch test: a fret input further than a switch step from the finger moves it at once;
// one that has come to rest anywhere else (where a glide ended) moves it once settled.
[[gnu::always_inline]] inline bool fret_moved(StringModel& m, float fret, float step,
                                              int settle_frames) {
  if (std::fabs(fret - m.fret_rest) > kFretRestOctaves) {
    m.fret_rest = fret;
    m.fret_rest_frames = 0;
  } else if (m.fret_rest_frames < settle_frames) {
    ++m.fret_rest_frames;
  }
  const float away = std::fabs(fret - m.current_pitch);
  return away > step || (m.fret_rest_frames >= settle_frames && away > kFretRestOctaves);
}

// A pluck waiting out its attack lets one pitch change or press go first, so that it sounds at the
// note's fret with the finger down (the first note after a reset arrives while the finger still
// moves from its reset place). A mute waits: a pluck on a muting finger is a dead note.
bool served_before_pluck(const StringModel& m, float left_hand) {
  if (m.served_before_pluck) return false;
  return m.pitch_changed || (m.mute_change_pending && left_hand >= kGateThreshold);
}

// Step 5: a press, a mute or a pitch switch; true when a switch started.
bool move_finger(StringModel& m, float left_hand, float fret) {
  const StringSettings& s = m.settings;
  if (m.pitch_changed) {
    m.current_pitch = fret;
    m.countdown = static_cast<int>(std::floor(s.switching_time * m.rate));
    m.transition = m.switching;
    if (m.mute_change_pending) {
      m.muted = left_hand < kGateThreshold;
      m.mute_change_pending = 0;
    }
    m.next_junction_target = m.muted ? s.z_mute : kPressedImpedance;
    m.junction_target = kLiftedImpedance;
    m.next_junction_impedance = kLiftedImpedance;
    m.string_state = kStringSwitching;
    return true;
  }
  if (!m.mute_change_pending) return false;
  const bool press = left_hand >= kGateThreshold;
  const float seconds = press ? s.switching_time : s.muting_time;
  m.countdown = static_cast<int>(std::floor(seconds * m.rate));
  m.transition = press ? m.switching : m.muting;
  m.junction_target = press ? kPressedImpedance : s.z_mute;
  m.muted = !press;
  m.mute_change_pending = 0;
  m.string_state = kStringDamping;
  return false;
}

bool junction_control(StringModel& m, float left_hand, float fret) {
  if (m.string_state == kStringSwitching) return false;
  if (!m.pluck_pending) return move_finger(m, left_hand, fret);
  if (!served_before_pluck(m, left_hand)) return false;
  const bool switched = move_finger(m, left_hand, fret);
  // As for a pluck that arrives during a transition: it ends within the attack, then the pluck.
  m.transition = m.attack;
  m.countdown = static_cast<int>(m.rate * m.pluck_delay);
  m.served_before_pluck = 1;
  return switched;
}

void advance_next_taps(StringPolarisation& p) {
  p.next_fret.to_nut = string_model_wrap(p.next_fret.to_nut + 1);
  p.next_fret.to_bridge = string_model_wrap(p.next_fret.to_bridge + 1);
  p.next_fret.interp_to_nut = string_model_wrap(p.next_fret.interp_to_nut + 1);
  p.next_fret.interp_to_bridge = string_model_wrap(p.next_fret.interp_to_bridge + 1);
}

// Step 8: impedance smoothing while muting, admittance smoothing while pressing.
void transition_step(StringModel& m) {
  if (m.string_state == kStringSteady) return;
  const float a = m.transition.a, b = m.transition.b;
  m.countdown -= 1;
  if (m.string_state == kStringSwitching) {
    if (m.countdown < 1) {
      for (StringPolarisation& p : m.pol) p.fret = p.next_fret;
      m.junction_impedance = m.next_junction_impedance;
      m.junction_target = m.next_junction_target;
      m.current_bank = 1 - m.current_bank;
      m.string_state = kStringSteady;
    } else {
      m.junction_impedance = a * m.junction_target - b * m.junction_impedance;
      for (StringPolarisation& p : m.pol) advance_next_taps(p);
      m.next_junction_impedance =
          1.0f / (a / m.next_junction_target - b / m.next_junction_impedance);
    }
  } else if (m.countdown < 1) {
    m.string_state = kStringSteady;
    return;
  } else if (!m.muted) {
    m.junction_impedance = 1.0f / (a / m.junction_target - b / m.junction_impedance);
  } else {
    m.junction_impedance = a * m.junction_target - b * m.junction_impedance;
  }
  update_scattering(m);
}

template <StringVariant V>
[[gnu::always_inline]] inline void scatter(StringPolarisation& p, const JunctionTaps& t,
                                           int bank, float reflect, float transmit) {
  FretInterpolator& f = p.bank[bank];
  const std::array<float, 5>& c = f.c;
  // Both histories take their newest sample before the junction writes (step 1 reads the
  // to-bridge line, step 2 the to-nut line after step 1 wrote it).
  f.step();
  f.push_bridge(p.to_bridge[t.interp_to_bridge]);
  // Coefficients in reverse order: the mirrored fraction 4 - D.
  p.to_nut[t.to_nut] = reflect * (c[4] * f.bridge(0) + c[3] * f.bridge(1) + c[2] * f.bridge(2) +
                                  c[1] * f.bridge(3) + c[0] * f.bridge(4)) +
                       transmit * p.to_nut[t.to_nut];
  f.push_nut(p.to_nut[t.interp_to_nut]);
  float reflected = c[0] * f.nut(0) + c[1] * f.nut(1) + c[2] * f.nut(2) + c[3] * f.nut(3) +
                    c[4] * f.nut(4);
  if (V == StringVariant::Electric) {
    reflected = p.bank_dispersion[bank].run(reflected, kElectricBias);
    if (p.bank_treble[bank].active) reflected = p.bank_treble[bank].section.run(reflected, 0.0f);
  }
  p.to_bridge[t.to_bridge] = reflect * reflected + transmit * p.to_bridge[t.to_bridge];
}

// --- pitch-modulation tap ---

void aim_tap(StringModel& m, float d) { m.tap_coefficients = lagrange5_weights(d); }

void start_tap(StringModel& m, float total) {
  const int k = static_cast<int>(std::floor(total - 1.5f));
  aim_tap(m, total - static_cast<float>(k));
  for (StringPolarisation& p : m.pol) {
    const int t = string_model_wrap(p.bridge_read - k);
    p.tap_index = t;
    for (int j = 0; j < 4; ++j) p.tap_history[j] = p.to_bridge[string_model_wrap(t - j)];
  }
  m.tap_delay = total;
  m.tap_countdown = kTapSettle;
  m.pitch_tap_active = 1;
}

// The tap moves by at most one sample every ten samples, holding its fraction while it catches up.
void re_aim_tap(StringModel& m, float total) {
  const int k_old = static_cast<int>(std::floor(m.tap_delay - 1.5f));
  const int k_new = static_cast<int>(std::floor(total - 1.5f));
  int k = k_old;
  float d;
  if (k_new == k_old) {
    d = total - static_cast<float>(k_old);
  } else if (k_new < k_old) {
    k = k_old - 1;
    const float f = total - static_cast<float>(k) - 1.5f;
    d = f < 0.0f ? 1.52f : f + 1.5f;
    for (StringPolarisation& p : m.pol) {
      p.tap_index = string_model_wrap(p.tap_index + 1);
      for (int j = 3; j > 0; --j) p.tap_history[j] = p.tap_history[j - 1];
      p.tap_history[0] = p.to_bridge[p.tap_index];
    }
  } else {
    k = k_old + 1;
    const float f = total - static_cast<float>(k) - 1.5f;
    d = f < 1.0f ? f + 1.5f : 2.48f;
    for (StringPolarisation& p : m.pol) {
      p.tap_index = string_model_wrap(p.tap_index - 1);
      for (int j = 0; j < 4; ++j) p.tap_history[j] = p.tap_history[j + 1];
    }
  }
  aim_tap(m, d);
  m.tap_delay = static_cast<float>(k) + d;
  m.tap_countdown = kTapSettle;
}

void pitch_tap_step(StringModel& m, float deviation) {
  // The loop's length over 2^deviation, so that a bend moves the pitch by just its octaves.
  const float factor = fast_exp2_single_ln2(-deviation) - 1.0f;
  // Held inside the lines: not past the nut's writes, not into samples already overwritten.
  const float n = static_cast<float>(open_half_period(m));
  const float total = std::clamp(factor * 2.0f * m.halfperiod, -(n + 14.0f),
                                 static_cast<float>(kStringLineLength) - n - 30.0f);
  if (!m.pitch_tap_active) {
    start_tap(m, total);
  } else if (--m.tap_countdown < 1) {
    re_aim_tap(m, total);
  }
}

float tap_output(StringModel& m, StringPolarisation& p) {
  p.tap_index = string_model_wrap(p.tap_index + 1);
  for (int j = 4; j > 0; --j) p.tap_history[j] = p.tap_history[j - 1];
  p.tap_history[0] = p.to_bridge[p.tap_index];
  const std::array<float, 5>& c = m.tap_coefficients;
  const float* h = p.tap_history;
  return c[0] * h[0] + c[1] * h[1] + c[2] * h[2] + c[3] * h[3] + c[4] * h[4];
}

// --- palm mute ---

void design_palm(StringModel& m, float angle) {
  const OnePoleCoefficients k = bilinear_lowpass_at(angle);
  m.palm_filter = k;
  const float w = angle_at_f0(m);
  const float phi = std::atan2(-k.b1 * std::sin(w), k.b1 * std::cos(w) + k.b0) -
                    std::atan2(-k.a1 * std::sin(w), k.a1 * std::cos(w) + 1.0f);
  const float d = phi / w;
  m.palm_offset = static_cast<int>(std::floor(d - 0.5f));
  const float big_d = d - static_cast<float>(m.palm_offset);
  m.palm_coefficients = {(big_d - 2.0f) * (big_d - 1.0f) / 2.0f, (2.0f - big_d) * big_d,
                         big_d * (big_d - 1.0f) / 2.0f};
}

void aim_palm(StringModel& m) {
  for (StringPolarisation& p : m.pol) {
    p.palm_write = string_model_wrap(p.bridge_write + m.palm_offset);
    p.palm_history[0] = p.to_nut[p.bridge_write];
    p.palm_history[1] = p.to_nut[string_model_wrap(p.bridge_write - 1)];
  }
}

void design_electric_palm(StringModel& m) {
  const StringSettings& s = m.settings;
  float q = (m.f0 * s.pm_frequency / m.rate) *
            fast_exp2_single_ln2(s.pm_frequency_mod * m.palm_control * 4.0f);
  q = std::clamp(finite_or(q, 0.45f), 0.0001f, 0.45f);
  design_palm(m, kPiFivePlacesF * q);
  aim_palm(m);
}

template <StringVariant V>
void palm_gate_step(StringModel& m, float gate, float control) {
  if (V != StringVariant::Electric) {
    if (gate < kGateThreshold && !m.palm_active) {
      for (StringPolarisation& p : m.pol) p.palm.w1 = 0.0f;
      aim_palm(m);
      m.palm_countdown = kPalmSettle;
      m.palm_active = 1;
    } else if (gate >= kGateThreshold) {
      m.palm_active = 0;
    }
    return;
  }
  bool redesign = false;
  if (m.palm_active) {
    redesign = control != m.palm_control;
    m.palm_control = control;
  }
  if (gate < kGateThreshold && (!m.palm_active || redesign)) {
    m.palm_countdown = kPalmSettle;
    if (!m.palm_active) {
      for (StringPolarisation& p : m.pol) p.palm.w1 = 0.0f;
      m.palm_control = control;
      m.palm_active = 1;
    }
    design_electric_palm(m);
  } else if (gate >= kGateThreshold) {
    m.palm_active = 0;
  }
}

void palm_step(StringModel& m, const float* outgoing) {
  const bool writes = m.palm_countdown < 1;
  if (!writes) --m.palm_countdown;
  const std::array<float, 3>& h = m.palm_coefficients;
  const OnePoleCoefficients& k = m.palm_filter;
  for (int i = 0; i < 2; ++i) {
    StringPolarisation& p = m.pol[i];
    const float o = outgoing[i];
    p.palm_write = string_model_wrap(p.palm_write + 1);
    const float w = h[0] * o + h[1] * p.palm_history[0] + h[2] * p.palm_history[1] -
                    k.a1 * p.palm.w1;
    p.palm_history[1] = p.palm_history[0];
    p.palm_history[0] = o;
    if (writes) p.to_nut[p.palm_write] = m.settings.pm_amplitude * (k.b0 * w + k.b1 * p.palm.w1);
    p.palm.w1 = w;
  }
}

// --- plectrum and hammer-on ---

// The plectrum's place on the open string, held this many samples short of the finger: on the
// highest frets of the high strings the loop filters' delays bring the finger nearer the bridge
// than the plectrum, which then plucked the stopped-off part (fret 24 of the high E: -60 dBFS,
// where fret 23 gives -6).
constexpr int kPluckShortOfFinger = 2;

void place_pluck(const StringModel& m, StringPolarisation& p, const JunctionTaps& finger) {
  const float open = m.rate / (2.0f * m.f0);
  const float dispersion = is_electric(m) ? 0.0f : 0.5f * p.dispersion_delay;
  const float pos = (open - dispersion - 0.5f * p.loss_delay) * m.settings.plectrum_position;
  const int stopped = string_model_wrap(finger.to_bridge - p.bridge_read);
  const int whole = std::max(std::min(static_cast<int>(std::floor(std::max(pos, 0.0f))),
                                      stopped - kPluckShortOfFinger),
                             3);
  p.pluck_to_nut = string_model_wrap(p.bridge_write - whole);
  p.pluck_to_bridge = string_model_wrap(p.bridge_read + whole);
}

void pluck_position(StringModel& m) {
  const bool switching = m.string_state == kStringSwitching;
  for (StringPolarisation& p : m.pol) place_pluck(m, p, switching ? p.next_fret : p.fret);
  m.pluck_position_dirty = 0;
}

// Step 4: loss and dispersion changes wait for the next pluck.
void pluck_recompute(StringModel& m) {
  bool ran = false;
  if (m.loss_dirty) {
    string_update_loss(m);
    m.pluck_position_dirty = 1;
    m.pitch_changed = 1;
    ran = true;
  }
  if (m.dispersion_dirty) {
    // The electric string's dispersion follows at the switch this pitch change starts.
    if (is_electric(m)) m.dispersion_dirty = 0;
    else string_update_dispersion(m);
    m.pitch_changed = 1;
    ran = true;
  }
  if (ran || m.pluck_position_dirty) pluck_position(m);
}

void start_pluck(StringModel& m, float v, int type) {
  const StringSettings& s = m.settings;
  const float dv = v - 0.5f;
  const bool acoustic_kinds = !is_electric(m);
  const float type3 = acoustic_kinds && type == 3 ? 1.0f : 0.0f;
  m.pluck_stiffness = s.plectrum_stiffness * fast_exp2_single_ln2(dv * s.stiffness_mod) *
                      (type3 != 0.0f ? 10.0f : 1.0f);
  m.pluck_damping = s.plectrum_damping * fast_exp2_single_ln2(dv * s.stiffness_mod) *
                    (type3 != 0.0f ? 6.0f : 1.0f);
  switch (m.variant) {
    case StringVariant::Acoustic:
      m.pluck_protrusion = s.plectrum_protrusion;
      m.pluck_speed = s.plectrum_speed * fast_exp2_single_ln2(dv * s.damping_mod);
      break;
    case StringVariant::Script:
      m.pluck_protrusion = s.plectrum_protrusion * fast_exp2_single_ln2(dv * s.damping_mod);
      m.pluck_speed = s.plectrum_speed;
      break;
    case StringVariant::Electric:
      m.pluck_protrusion = s.plectrum_protrusion * fast_exp2_single_ln2(dv * s.damping_mod);
      m.pluck_speed = s.plectrum_speed * fast_exp2_single_ln2(dv * s.speed_mod);
      break;
  }
  m.plectrum_displacement = -0.0001f;
  m.impulse_phase = 0.0f;
  m.pluck_pending = 0;
  m.plectrum_released = 0;
}

// Step 6: the rising edge arms the pluck; it starts when the countdown runs out.
[[gnu::always_inline]] inline void right_hand(StringModel& m, bool rising, float trigger,
                                              float v, int type) {
  if (rising) {
    if (m.string_state != kStringSteady) m.transition = m.attack;
    m.served_before_pluck = 0;
    m.trig_held = 1;
    m.countdown = static_cast<int>(m.rate * m.pluck_delay);
  } else {
    if (m.trig_held) m.trig_held = trigger >= kGateThreshold;
    if (!m.pluck_pending) return;
  }
  if (m.string_state == kStringSteady) m.countdown -= 1;
  m.pluck_pending = 1;
  if (m.countdown < 1) start_pluck(m, v, type);
}

void start_hammer(StringModel& m, float v) {
  m.hammer.w = m.settings.ham_amplitude *
               fast_exp2_single_ln2(m.settings.ham_amplitude_mod * (v - 0.5f));
  m.hammer_active = 1;
}

float hammer_value(StringModel& m) {
  if (!m.hammer_active) return kPluckBias;
  HammerFilter& f = m.hammer;
  const float h = f.b0 * f.w + f.b1 * f.w1 + f.b2 * f.w2;
  f.w2 = f.w1;
  f.w1 = f.w;
  f.w = -f.a1 * f.w1 - f.a2 * f.w2;
  if (std::fabs(h) < 1e-6f) m.hammer_active = 0;
  return h;
}

// The cubic contact's force by Newton iteration; 0 when it does not converge.
float cubic_force(const StringModel& m, float u, float dv) {
  const bool electric = is_electric(m);
  const int updates = electric ? 20 : 100;
  const float tolerance = electric ? 0.01f : 1e-5f;
  const float p = m.pluck_protrusion, k = m.pluck_stiffness, r = m.pluck_damping;
  const float c1 = m.plectrum_c1, c2 = m.plectrum_c2;
  const float a = 1.0f / (p * p), b = 1.0f / p;
  float f = 0.0f;
  for (int evaluation = 1;; ++evaluation) {
    const float y = u + c1 * f;
    float g, slope;
    if (y >= p || y <= 0.0f) {
      g = -f;
      slope = -1.0f;
    } else {
      const float q = y * y, s = 4.0f * a * q - 4.0f * b * y + 1.0f;
      g = 4.0f * ((c2 * f + dv) * r * s + k * y * (2.0f * a * q - 3.0f * b * y + 1.0f)) - f;
      slope = 4.0f * (((6.0f * a * q - 6.0f * b * y + 1.0f) * k + (8.0f * a * y - 4.0f * b) * r) *
                          c1 +
                      s * r * c2) -
              1.0f;
    }
    if (evaluation > updates) return 0.0f;
    const float step = g / slope;
    if (!std::isfinite(step)) return 0.0f;
    f -= step;
    if (std::fabs(step) <= tolerance) return f;
  }
}

// The impulse plectrum's force this sample: the unit sample of 44.1 kHz joined up by straight
// lines, a triangle whose foot is two of those samples, taken at the rate. At 44.1 kHz it is the
// one unit sample; at higher rates it has the same area, so its body sounds alike (a unit sample
// at 96 kHz was 6.7 dB softer below 4 kHz), and no more treble than it has at 44.1 kHz. At lower
// rates the one sample keeps the area.
float impulse_force(StringModel& m) {
  const float half_foot = m.rate / kForceReferenceRate;
  if (half_foot <= 1.0f) {
    m.plectrum_released = 1;
    return half_foot;
  }
  m.impulse_phase += 1.0f;
  m.plectrum_released = m.impulse_phase + 1.0f >= 2.0f * half_foot;
  return std::max(0.0f, 1.0f - std::fabs(m.impulse_phase - half_foot) / half_foot);
}

// The contact force of this sample; moves the plectrum (the acoustic string by the raw force).
float contact_force(StringModel& m, int type, float u, float dv) {
  const float k = m.pluck_stiffness, r = m.pluck_damping, p = m.pluck_protrusion;
  const float c1 = m.plectrum_c1, c2 = m.plectrum_c2;
  float& y = m.plectrum_displacement;
  float f = 0.0f;
  switch (type) {
    case 0:
      return impulse_force(m);
    case 1: {
      f = (r * dv + k * u) / (1.0f - (k * c1 + r * c2));
      const float moved = u + c1 * f;
      if (moved < 0.0f || moved > p) f = 0.0f;
      break;
    }
    case 2:
      if (y <= 0.0f || y >= p) f = 0.0f;
      else if (y <= p * 0.5f) f = (r * dv + k * u) / (1.0f - (k * c1 + r * c2));
      else f = (k * u + r * dv - k * p) / (1.0f - (r * c2 + k * c1));
      break;
    default:
      f = (y >= p || y <= 0.0f) ? 0.0f : cubic_force(m, u, dv);
      break;
  }
  y = u + c1 * f;
  return f;
}

// How far a bend that shortens the loop moves the bridge end of the to-bridge lines: the tap
// reads that many samples ahead of the bridge, and what lies between is never heard again.
int tap_shortening(const StringModel& m) {
  if (!m.pitch_tap_active) return 0;
  return std::max(0, -static_cast<int>(std::floor(m.tap_delay - 1.5f)));
}

// Where the plucking point's to-bridge half goes, `ahead` samples on: still short of the finger.
// Moved past it, on a fretted string bent far, that half lands in the stopped-off part and only
// the to-nut half sounds: an offset that every pluck and hammer-on adds to, ringing at a few
// hertz (52.9 for a hammer-on where a pluck peaks at 0.28).
int pluck_to_bridge_ahead(const StringPolarisation& p, int ahead) {
  const int placed = string_model_wrap(p.pluck_to_bridge - p.bridge_read);
  const int stopped = string_model_wrap(p.fret.to_bridge - p.bridge_read);
  const int moved = std::max(placed, std::min(placed + ahead, stopped - kPluckShortOfFinger));
  return string_model_wrap(p.bridge_read + moved);
}

// half_admittance is 1 / (2 string_impedance), formed once a block.
template <StringVariant V>
void plectrum_step(StringModel& m, int type, float h, float half_admittance) {
  StringPolarisation& a = m.pol[0];
  StringPolarisation& b = m.pol[1];
  // The acoustic strings pluck as far from the tap as from the bridge: a plucking point the tap
  // skipped would keep half of each pulse, a step that their impulse output holds as an offset.
  const int ahead = V == StringVariant::Electric ? 0 : tap_shortening(m);
  float& an = a.to_nut[a.pluck_to_nut];
  float& ab = a.to_bridge[pluck_to_bridge_ahead(a, ahead)];
  float& bn = b.to_nut[b.pluck_to_nut];
  float& bb = b.to_bridge[pluck_to_bridge_ahead(b, ahead)];
  if (m.plectrum_released) {
    const float f = m.pluck_state.run(m.pluck_filter, 0.0f) * half_admittance;
    an += f + h;
    ab += f + h;
    switch (V) {
      case StringVariant::Acoustic: bn += h, bb += h; break;
      case StringVariant::Script:
        if (!m.hammer_active) bn += h, bb += h;
        break;
      case StringVariant::Electric: bn += f + kPluckBias, bb += f + kPluckBias; break;
    }
    return;
  }
  const float sn = an, sb = ab;
  const float dv = m.pluck_speed - (sn + sb);
  const float u = m.plectrum_displacement + dv / m.rate;
  const float raw = contact_force(m, type, u, dv);
  float force;
  if (V == StringVariant::Acoustic) {
    force = m.pluck_state.run(m.pluck_filter, raw);
  } else if (type == 0) {
    force = raw;  // the impulse passes unfiltered
  } else {
    force = m.pluck_state.run(m.pluck_filter, raw);
    m.plectrum_displacement = u + m.plectrum_c1 * force;
  }
  if (type != 0 && m.plectrum_displacement > 0.1f) m.plectrum_released = 1;
  const float f = force * half_admittance;
  an = sn + h + f;
  ab = sb + h + f;
  switch (V) {
    case StringVariant::Acoustic: bn += h + f, bb += h + f; break;
    case StringVariant::Script: break;
    case StringVariant::Electric: bn += kPluckBias + f, bb += kPluckBias + f; break;
  }
}

// --- loop ---

typedef int32_t IndexLanes __attribute__((vector_size(16)));

// The eight indices from bridge_write to fret.to_bridge as two vectors, then the junction's
// interpolation taps.
void advance_taps(StringPolarisation& p) {
  constexpr std::size_t first = offsetof(StringPolarisation, bridge_write);
  static_assert(offsetof(StringPolarisation, fret) == first + 6 * sizeof(int));
  static_assert(offsetof(JunctionTaps, to_bridge) == sizeof(int));
  unsigned char* indices = reinterpret_cast<unsigned char*>(&p) + first;
  for (int half = 0; half < 2; ++half) {
    IndexLanes v;
    std::memcpy(&v, indices + half * sizeof v, sizeof v);
    v = (v + 1) & kStringLineMask;
    std::memcpy(indices + half * sizeof v, &v, sizeof v);
  }
  p.fret.interp_to_nut = string_model_wrap(p.fret.interp_to_nut + 1);
  p.fret.interp_to_bridge = string_model_wrap(p.fret.interp_to_bridge + 1);
}

template <StringVariant V>
void nut_step(StringModel& m, StringPolarisation& p) {
  const OnePoleCoefficients& k = m.nut_filter;
  const float x = p.to_nut[p.nut_read];
  const float w = V == StringVariant::Electric ? kElectricBias - k.a1 * p.nut.w1 + x
                                               : x - k.a1 * p.nut.w1;
  p.to_bridge[p.nut_write] = -m.settings.nut_amplitude * (k.b0 * w + k.b1 * p.nut.w1);
  p.nut.w1 = w;
}

float post_filter(StringModel& m, int type, float out) {
  if (type == 0) return 70.0f * m.impulse_state.run(m.impulse_lowpass, out);
  return type == 3 ? out : 4.0f * out;
}

void clear_states(StringModel& m) {
  for (StringPolarisation& p : m.pol) {
    std::memset(p.to_nut, 0, sizeof p.to_nut);
    std::memset(p.to_bridge, 0, sizeof p.to_bridge);
    for (Section4& f : p.bank_dispersion) f.clear();
    for (FingerTreble& t : p.bank_treble) t = FingerTreble{};
    for (FretInterpolator& f : p.bank) f.clear();
    p.nut = p.palm = {};
    std::fill(std::begin(p.tap_history), std::end(p.tap_history), 0.0f);
    std::fill(std::begin(p.palm_history), std::end(p.palm_history), 0.0f);
  }
  m.loop = {};
  m.impulse_state = {};
}

}  // namespace

float string_lowest_semitone(float rate) {
  return 12.0f * std::log2(rate / (2.0f * kOpenPitchHz * kLongestHalfPeriod));
}

float string_highest_semitone(float rate) {
  return 12.0f * std::log2(rate / (2.0f * kOpenPitchHz * kShortestHalfPeriod));
}

float rate_compensated_pole(float p, float rate) {
  const float c = 2.2675737e-5f * p * rate, d = c + 1.0f;
  const float e = std::cos(kTwoPiTenKHz / rate);
  const auto magnitude = [e](float x) {
    return x * x / ((x + 1.0f) * (x + 1.0f) + 1.0f - 2.0f * (x + 1.0f) * e);
  };
  const float target = c * c / (d * d + 1.0f - 0.29104084f * d);
  const float h = kTwoPiTenHz / rate;
  const float slope = (magnitude(p + h) - magnitude(p - h)) / (2.0f * h);
  const float corrected = p + 0.8333333f * (target - magnitude(p)) / slope;
  return std::isfinite(corrected) && corrected > 0.0f ? corrected : p;
}

// The electric loss's pole for the rate, from the one it has at 44.1 kHz: a one-pole loss
// x / ((x + 1) - z^-1) takes from the treble by the sample, about 2 (1 - cos w) / (x + 1) a
// pass, so x scaled by the rate alone took half as much at 10 kHz at 96 kHz, and the treble rang
// on. Solved for the loss at 10 kHz that it has
// at 44.1 kHz: (1 - T) x^2 - 2 T (1 - e) x - 2 T (1 - e) = 0, T that loss's square, e = cos w.
float electric_pole(float at_reference, float rate) {
  const double c = at_reference, e_reference = std::cos(kTwoPiTenKHz / kForceReferenceRate);
  const double target = c * c / ((c + 1.0) * (c + 1.0) - 2.0 * (c + 1.0) * e_reference + 1.0);
  const double k = 2.0 * target * (1.0 - std::cos(kTwoPiTenKHz / rate)), a = 1.0 - target;
  const double x = (k + std::sqrt(k * k + 4.0 * a * k)) / (2.0 * a);
  if (!(std::isfinite(x) && x > 0.0)) return at_reference * kForceReferenceRate / rate;
  return static_cast<float>(x);
}

void string_update_loss(StringModel& m) {
  const int n = open_half_period(m);
  for (int i = 0; i < 2; ++i) {
    StringPolarisation& p = m.pol[i];
    const float gamma = m.settings.gamma[i], delta = m.settings.delta0[i];
    switch (m.variant) {
      case StringVariant::Acoustic: {
        const float w = gamma * kTwoPiTenHz * 44100.0f / m.rate;
        const float fc = w * m.rate * kTenOverTwoPiTenHz;
        const float pole = rate_compensated_pole(w * frequency_warp(kAcousticWarp, fc), m.rate);
        const float g = std::exp(-delta * static_cast<float>(n) / m.rate);
        p.loss_sets[0] = p.loss_sets[1] = one_pole_loss(g, pole);
        break;
      }
      case StringVariant::Script:
        p.loss_sets[0] = three_band_loss(m, n, gamma, delta);
        p.loss_sets[1] = three_band_loss(m, n, 0.8f * gamma, 0.8f * delta);
        break;
      case StringVariant::Electric: {
        const float warp = frequency_warp(kElectricWarp, gamma);
        const float g = static_cast<float>(
            std::exp(-static_cast<double>(delta) * (1.0 / m.rate) * n));
        const float per = (1.0f / kForceReferenceRate) * warp;
        const float fretted = gamma * kTwoPiF * (0.012135922f * m.f0) * per;
        const float open = gamma * kTwoPiF * (0.018203883f * m.f0) * per;
        p.loss_sets[0] = one_pole_loss(g, electric_pole(fretted, m.rate));
        p.loss_sets[1] = one_pole_loss(g, electric_pole(open, m.rate));
        p.reference_poles[0] = fretted;
        p.reference_poles[1] = open;
        break;
      }
    }
    p.loss_delay_fretted = loss_phase_delay(m, p.loss_sets[0]);
    p.loss_delay_open = loss_phase_delay(m, p.loss_sets[1]);
  }
  use_loss_set(m);
  m.loss_dirty = 0;
}

void string_update_dispersion(StringModel& m) {
  const float half = m.rate / (2.0f * m.f0), w = angle_at_f0(m);
  for (int i = 0; i < 2; ++i) {
    StringPolarisation& p = m.pol[i];
    design_allpass(p.dispersion, half, m.settings.inharmonicity[i]);
    p.dispersion_delay = phase_delay(p.dispersion.b, p.dispersion.a, 4, w);
  }
  m.dispersion_dirty = 0;
}

void string_update_body(StringModel& m) {
  const int size = m.settings.body_size;
  const double factor = size >= 0 && size < 5 ? kBodySizeFactor[size] : 1.0;
  const double omega[2] = {kBodyPeakOmega[0] * factor / m.rate,
                           kBodyPeakOmega[1] * factor / m.rate};
  // The script string's fixed peaks: quality 25, A and 1/A as its stored sounds have them.
  constexpr double kFixedA[2] = {0.8341612553937039, 0.8341612293858854};
  constexpr double kFixedInvA[2] = {1.1988089755235924, 1.1988090129005469};
  BodyPeak* peaks[2] = {&m.body1, &m.body2};
  for (int k = 0; k < 2; ++k) {
    double alpha, a, inv_a;
    if (m.variant == StringVariant::Script) {
      alpha = 0.02 * std::sin(omega[k]);
      a = kFixedA[k];
      inv_a = kFixedInvA[k];
    } else {
      alpha = std::sin(omega[k]) / (2.0 * m.settings.body_q[k]);
      a = std::sqrt(static_cast<double>(m.settings.body_amplitude[k]));
      inv_a = 1.0 / a;
    }
    const double u = 1.0 / (1.0 + alpha * inv_a);
    BodyPeak& peak = *peaks[k];
    peak.b0 = (1.0 + alpha * a) * u;
    peak.b1 = -2.0 * std::cos(omega[k]) * u;
    peak.b2 = (1.0 - alpha * a) * u;
    peak.a1 = peak.b1;
    peak.a2 = (1.0 - alpha * inv_a) * u;
  }
}

void string_update_nut(StringModel& m) {
  const float fc = std::min(0.4f * m.rate, m.f0 * m.settings.nut_frequency);
  m.nut_filter = bilinear_lowpass(fc, m.rate);
}

void string_update_palm(StringModel& m) {
  const float fc = std::min(0.4f * m.rate, m.settings.pm_frequency * m.f0);
  design_palm(m, kPiFivePlacesF * fc / m.rate);
}

void string_update_hammer(StringModel& m) {
  const float fc = std::min(0.4f * m.rate, m.settings.ham_frequency);
  const float w = kTwoPiF * fc / m.rate;
  const float sn = std::sin(w), cs = std::cos(w), g = 1.0f / (1.0f + sn);
  HammerFilter& f = m.hammer;
  f.b0 = f.b2 = 0.5f * (1.0f - cs) * g;
  f.b1 = (1.0f - cs) * g;
  f.a1 = -2.0f * cs * g;
  f.a2 = (1.0f - sn) * g;
  f.w = f.w1 = f.w2 = 0.0f;
}

void string_update_pluck_filter(StringModel& m) {
  const float fsh = m.settings.plectrum_soft_hard;
  if (m.variant == StringVariant::Acoustic) {
    const float p = rate_compensated_pole(
        frequency_warp(kAcousticWarp, fsh) * (fsh * kTwoPiFivePlaces / m.rate), m.rate);
    m.pluck_filter = {p / (p + 1.0f), 0.0f, -1.0f / (p + 1.0f)};
  } else {
    m.pluck_filter = bilinear_lowpass(std::min(0.4f * m.rate, fsh), m.rate);
  }
  m.pluck_state = {};
}

void string_update_coupling(StringModel& m) {
  const float angle = m.settings.mode_coupling * kRadiansPerDegree;
  m.coupling_cos = std::cos(angle);
  m.coupling_sin = std::sin(angle);
}

void string_update_transition_pairs(StringModel& m) {
  const auto pair = [&m](float seconds) {
    const float a = kSevenPi / (seconds * m.rate);
    return TransitionPair{a - 1.0f, a};
  };
  m.switching = pair(m.settings.switching_time);
  m.muting = pair(m.settings.muting_time);
  m.attack = pair(kAttackSeconds);
}

namespace {

void set_gain_pair(SmoothRamp& first, SmoothRamp& second, float g1, float g2, bool glide) {
  first.length = second.length = 500;
  if (glide) {
    first.retarget(g1);
    second.retarget(g2);
  } else {
    first.jumpTo(g1);
    second.jumpTo(g2);
  }
}

}  // namespace

void string_set_balance(StringModel& m, float b, bool glide) {
  set_gain_pair(m.balance_gain_1, m.balance_gain_2, 1.4142135f * std::cos(b * kHalfPiF),
                1.4142135f * std::sin(b * kHalfPiF), glide);
}

void string_set_dry_wet(StringModel& m, float x, bool glide) {
  const float c = std::cos(x), s = std::sin(x);
  const float sc = s * c;
  set_gain_pair(m.dry_gain, m.wet_gain, 12.0f * (c * c * c * c), 12.0f * (sc * sc), glide);
}

void string_model_initialise(StringModel& m) {
  StringSettings& s = m.settings;
  s.semitone_offset = std::clamp(s.semitone_offset, string_lowest_semitone(m.rate),
                                 string_highest_semitone(m.rate));
  clear_states(m);
  m.f0 = kOpenPitchHz * static_cast<float>(std::pow(2.0, s.semitone_offset / 12.0));
  m.string_impedance = 0.2f;
  const float open = m.rate / (2.0f * m.f0);
  m.halfperiod = open;
  const int n = static_cast<int>(std::floor(open));
  m.current_bank = 0;
  m.open_string = 0;
  for (int i = 0; i < 2; ++i) {
    StringPolarisation& p = m.pol[i];
    p.bridge_write = p.nut_write = n + kLinePastNut;
    p.bridge_read = p.nut_read = 0;
    p.tap_index = p.palm_write = 0;
    // The first junction sits at the open length; the filters' delays enter at the first switch.
    p.dispersion_delay = 0.0f;
    p.loss_delay = 0.0f;
    if (is_electric(m))
      p.dispersion_delay = design_bank_dispersion(p.bank_dispersion[0], open,
                                                  s.inharmonicity[i], angle_at_f0(m));
    junction_position(m, p, open, 0.0f, p.fret, p.bank[0].c);
    p.next_fret = p.fret;
  }
  m.pitch_changed = 0;
  m.string_state = kStringSteady;
  m.muted = 1;
  m.mute_change_pending = 0;
  m.current_pitch = s.semitone_offset / 12.0f - 1.0f / 6.0f;
  m.fret_rest = m.current_pitch;
  m.fret_rest_frames = 0;
  m.served_before_pluck = 0;
  m.junction_impedance = m.junction_target = s.z_mute;
  m.next_junction_impedance = m.next_junction_target = kLiftedImpedance;
  m.tap_delay = 0.0f;
  m.tap_countdown = 0;
  m.trig_held = m.hammer_active = m.pitch_tap_active = m.palm_active = m.pluck_pending = 0;
  m.palm_countdown = 0;
  m.palm_control = 0.0f;
  m.countdown = 0;
  m.plectrum_released = 1;
  m.impulse_phase = 0.0f;
  m.plectrum_displacement = 0.0f;
  m.plectrum_c2 = -0.5f / m.string_impedance;
  m.plectrum_c1 = -0.5f / (m.string_impedance * m.rate);
  string_update_transition_pairs(m);
  m.transition = m.switching;
  m.pluck_delay = kAttackSeconds;

  string_update_body(m);
  string_update_loss(m);
  if (!is_electric(m)) string_update_dispersion(m);
  m.dispersion_dirty = 0;
  pluck_position(m);
  const double k = std::tan(kTwoPiTwentyHz / (2.0 * m.rate));
  const float b = static_cast<float>(k / (k + 1.0));
  m.impulse_lowpass = {b, b, static_cast<float>((k - 1.0) / (k + 1.0))};
  string_update_nut(m);
  string_update_hammer(m);
  string_update_palm(m);
  string_update_coupling(m);
  string_update_pluck_filter(m);
  update_scattering(m);
}

namespace {

// --- loop filters ---

// The loop filters' coefficients, lane i from polarisation i (the body peaks in both lanes);
// a[0] is 1 and unused.
struct LoopCoefficients {
  StringLanes dispersion_b[5], dispersion_a[5];
  StringWideLanes body1_b[3], body1_a[3], body2_b[3], body2_a[3];
  StringLanes loss_b[4], loss_a[4];
};

StringLanes lanes(float s1, float s2) { return StringLanes{s1, s2, 0.0f, 0.0f}; }

void gather_body(StringWideLanes* b, StringWideLanes* a, const BodyPeak& k) {
  const double numerator[3] = {k.b0, k.b1, k.b2}, denominator[3] = {1.0, k.a1, k.a2};
  for (int j = 0; j < 3; ++j) {
    b[j] = StringWideLanes{numerator[j], numerator[j]};
    a[j] = StringWideLanes{denominator[j], denominator[j]};
  }
}

// What the loop runs on now; again after a pluck or a switch has redesigned it.
template <StringVariant variant>
void gather_coefficients(LoopCoefficients& k, const StringModel& m) {
  const StringPolarisation &s1 = m.pol[0], &s2 = m.pol[1];
  const int set = m.open_string && variant != StringVariant::Acoustic;
  for (int j = 0; j < 5; ++j) {
    k.dispersion_b[j] = lanes(s1.dispersion.b[j], s2.dispersion.b[j]);
    k.dispersion_a[j] = lanes(s1.dispersion.a[j], s2.dispersion.a[j]);
  }
  for (int j = 0; j < 4; ++j) {
    k.loss_b[j] = lanes(s1.loss_sets[set].b[j], s2.loss_sets[set].b[j]);
    k.loss_a[j] = lanes(s1.loss_sets[set].a[j], s2.loss_sets[set].a[j]);
  }
  gather_body(k.body1_b, k.body1_a, m.body1);
  gather_body(k.body2_b, k.body2_a, m.body2);
}

// One direct-form II section (w holds w1 to w_order). The states' sums S and B come first, the
// newest state last, so the input passes one product and one sum on its way through the loop:
// w0 = x - S and y = b0 x + (B - b0 S).
template <int order, class Lanes>
Lanes run_section(const Lanes* b, const Lanes* a, Lanes* w, Lanes x) {
  Lanes s = a[order] * w[order - 1], t = b[order] * w[order - 1];
  for (int j = order - 1; j >= 1; --j) {
    s = s + a[j] * w[j - 1];
    t = t + b[j] * w[j - 1];
  }
  const Lanes y = b[0] * x + (t - b[0] * s);
  for (int j = order - 1; j >= 1; --j) w[j] = w[j - 1];
  w[0] = x - s;
  return y;
}

// From the bridge read to the loss output: the dispersion all-pass, the body peaks in double
// precision (the script string's on s1 alone) and the loss; the electric string has only its
// loss. p takes what enters the loss (the bridge force's part).
template <StringVariant variant>
StringLanes run_loop(const LoopCoefficients& k, LoopStates& s, StringLanes x, StringLanes& p) {
  StringLanes v = x;
  if constexpr (variant != StringVariant::Electric) {
    v = run_section<4>(k.dispersion_b, k.dispersion_a, s.dispersion, v);
    StringWideLanes d = {v[0], v[1]};
    d = run_section<2>(k.body1_b, k.body1_a, s.body1, d);
    d = run_section<2>(k.body2_b, k.body2_a, s.body2, d);
    const float bodied[2] = {static_cast<float>(d[0]), static_cast<float>(d[1])};
    v = lanes(bodied[0], variant == StringVariant::Acoustic ? bodied[1] : v[1]);
  }
  p = v;
  if constexpr (variant == StringVariant::Script)
    return run_section<3>(k.loss_b, k.loss_a, s.loss, v);
  return run_section<1>(k.loss_b, k.loss_a, s.loss, v);
}

template <StringVariant variant>
void process_frames(StringModel& m, float* const* in, float* out1, float* out2, int frames) {
  constexpr bool electric = variant == StringVariant::Electric;
  const int type = m.settings.plectrum_type;
  const float threshold = electric ? 0.041666668f : 0.07692308f;
  const int settle_frames = static_cast<int>(kFretSettleSeconds * m.rate);
  use_loss_set(m);
  update_scattering(m);
  LoopCoefficients coefficients;
  gather_coefficients<variant>(coefficients, m);
  LoopStates loop = m.loop;  // held in registers through the block
  const StringLanes coupling_direct = lanes(-m.coupling_cos, -m.coupling_cos);
  const StringLanes coupling_cross = lanes(-m.coupling_sin, m.coupling_sin);
  const float half_admittance = 1.0f / (2.0f * m.string_impedance);
  for (int n = 0; n < frames; ++n) {
    const float left_hand = in[1][n], trigger = in[2][n];
    const float fret = finite_or(in[4][n], m.current_pitch);
    const float deviation = finite_or(in[5][n], 0.0f);
    // Velocities far outside 0..1 would raise the plectrum's factors past the float range.
    const float velocity = std::clamp(finite_or(in[6][n], 0.5f), -1.0f, 2.0f);

    m.pitch_changed = fret_moved(m, fret, threshold, settle_frames);
    if ((left_hand > kGateThreshold && m.muted) || (left_hand < kGateThreshold && !m.muted))
      m.mute_change_pending = 1;
    if (in[3][n] > kGateThreshold && !m.hammer_active) start_hammer(m, velocity);
    if (deviation != 0.0f) pitch_tap_step(m, deviation);
    else m.pitch_tap_active = 0;
    palm_gate_step<variant>(m, in[0][n], electric ? finite_or(in[7][n], 0.0f) : 0.0f);
    const bool rising = !m.trig_held && trigger > kGateThreshold;
    if (rising) {
      pluck_recompute(m);
      gather_coefficients<variant>(coefficients, m);
    }
    // Most frames neither switch nor mute, nor smooth a transition: they make no call, which
    // would move the loop filters' states out of their registers.
    const bool switching =
        (m.pitch_changed || m.mute_change_pending) && junction_control(m, left_hand, fret);
    right_hand(m, rising, trigger, velocity, type);
    if (switching) {
      set_up_next_junction(m, fret);
      update_scattering(m);
      gather_coefficients<variant>(coefficients, m);
    }
    if (m.string_state != kStringSteady) transition_step(m);
    for (StringPolarisation& p : m.pol) advance_taps(p);

    float x[2];
    for (int i = 0; i < 2; ++i) {
      StringPolarisation& pol = m.pol[i];
      x[i] = m.pitch_tap_active ? tap_output(m, pol) : pol.to_bridge[pol.bridge_read];
    }
    StringLanes p;
    const StringLanes y = run_loop<variant>(coefficients, loop, lanes(x[0], x[1]), p);
    // The coupling rotation: o1 = -(c y1 + s y2), o2 = s y1 - c y2.
    const StringLanes turned =
        coupling_direct * y + coupling_cross * __builtin_shufflevector(y, y, 1, 0, 2, 3);
    const float o[2] = {turned[0], turned[1]};
    for (int i = 0; i < 2; ++i) m.pol[i].to_nut[m.pol[i].bridge_write] = o[i];
    if (m.palm_active) palm_step(m, o);

    const float h = hammer_value(m);
    plectrum_step<variant>(m, type, h, half_admittance);
    for (StringPolarisation& pol : m.pol)
      scatter<variant>(pol, pol.fret, m.current_bank, m.reflect, m.transmit);
    if (m.string_state == kStringSwitching)
      for (StringPolarisation& pol : m.pol)
        scatter<variant>(pol, pol.next_fret, 1 - m.current_bank, m.next_reflect, m.next_transmit);
    for (StringPolarisation& pol : m.pol) nut_step<variant>(m, pol);

    // The outputs come last: the junction and the nut, which do not wait for the loop filters,
    // run while the filters' results are still on their way.
    const float g1 = m.balance_gain_1.current, g2 = m.balance_gain_2.current;
    if constexpr (electric) {
      out1[n] = g1 * o[0] + g2 * o[1];
      out2[n] = g1 * x[0] + g2 * x[1];
    } else {
      const float out = post_filter(
          m, type, m.string_impedance * (g1 * (p[0] - o[0]) + g2 * (p[1] - o[1])));
      out1[n] = variant == StringVariant::Script ? m.wet_gain.current * out : out;
      out2[n] = variant == StringVariant::Script ? m.dry_gain.current * out : 0.0f;
    }
    m.balance_gain_1.advance();
    m.balance_gain_2.advance();
    if constexpr (variant == StringVariant::Script) {
      m.dry_gain.advance();
      m.wet_gain.advance();
    }
  }
  m.loop = loop;
}

}  // namespace

void string_model_process(StringModel& m, float* const* in, float* out1, float* out2,
                          int frames) {
  switch (m.variant) {
    case StringVariant::Acoustic: process_frames<StringVariant::Acoustic>(m, in, out1, out2, frames); break;
    case StringVariant::Script: process_frames<StringVariant::Script>(m, in, out1, out2, frames); break;
    case StringVariant::Electric: process_frames<StringVariant::Electric>(m, in, out1, out2, frames); break;
  }
}
