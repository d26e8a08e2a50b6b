// Carrying a two-pole section's memory across a change of its feedback coefficients. Left as it
// stands, the memory of y = x - a1 y1 - a2 y2 means another ringing under new coefficients: a
// pitch that falls makes it louder (a rise makes it quieter), so a pitch moving back and forth
// pumps the section without bound. With rho = -a1 / 2 and sigma the quadrature scale below, the
// ringing's measure y1^2 + ((a2 y2 - rho y1) / sigma)^2 never grows from one sample to the next
// under a stable pair; a retune that never raises it leaves no sequence of retunes and samples
// able to raise it either.
#pragma once

#include <algorithm>
#include <cmath>

namespace two_pole_retune_detail {

// r sin(theta) of a resonant pair, sqrt |a2 - a1^2 / 4| of any pair, held to at least half the
// distance 1 - |rho| so that the measure contracts near critical damping and with real poles too.
inline double quadrature_scale(double a1, double a2) {
  const double rho = -a1 / 2;
  return std::max(std::sqrt(std::fabs(a2 - rho * rho)), (1 - std::fabs(rho)) / 2);
}

// A pair this close to a single pole at 0 keeps no second value worth carrying.
constexpr double kSmallestA2 = 1e-30;

struct Pair {
  double a1, a2, sigma;
};

// The quadrature of the ringing whose last two values are y1 and y2.
inline double quadrature(const Pair& p, double y1, double y2) {
  return (p.a2 * y2 + p.a1 / 2 * y1) / p.sigma;
}

// Same coefficients, a section never designed (both zero, no memory in its output) or an
// unstable pair: nothing to carry, the memory stays as it is, bit for bit.
inline bool carries(double a1, double a2, double to_a1, double to_a2, Pair& from, Pair& to) {
  if ((a1 == to_a1 && a2 == to_a2) || (a1 == 0 && a2 == 0)) return false;
  from = {a1, a2, quadrature_scale(a1, a2)};
  to = {to_a1, to_a2, quadrature_scale(to_a1, to_a2)};
  return from.sigma > 0 && to.sigma > 0;
}

// The y2 under the pair `to` that rings with this quadrature.
template <class T>
void place(const Pair& to, double y1, double q, T& y2) {
  y2 = std::fabs(to.a2) > kSmallestA2 ? static_cast<T>((q * to.sigma - to.a1 / 2 * y1) / to.a2)
                                      : T(0);
}

}  // namespace two_pole_retune_detail

// Rewrites y2 for the coefficients (to_a1, to_a2) after (a1, a2) so that the ringing keeps its
// amplitude and phase: a closed loop, whose level its own feedback sets, and a section modulated
// every sample (the rule below would take level off it at every rise) retune this way.
template <class T>
void hold_two_pole_amplitude(T y1, T& y2, double a1, double a2, double to_a1, double to_a2) {
  using namespace two_pole_retune_detail;
  Pair from, to;
  if (!carries(a1, a2, to_a1, to_a2, from, to)) return;
  place(to, y1, quadrature(from, y1, y2), y2);
}

// The memory as it stands where that rings no louder than before (a rise: the sound of the
// section as it always was), else the amplitude held (a fall).
template <class T>
void retune_two_pole(T y1, T& y2, double a1, double a2, double to_a1, double to_a2) {
  using namespace two_pole_retune_detail;
  Pair from, to;
  if (!carries(a1, a2, to_a1, to_a2, from, to)) return;
  const double q = quadrature(from, y1, y2), kept = quadrature(to, y1, y2);
  if (!(std::fabs(kept) > std::fabs(q))) return;
  place(to, y1, q, y2);
}
