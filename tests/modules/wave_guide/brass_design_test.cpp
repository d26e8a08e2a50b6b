// Brass filter design: each note's input impedance filter against the acoustic model it stands
// for (four cases: mouthpiece or none, cylindrical or conical bore), the mouthpiece, the delays,
// radiation, the lip tables and the auxiliary filters.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "dsp/constants.h"
#include "tests/modules/wave_guide/brass_player.h"

namespace {

using namespace brass;
using Complex = std::complex<double>;

// The design formulas, written out again: design frequencies, loss pole and gain, the model.
struct Model {
  double fs, rt, theta, le, re, rc, ge, gt, g, n, tube_end;
  bool radiation;
  double rr;
};

Model model_of(Brass& b) {
  return {b.fs,
          b.float_value(tube_radius),
          b.float_value(tube_theta_degree) * 0.017453292519943278,
          b.float_value(embouchure_length),
          b.float_value(embouchure_radius),
          b.float_value(cup_radius),
          b.float_value(loss_embouchure),
          b.float_value(tube_losses_gain),
          b.float_value(embouchure_gain),
          b.float_value(ap),
          b.int_value(tube_extremity) ? -1.0 : 1.0,
          b.int_value(radiation_losses) == 1,
          b.float_value(tube_radius_rad)};
}

struct Expected {
  double pole, p, x0, v, st, se, b, helmholtz;
  bool active;
};

Expected expected_for(const Model& m, double h) {
  Expected e{};
  e.st = kPi * m.rt * m.rt;
  e.se = kPi * m.re * m.re;  // these cases use a cylindrical throat
  e.v = kTwoPi / 3 * m.rc * m.rc * m.rc;
  e.active = m.le != 0;
  double design = kTwoPi * m.fs;
  if (e.active) {
    // The cup's volume and the air in the throat resonate at 340 * sqrt(se / (v * le)) radians per
    // second; the density 1.29 cancels. The cap keeps this below half a radian per sample.
    design = std::min(0.49975012493753124 * m.fs,
                      1 / std::sqrt(e.v * 1.29 * m.le / (e.se * 1.29 * 340 * 340)));
    const double q = std::exp(-340 * m.le * (2 * m.ge / (std::pow(340, 1.5) * m.re)) *
                              2.9465727652959385e-4 * std::sqrt(design / 2));
    e.b = (1 - q) / (1 + q);
  }
  e.helmholtz = design;
  double w1, w2, rl = m.rt;
  e.x0 = 1e10;
  if (m.theta == 0) {
    // The first two resonances of a tube closed at one end, at one and three quarter waves: h =
    // 0.85 m gives 100 Hz and 300 Hz.
    w1 = 170 * kPi / h;
    w2 = 3 * w1;
  } else {
    e.x0 = m.rt / std::sin(m.theta / 2);
    const double x0 = e.x0;
    w1 = 85 * (12 * kPi * h + 16 * h + 9 * kPi * kPi * x0) /
         ((3 * kPi * x0 + 4 * x0 + 4 * h) * h);
    w2 = 85 * (28 * kPi * h + 16 * h + 49 * kPi * kPi * x0) /
         ((7 * kPi * x0 + 4 * x0 + 4 * h) * h);
    rl = (1 + 5.0 / 12 * h / x0) * m.rt;
  }
  if (e.active) {
    // w2 has to be set first, from the old w1. With w1 = 1000 and design = 800 this gives 800 and
    // 1000; the other way round both would be 800, g1 would equal g2 and the divisions by d would
    // fail.
    w2 = std::max(w1, design);
    w1 = std::min(w1, design);
  }
  const double lam = -340 * h * (2 * m.gt / (std::pow(340, 1.5) * rl)) * 2.9465727652959385e-4;
  const double g1 = std::exp(lam * std::sqrt(2 * w1)), g2 = std::exp(lam * std::sqrt(2 * w2));
  const double c1 = std::cos(w1 / m.fs), c2 = std::cos(w2 / m.fs), d = g1 - g2;
  // g1 and g2 are the squared magnitudes wanted at w1 and w2. Setting p^2 / |1 - pole z^-1|^2 to
  // them gives a quadratic in the pole whose two roots multiply to 1, and the minus sign picks the
  // one inside the unit circle, which keeps the filter stable. The two losses must differ, or d is
  // 0.
  const double a = g1 * c1 - g2 * c2 - std::sqrt(std::pow(g1 * c1 - g2 * c2, 2) - d * d);
  e.pole = a / d;
  // With tube_end 1 the reflection is negative, as at an open end, where pressure is inverted; -1
  // turns it positive.
  e.p = -std::sqrt(2 * g1 * g2 * (c1 - c2) * a) * m.tube_end / d;
  return e;
}

// Z/Zc of the model at angle w with the reflection delayed by t samples.
Complex model_impedance(const Model& m, const Expected& e, double w, int t) {
  const Complex z1 = std::polar(1.0, -w);
  // The reflected wave is delayed by t samples, damped by the loss filter and passed through an
  // all-pass section set by m.n, which shifts phase but not magnitude.
  const Complex r = std::pow(z1, t) * e.p * (m.n + z1) / ((1.0 + m.n * z1) * (1.0 - e.pole * z1));
  // The bilinear transform maps the angle w to the analogue frequency variable, so the masses and
  // volumes below can match a digital filter exactly.
  const Complex s = 2 * m.fs * (1.0 - z1) / (1.0 + z1);
  const double zc = 1.29 * 340 / e.st;
  const bool conical = m.theta != 0;
  if (!e.active && !conical) return m.g * (1.0 + r) / (1.0 - r);
  const Complex zb =
      conical ? zc / ((1.0 - r) / (1.0 + r) + 340.0 / (s * e.x0)) : zc * (1.0 + r) / (1.0 - r);
  if (!e.active) return m.g * zb / zc;
  // The throat adds a mass and a resistance in series with the bore, and the cup's volume, yv,
  // lies in parallel with both. With no throat loss e.b is 0 and only the mass remains.
  const Complex zt = 1.29 / e.se * (s * m.le * (1 - e.b) + 340 * e.b);
  const Complex yv = s * e.v / (1.29 * 340 * 340);
  return m.g * (zt + zb) / (1.0 + yv * (zt + zb)) / zc;
}

// The terms delayed by t carry the wave that returns from the bore. imp_a and imp_ad are stored as
// feedback to be added to the output, so they are subtracted from the denominator here; imp_a[0]
// is left out because the leading 1 is implied.
Complex designed_impedance(const NoteFilters& f, double w, int t) {
  Complex num = 0, den = 1;
  for (int m = 0; m < 6; ++m) num += f.imp_b[m] * std::polar(1.0, -m * w);
  for (int m = 1; m < 6; ++m) den -= f.imp_a[m] * std::polar(1.0, -m * w);
  for (int m = 0; m < 5; ++m) {
    num += f.imp_bd[m] * std::polar(1.0, -(t + m) * w);
    den -= f.imp_ad[m] * std::polar(1.0, -(t + m) * w);
  }
  return num / den;
}

struct Case {
  const char* name;
  float theta_degrees, embouchure_length, ap;
};

TEST(BrassDesign, ImpedanceFiltersMatchTheirAcousticModel) {
  // The cone without a mouthpiece has a form of its own (its coefficients are checked below).
  const Case cases[] = {{"cylinder", 0, 0, 0.3f},
                        {"cylinder with mouthpiece", 0, 0.01633f, 0.2f},
                        {"cone with mouthpiece", 2, 0.01633f, 0}};
  for (const Case& c : cases) {
    BrassPlayer p;
    RecordRig& rig = p.rig();
    rig.setPhysical(kBrassApId, c.ap);
    rig.setPhysical(kBrassEmbouchureLengthId, c.embouchure_length);
    rig.setPhysical(kBrassTubeThetaId, c.theta_degrees);
    rig.setPhysical(kBrassEmbouchureGainId, 1.3f);
    Brass& b = p.b();
    const Model m = model_of(b);
    for (int note : {40, 60, 84}) {
      const Expected e = expected_for(m, b.tube_length[note]);
      EXPECT_EQ(e.active, c.embouchure_length != 0) << c.name;
      for (double w : {0.01, 0.1, 0.7, 2.0}) {
        // The delay of 37 is arbitrary: the stored coefficients do not depend on it, so any value
        // works as long as both sides use the same one.
        const Complex want = model_impedance(m, e, w, 37);
        const Complex got = designed_impedance(b.filters[note], w, 37);
        EXPECT_NEAR(std::abs(got - want) / std::abs(want), 0, 1e-6)
            << c.name << " note " << note << " w " << w;
      }
    }
  }
}

TEST(BrassDesign, ConicalBoreWithoutMouthpieceHasItsListedCoefficients) {
  BrassPlayer p;
  p.rig().setPhysical(kBrassTubeThetaId, 3);
  Brass& b = p.b();
  const int note = 55;
  const Expected e = expected_for(model_of(b), b.tube_length[note]);
  // rho is the factor of the cone's term 340 / (s * x0) after the bilinear transform, and scaling
  // by q = 1 / (1 + rho) makes the leading denominator coefficient 1. Both numerators sum to zero,
  // so the impedance vanishes at zero frequency.
  const double rho = 340 / (2 * b.fs * e.x0), q = 1 / (1 + rho), m = e.pole, pp = e.p;
  const NoteFilters& f = b.filters[note];
  const double b_[] = {q, -(1 + m) * q, m * q, 0, 0, 0};
  const double a_[] = {0, (m * (1 + rho) + (1 - rho)) * q, -q * (1 - rho) * m, 0, 0, 0};
  const double bd[] = {pp * q, -pp * q, 0, 0, 0};
  const double ad[] = {pp * q * (1 - rho), -pp * q * (1 - rho), 0, 0, 0};
  for (int j = 0; j < 6; ++j) {
    EXPECT_NEAR(f.imp_b[j], b_[j], 1e-12) << j;
    EXPECT_NEAR(f.imp_a[j], j > 0 ? a_[j] : 0.0, 1e-12) << j;
  }
  for (int j = 0; j < 5; ++j) {
    EXPECT_NEAR(f.imp_bd[j], bd[j], 1e-12) << j;
    EXPECT_NEAR(f.imp_ad[j], ad[j], 1e-12) << j;
  }
}

TEST(BrassDesign, TheLossFilterMeetsBothDesignMagnitudes) {
  BrassPlayer p;
  Brass& b = p.b();
  // These are the cylinder's design frequencies, and lam below omits the loss gain, so the test
  // rests on default settings of a straight bore, no mouthpiece and a loss gain of 1.
  const double h = b.tube_length[60], w1 = 170 * kPi / h, w2 = 3 * w1;
  const Expected e = expected_for(model_of(b), h);
  const double lam =
      -340 * h * (2 / (std::pow(340, 1.5) * b.float_value(tube_radius))) * 2.9465727652959385e-4;
  for (double w : {w1, w2}) {
    const double magnitude = std::norm(e.p / (1.0 - e.pole * std::polar(1.0, -w / b.fs)));
    EXPECT_NEAR(magnitude, std::exp(lam * std::sqrt(2 * w)), 1e-9);
  }
}

TEST(BrassDesign, NoMouthpieceIsTheIdentityAndTheDelaysFollowTheMouthpiece) {
  BrassPlayer p;
  Brass& b = p.b();
  const double identity[11] = {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  for (int j = 0; j < 11; ++j) EXPECT_EQ(b.mouth[j], identity[j]);
  for (int d : b.mouth_delay) EXPECT_EQ(d, 0);
  p.rig().setPhysical(kBrassEmbouchureLengthId, 0.02f);
  // A round trip is twice the length at 340 m/s, hence 170, rounded to the nearest sample: 0.02 m
  // is 5.19 samples and becomes 5. The cup counts as 2/3 of its radius, 1.73 samples, and becomes
  // 2.
  EXPECT_EQ(b.mouth_delay[1], static_cast<int>(std::floor(0.02f * 44100 / 170 + 0.5)));
  EXPECT_EQ(b.mouth_delay[2], static_cast<int>(std::floor(2.0 / 3 * 0.01f * 44100 / 170 + 0.5)));
  EXPECT_EQ(b.mouth_delay[3], b.mouth_delay[1] + b.mouth_delay[2]);
  p.rig().setPhysical(kBrassLossEmbouchureRadId, 0.5f);
  p.rig().setInt(kBrassLocalizedId, 1);
  EXPECT_EQ(b.mouth_delay[1], 2);
  EXPECT_EQ(b.mouth_delay[3], 4);
  for (double m : b.mouth) EXPECT_TRUE(std::isfinite(m));
}

TEST(BrassDesign, DelaysStayOnTheLinesForAnyGeometry) {
  const struct {
    const char* rate;
    int id;
    float value;
  } rows[] = {
      {"8000 1024 h", kBrassTubeRadiusId, 0.05f},      {"8000 1024 h", kBrassOverblowNoteId, 0},
      {"96000 1024 h", kBrassOverblowNoteId, 0},       {"96000 1024 h", kBrassTubeThetaId, 5},
      {"96000 1024 h", kBrassTubeLossesGainId, 10},    {"44100 1024 h", kBrassCupRadiusId, 0},
      {"44100 1024 h", kBrassEmbouchureLengthId, 0.1f}};
  for (const auto& row : rows) {
    BrassPlayer p(row.rate);
    // Set before the row's own value, so that the last row can replace this length with 0.1.
    p.rig().setPhysical(kBrassEmbouchureLengthId, 0.05f);
    p.rig().setPhysical(row.id, row.value);
    Brass& b = p.b();
    for (int n = 0; n < kNotes; ++n) {
      EXPECT_GE(b.bore_delay[n], 1);
      EXPECT_LE(b.bore_delay[n], kLongestDelay);
      EXPECT_GE(b.register_delay[n], 1);
      EXPECT_LE(b.register_delay[n], kLongestDelay);
      for (double c : b.filters[n].imp_b)
        ASSERT_TRUE(std::isfinite(c)) << row.rate << " " << row.id;
    }
    // 170 / fs is the length whose round trip takes one sample, about 3.9 mm at 44100 Hz.
    EXPECT_GE(b.tube_length[127], 170 / b.fs);
  }
}

TEST(BrassDesign, OverblownNotesHaveThreeTimesTheLengthAndAThirdRegister) {
  BrassPlayer p;
  p.rig().setInt(kBrassOverblowNoteId, 0);
  Brass& b = p.b();
  for (int n : {30, 50, 70}) {
    // 85 / f is a quarter of a wavelength at 340 m/s, so note 69 at 440 Hz would get 3 * 0.193 =
    // 0.580 m.
    EXPECT_NEAR(b.tube_length[n], 3 * 85 / (440 * std::exp2((n - 69) / 12.0)), 1e-9);
    EXPECT_NEAR(b.register_delay[n], b.bore_delay[n] / 3.0, 1.0);
  }
}

TEST(BrassDesign, RadiationPairFollowsTheBellOrTheRadiusAlone) {
  BrassPlayer p;
  Brass& b = p.b();
  const double expected = 0.6133 * 44100 * 0.0025 / (0.6133 * 44100 * 0.0025 + 340);
  for (int n = 0; n < kNotes; ++n) {
    EXPECT_NEAR(b.rad_a[n], expected, 1e-6);
    EXPECT_DOUBLE_EQ(b.rad_b[n], 1 - b.rad_a[n]);
  }
  p.rig().setPhysical(kBrassTubeThetaId, 2);
  p.rig().setInt(kBrassRadiationLossesId, 1);
  // The cone's far end widens with the tube's length, so low and high notes now differ in bell
  // radius and coefficient, where the straight bore gave all notes one value.
  EXPECT_NE(b.rad_a[40], b.rad_a[80]);
}

TEST(BrassDesign, LeavingTheMouthpieceClearsTheHigherOrders) {
  BrassPlayer p;
  p.rig().setPhysical(kBrassApId, 0.3f);
  p.rig().setPhysical(kBrassTubeThetaId, 2);
  p.rig().setPhysical(kBrassEmbouchureLengthId, 0.02f);
  Brass& b = p.b();
  // Term 5 is in use while the cone has a mouthpiece. Without one the cone needs three direct and
  // two delayed terms, even with ap still at 0.3, and leftovers in the higher slots would alter
  // the response.
  EXPECT_NE(b.filters[60].imp_b[5], 0.0);
  p.rig().setPhysical(kBrassEmbouchureLengthId, 0);
  for (int j = 3; j < 6; ++j) EXPECT_EQ(b.filters[60].imp_b[j], 0.0);
  for (int j = 3; j < 6; ++j) EXPECT_EQ(b.filters[60].imp_a[j], 0.0);
  for (int j = 2; j < 5; ++j) EXPECT_EQ(b.filters[60].imp_bd[j], 0.0);
  for (int j = 2; j < 5; ++j) EXPECT_EQ(b.filters[60].imp_ad[j], 0.0);
}

TEST(BrassDesign, LipTablesFollowTheirFormulas) {
  BrassPlayer p;
  p.rig().setPhysical(kBrassPsiId, 300);
  Brass& b = p.b();
  const double r = b.float_value(tube_radius);
  for (int n : {0, 60, 127}) {
    const double h = b.float_table(reed_height)[n], m = b.float_table(reed_mass)[n],
                 w = b.float_table(reed_width)[n], f = b.float_table(reed_freq)[n];
    EXPECT_FLOAT_EQ(b.psi_mass_table[n], static_cast<float>(h * m * 300 * 1.32367e-7 * f * f));
    EXPECT_FLOAT_EQ(b.psi_area_table[n],
                    static_cast<float>(300 * 0.1032 / (std::pow(r, 4) * 1e6) * h * h * w * w));
  }
  // Zeta falls with the square of the radius, so the comparison also shows that the table follows
  // a change of radius.
  p.rig().setPhysical(kBrassTubeRadiusId, 0.01f);
  for (int n : {0, 60, 127})
    EXPECT_FLOAT_EQ(
        b.zeta_table[n],
        static_cast<float>(
            0.8749 * std::sqrt(b.float_table(reed_height)[n] / b.float_table(reed_mass)[n]) *
            b.float_table(reed_width)[n] / (0.01f * 0.01f * b.float_table(reed_freq)[n])));
}

// den[0] is taken as 1 whatever it holds, and the other denominator terms are added, unlike the
// feedback in designed_impedance, whose stored sign is reversed.
Complex response(const double* num, const double* den, int order, double w) {
  Complex n = 0, d = 0;
  for (int j = 0; j <= order; ++j) {
    n += num[j] * std::polar(1.0, -j * w);
    d += (j == 0 ? 1.0 : den[j]) * std::polar(1.0, -j * w);
  }
  return n / d;
}

TEST(BrassDesign, AuxiliaryFiltersAreCookbookSections) {
  BrassPlayer p;
  Brass& b = p.b();
  const int note = 69;
  const double w = kTwoPi * 440 / 44100, q = 50, al = std::sin(w) / (2 * q);
  const NoteFilters& f = b.filters[note];
  EXPECT_NEAR(f.transient_den[1], -2 * std::cos(w) / (1 + al), 1e-12);
  EXPECT_NEAR(f.transient_den[2], (1 - al) / (1 + al), 1e-12);
  EXPECT_NEAR(f.transient_num[1], (1 - std::cos(w)) / (1 + al), 1e-12);
  // The band-pass: a low-pass at 1.2 f in series with a high-pass at f / 1.2, Q 0.8 each.
  const double wh = w * 1.2f, wl = w / 1.2f, qp = 0.8f;
  const double ah = std::sin(wh) / (2 * qp), alo = std::sin(wl) / (2 * qp);
  const double k = (1 - std::cos(wh)) * (1 + std::cos(wl)) / (4 * (1 + ah) * (1 + alo));
  // The low-pass numerator (1, 2, 1) times the high-pass numerator (1, -2, 1) gives (1, 0, -2, 0,
  // 1), scaled by k.
  const double num[] = {k, 0, -2 * k, 0, k};
  for (int j = 0; j < 5; ++j) EXPECT_NEAR(f.pitch_num[j], num[j], 1e-12) << j;
  const double gain = std::abs(response(f.pitch_num, f.pitch_den, 4, w));
  EXPECT_GT(gain, 0.5);
  EXPECT_LT(std::abs(response(f.pitch_num, f.pitch_den, 4, w * 8)), gain / 10);
}

}  // namespace
