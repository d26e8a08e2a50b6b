// Carrying a two-pole section's memory across a change of its feedback coefficients. Left as it
// stands, the memory of y = x - a1 y1 - a2 y2 means another ringing under new coefficients: a
// pitch that falls makes it louder (a rise makes it quieter), so a pitch moving back and forth
// pumps the section without bound. With rho = -a1 / 2 and sigma the quadrature scale below, the
// ringing's measure y1^2 + ((a2 y2 - rho y1) / sigma)^2 never grows from one sample to the next
// under a stable pair; a retune that never raises it leaves no sequence of retunes and samples
// able to raise it either.
#pragma once

#include <cmath>

// The formulas take doubles or vectors of doubles (one section per element, comparisons giving
// masks); root is the square root of each element. Vectors pass only into these always-inlined
// formulas, so the note on their calling convention never applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace two_pole_retune_detail {

template <class T>
[[gnu::always_inline]] inline T magnitude(const T& x) {
  return x < T{} ? -x : x;
}
template <class T>
[[gnu::always_inline]] inline T larger(const T& x, const T& y) {
  return x < y ? y : x;
}

// r sin(theta) of a resonant pair, sqrt |a2 - a1^2 / 4| of any pair, held to at least half the
// distance 1 - |rho| so that the measure contracts near critical damping and with real poles too.
template <class T, class Root>
[[gnu::always_inline]] inline T quadrature_scale(const T& a1, const T& a2, Root root) {
  const T rho = -a1 / 2;
  return larger(root(magnitude(a2 - rho * rho)), (1 - magnitude(rho)) / 2);
}

// A pair this close to a single pole at 0 keeps no second value worth carrying.
constexpr double kSmallestA2 = 1e-30;

// The y2 under (to_a1, to_a2) that rings with the quadrature the memory has under (a1, a2). The
// same coefficients, a section never designed (both zero, no memory in its output) or an
// unstable pair (no scale) keep y2 as it is.
template <class T, class Root>
[[gnu::always_inline]] inline T held_y2(const T& y1, const T& y2, const T& a1, const T& a2, const T& to_a1,
                                        const T& to_a2, Root root) {
  const T sigma = quadrature_scale(a1, a2, root), to_sigma = quadrature_scale(to_a1, to_a2, root);
  const T quadrature = (a2 * y2 + a1 / 2 * y1) / sigma;
  T held = magnitude(to_a2) > kSmallestA2 ? (quadrature * to_sigma - to_a1 / 2 * y1) / to_a2 : T{};
  held = ((sigma > T{}) & (to_sigma > T{})) ? held : y2;
  held = ((a1 == T{}) & (a2 == T{})) ? y2 : held;
  return ((a1 == to_a1) & (a2 == to_a2)) ? y2 : held;
}

// sin^2 of the pair's angle, sigma^2 / a2: how strongly its ringing is heard by a model that
// reads c y1 - y2 (c the cosine of the angle). 1 for a pair without an angle.
template <class T, class Root>
[[gnu::always_inline]] inline T heard_weight(const T& a1, const T& a2, Root root) {
  const T sigma = quadrature_scale(a1, a2, root);
  const T weight = sigma * sigma / a2;
  return ((a2 > kSmallestA2) & (weight > T{})) ? weight : T{} + 1;
}

inline double root_of(double x) { return std::sqrt(x); }

}  // namespace two_pole_retune_detail

// The memory under (to_a1, to_a2) heard as loud as (y1, y2) under (a1, a2): its amplitude and
// phase held, then scaled by the ratio of the sines of the two angles. A section moved every
// sample keeps its heard level; its ringing times the heard weight stays as it was.
template <class T, class Root>
[[gnu::always_inline]] inline void hold_two_pole_heard(T& y1, T& y2, const T& a1, const T& a2,
                                                       const T& to_a1, const T& to_a2, Root root) {
  using namespace two_pole_retune_detail;
  const T held = held_y2(y1, y2, a1, a2, to_a1, to_a2, root);
  const T scale = root(heard_weight(a1, a2, root) / heard_weight(to_a1, to_a2, root));
  y1 = y1 * scale;
  y2 = held * scale;
}

#pragma GCC diagnostic pop

// Rewrites y2 for the coefficients (to_a1, to_a2) after (a1, a2) so that the ringing keeps its
// amplitude and phase: a closed loop, whose level its own feedback sets, and a section modulated
// every sample (the rule below would take level off it at every rise) retune this way.
template <class T>
void hold_two_pole_amplitude(T y1, T& y2, double a1, double a2, double to_a1, double to_a2) {
  y2 = static_cast<T>(two_pole_retune_detail::held_y2<double>(y1, y2, a1, a2, to_a1, to_a2,
                                                              two_pole_retune_detail::root_of));
}

// The heard weight of a pair, for take_two_pole_retune where a model reads c y1 - y2.
inline double two_pole_heard_weight(double a1, double a2) {
  return two_pole_retune_detail::heard_weight(a1, a2, two_pole_retune_detail::root_of);
}

// The ringing's measure of the memory (y1, y2) under (a1, a2), the one the rules here never raise.
inline double two_pole_ringing(double y1, double y2, double a1, double a2) {
  using namespace two_pole_retune_detail;
  const double quadrature = (a2 * y2 + a1 / 2 * y1) / quadrature_scale(a1, a2, root_of);
  return y1 * y1 + quadrature * quadrature;
}

// A memory a model rewrites for its new coefficients in its own way (to_y1, to_y2): taken where
// its ringing, weighed by to_weight, is no greater under (to_a1, to_a2) than that of (y1, y2)
// under (a1, a2) weighed by weight; else the amplitude of (y1, y2) held and scaled to keep the
// weighed ringing. The weights say how loud a section rings at each tuning (1: as the measure);
// no sequence of retunes then pumps it.
template <class T>
void take_two_pole_retune(T& y1, T& y2, T to_y1, T to_y2, double a1, double a2, double to_a1,
                          double to_a2, double weight = 1, double to_weight = 1) {
  const double before = two_pole_ringing(y1, y2, a1, a2) * weight;
  if (two_pole_ringing(to_y1, to_y2, to_a1, to_a2) * to_weight <= before) {
    y1 = to_y1;
    y2 = to_y2;
    return;
  }
  hold_two_pole_amplitude(y1, y2, a1, a2, to_a1, to_a2);
  const double held = two_pole_ringing(y1, y2, to_a1, to_a2) * to_weight;
  if (held > before) {
    const double scale = std::sqrt(before / held);
    y1 = static_cast<T>(y1 * scale);
    y2 = static_cast<T>(y2 * scale);
  }
}

// The memory as it stands where that rings no louder than before (a rise: the sound of the
// section as it always was), else the amplitude held (a fall).
template <class T>
void retune_two_pole(T y1, T& y2, double a1, double a2, double to_a1, double to_a2) {
  using namespace two_pole_retune_detail;
  const double sigma = quadrature_scale(a1, a2, root_of),
               to_sigma = quadrature_scale(to_a1, to_a2, root_of);
  const double held = (a2 * y2 + a1 / 2 * y1) / sigma;
  const double kept = (to_a2 * y2 + to_a1 / 2 * y1) / to_sigma;
  if (magnitude(kept) > magnitude(held)) hold_two_pole_amplitude(y1, y2, a1, a2, to_a1, to_a2);
}
