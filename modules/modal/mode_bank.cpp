// The mode loops, written once on vectors of neighbouring modes and built twice: on SSE2 pairs for
// the baseline and on AVX2 quads. Lanes keep the scalar operations and their order and neither
// build fuses multiply-adds, so both give the same bits.
#include <immintrin.h>

#include "dsp/cpu_features.h"
#include "dsp/two_pole_retune.h"
#include "modules/modal/mode_bank.h"

// Quads pass only between inlined helpers, so the vector ABI note never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace dual {

namespace {

// Two or four neighbouring modes; every lane does the scalar formula's operations in its order.
typedef double Pair __attribute__((vector_size(16), may_alias));
typedef double Quad __attribute__((vector_size(32), may_alias));

using PerMode = std::array<double, kLanes>;

template <class V>
constexpr int kWidth = sizeof(V) / sizeof(double);
// Vectors in one step of four modes, one lane per partial sum.
template <class V>
constexpr int kPerStep = 4 / kWidth<V>;

template <class V>
[[gnu::always_inline]] inline V at(const PerMode& a, int m) {
  return *reinterpret_cast<const V*>(a.data() + m);
}

template <class V>
[[gnu::always_inline]] inline void put(PerMode& a, int m, const V& v) {
  *reinterpret_cast<V*>(a.data() + m) = v;
}

template <class V>
[[gnu::always_inline]] inline V clamp_symmetric(const V& x, const V& limit) {
  return x < -limit ? -limit : (x < limit ? x : limit);
}

// The four partial sums of the modes m = 0, 1, 2, 3 (mod 4), added as (s0 + s1) + (s2 + s3).
template <class V>
struct Sums {
  V part[kPerStep<V>] = {};

  [[gnu::always_inline]] double total() const {
    double s[4];
    __builtin_memcpy(s, part, sizeof s);
    return (s[0] + s[1]) + (s[2] + s[3]);
  }
};

// Each step covers four neighbouring modes from k; a loop runs its steps in rising k, so a sum
// grows in the same order whether its bank is passed alone or beside the other.

// The states of a advance under the force g·w − q; Sa accumulates only when it is heard.
template <class V, bool kSum>
[[gnu::always_inline]] inline void drive_a_step(Sums<V>& acc, ModeBank& b, int k, double w,
                                                double q, double modA) {
  for (int i = 0; i < kPerStep<V>; ++i) {
    const int m = k + i * kWidth<V>;
    const V w1 = at<V>(b.w1, m), w2 = at<V>(b.w2, m);
    const V x = at<V>(b.gain, m) * w - q;
    if constexpr (kSum)
      acc.part[i] += at<V>(b.b1, m) * w1 + at<V>(b.b2, m) * w2 + at<V>(b.d, m) * x;
    const V a1 = clamp_symmetric(at<V>(b.a1, m) + at<V>(b.a1s, m) * modA, at<V>(b.l1, m));
    put(b.w1, m, at<V>(b.drive, m) * x - a1 * w1 - at<V>(b.a2, m) * w2);
    put(b.w2, m, w1);
  }
}

template <class V>
[[gnu::always_inline]] inline void run_b_step(ModeBank& b, int k, double d) {
  for (int i = 0; i < kPerStep<V>; ++i) {
    const int m = k + i * kWidth<V>;
    const V w1 = at<V>(b.w1, m);
    put(b.w1, m, -at<V>(b.a1, m) * w1 - at<V>(b.a2, m) * at<V>(b.w2, m) + at<V>(b.drive, m) * d);
    put(b.w2, m, w1);
  }
}

template <class V>
[[gnu::always_inline]] inline void coupling_a_step(Sums<V>& acc, const ModeBank& b, int k,
                                                   double modA) {
  for (int i = 0; i < kPerStep<V>; ++i) {
    const int m = k + i * kWidth<V>;
    const V b1 = clamp_symmetric(at<V>(b.b1, m) + at<V>(b.b1s, m) * modA, at<V>(b.l2, m));
    acc.part[i] += b1 * at<V>(b.w1, m) + at<V>(b.b2, m) * at<V>(b.w2, m);
  }
}

template <class V>
[[gnu::always_inline]] inline void return_b_step(Sums<V>& acc, const ModeBank& b, int k) {
  for (int i = 0; i < kPerStep<V>; ++i) {
    const int m = k + i * kWidth<V>;
    acc.part[i] += at<V>(b.b1, m) * at<V>(b.w1, m) + at<V>(b.b2, m) * at<V>(b.w2, m);
  }
}

// Each element's square root, correctly rounded as the scalar one is. Four lanes take two SSE2
// roots: clang lets no AVX builtin into a function compiled without AVX, as this one is before it
// is inlined into the AVX2 loop.
struct LaneRoot {
  [[gnu::always_inline]] Pair operator()(Pair x) const { return __builtin_ia32_sqrtpd(x); }
  [[gnu::always_inline]] Quad operator()(const Quad& x) const {
    const Pair low = __builtin_ia32_sqrtpd(Pair{x[0], x[1]});
    const Pair high = __builtin_ia32_sqrtpd(Pair{x[2], x[3]});
    return Quad{low[0], low[1], high[0], high[1]};
  }
};

// a's modes carried from the modulation `from` to `to` heard as loud, the feedback coefficient
// of either taken as the loops take it.
template <class V>
[[gnu::always_inline]] inline void retune_a_step(ModeBank& b, int k, double from, double to) {
  for (int i = 0; i < kPerStep<V>; ++i) {
    const int m = k + i * kWidth<V>;
    const V a1 = at<V>(b.a1, m), a1s = at<V>(b.a1s, m), l1 = at<V>(b.l1, m), a2 = at<V>(b.a2, m);
    V w1 = at<V>(b.w1, m), w2 = at<V>(b.w2, m);
    hold_two_pole_heard(w1, w2, clamp_symmetric(a1 + a1s * from, l1), a2,
                        clamp_symmetric(a1 + a1s * to, l1), a2, LaneRoot{});
    put(b.w1, m, w1);
    put(b.w2, m, w2);
  }
}

template <class V>
[[gnu::always_inline]] inline void retune_a_lanes(ModeBank& b, int lanes, double from, double to) {
  for (int k = 0; k < lanes; k += 4) retune_a_step<V>(b, k, from, to);
}

template <class V>
[[gnu::always_inline]] inline double run_a_lanes(ModeBank& b, int lanes, double w, double q,
                                                 double modA) {
  Sums<V> acc;
  for (int k = 0; k < lanes; k += 4) drive_a_step<V, true>(acc, b, k, w, q, modA);
  return acc.total();
}

template <class V>
[[gnu::always_inline]] inline void advance_a_lanes(ModeBank& b, int lanes, double w, double q,
                                                   double modA) {
  Sums<V> unused;
  for (int k = 0; k < lanes; k += 4) drive_a_step<V, false>(unused, b, k, w, q, modA);
}

template <class V>
[[gnu::always_inline]] inline void run_b_lanes(ModeBank& b, int lanes, double d) {
  for (int k = 0; k < lanes; k += 4) run_b_step<V>(b, k, d);
}

template <class V>
[[gnu::always_inline]] inline double coupling_a_lanes(const ModeBank& b, int lanes, double modA) {
  Sums<V> acc;
  for (int k = 0; k < lanes; k += 4) coupling_a_step<V>(acc, b, k, modA);
  return acc.total();
}

template <class V>
[[gnu::always_inline]] inline double return_b_lanes(const ModeBank& b, int lanes) {
  Sums<V> acc;
  for (int k = 0; k < lanes; k += 4) return_b_step<V>(acc, b, k);
  return acc.total();
}

// The two sums' chains of additions interleave, so neither waits on its own latency alone; the
// longer bank's modes finish after the shared ones.
template <class V>
[[gnu::always_inline]] inline CoupledSums coupled_sums_lanes(const ModeBank& a, int lanesA,
                                                            const ModeBank& b, int lanesB,
                                                            double modA) {
  Sums<V> ca, tb;
  const int shared = lanesA < lanesB ? lanesA : lanesB;
  int k = 0;
  for (; k < shared; k += 4) {
    coupling_a_step<V>(ca, a, k, modA);
    return_b_step<V>(tb, b, k);
  }
  for (int m = k; m < lanesA; m += 4) coupling_a_step<V>(ca, a, m, modA);
  for (int m = k; m < lanesB; m += 4) return_b_step<V>(tb, b, m);
  return {ca.total(), tb.total()};
}

template <class V>
[[gnu::always_inline]] inline void coupled_step_lanes(ModeBank& a, int lanesA, double w, double q,
                                                      double modA, ModeBank& b, int lanesB,
                                                      double d) {
  Sums<V> unused;
  const int shared = lanesA < lanesB ? lanesA : lanesB;
  int k = 0;
  for (; k < shared; k += 4) {
    drive_a_step<V, false>(unused, a, k, w, q, modA);
    run_b_step<V>(b, k, d);
  }
  for (int m = k; m < lanesA; m += 4) drive_a_step<V, false>(unused, a, m, w, q, modA);
  for (int m = k; m < lanesB; m += 4) run_b_step<V>(b, m, d);
}

// One loop compiled for the baseline and, through the target attribute, for AVX2 without FMA.
template <auto kLoop>
struct Builds;
template <class R, class... A, R (*kLoop)(A...)>
struct Builds<kLoop> {
  static R portable(A... args) { return kLoop(args...); }
  [[gnu::target("avx2")]] static R avx2(A... args) { return kLoop(args...); }
};

struct Loops {
  double (*runA)(ModeBank&, int, double, double, double);
  void (*advanceA)(ModeBank&, int, double, double, double);
  void (*runB)(ModeBank&, int, double);
  double (*couplingA)(const ModeBank&, int, double);
  double (*returnB)(const ModeBank&, int);
  CoupledSums (*coupledSums)(const ModeBank&, int, const ModeBank&, int, double);
  void (*coupledStep)(ModeBank&, int, double, double, double, ModeBank&, int, double);
  void (*retuneA)(ModeBank&, int, double, double);
};

// The baseline runs two SSE2 pairs per step of four modes, AVX2 one register.
constexpr Loops kPortable = {
    Builds<run_a_lanes<Pair>>::portable, Builds<advance_a_lanes<Pair>>::portable,
    Builds<run_b_lanes<Pair>>::portable, Builds<coupling_a_lanes<Pair>>::portable,
    Builds<return_b_lanes<Pair>>::portable, Builds<coupled_sums_lanes<Pair>>::portable,
    Builds<coupled_step_lanes<Pair>>::portable, Builds<retune_a_lanes<Pair>>::portable};
constexpr Loops kAvx2 = {Builds<run_a_lanes<Quad>>::avx2, Builds<advance_a_lanes<Quad>>::avx2,
                         Builds<run_b_lanes<Quad>>::avx2, Builds<coupling_a_lanes<Quad>>::avx2,
                         Builds<return_b_lanes<Quad>>::avx2, Builds<coupled_sums_lanes<Quad>>::avx2,
                         Builds<coupled_step_lanes<Quad>>::avx2,
                         Builds<retune_a_lanes<Quad>>::avx2};

// The baseline until start-up has asked the CPU, so no call ever finds the table unset.
constinit const Loops* active = &kPortable;

[[gnu::constructor]] void choose_loops() { mode_bank_use_portable(false); }

}  // namespace

double run_a(ModeBank& b, int lanes, double w, double q, double modA) {
  return active->runA(b, lanes, w, q, modA);
}

void advance_a(ModeBank& b, int lanes, double w, double q, double modA) {
  active->advanceA(b, lanes, w, q, modA);
}

void run_b(ModeBank& b, int lanes, double d) { active->runB(b, lanes, d); }

double running_a1(const ModeBank& b, int k, double modA) {
  return clamp_symmetric(b.a1[k] + b.a1s[k] * modA, b.l1[k]);
}

void retune_a(ModeBank& b, int lanes, double fromModA, double toModA) {
  active->retuneA(b, lanes, fromModA, toModA);
}

double coupling_a(const ModeBank& b, int lanes, double modA) {
  return active->couplingA(b, lanes, modA);
}

double return_b(const ModeBank& b, int lanes) { return active->returnB(b, lanes); }

CoupledSums coupled_sums(const ModeBank& a, int lanesA, const ModeBank& b, int lanesB,
                         double modA) {
  return active->coupledSums(a, lanesA, b, lanesB, modA);
}

void coupled_step(ModeBank& a, int lanesA, double w, double q, double modA, ModeBank& b,
                  int lanesB, double d) {
  active->coupledStep(a, lanesA, w, q, modA, b, lanesB, d);
}

bool mode_bank_runs_avx2() { return active == &kAvx2; }

void mode_bank_use_portable(bool portable) {
  active = portable || !cpu_has_avx2() ? &kPortable : &kAvx2;
}

}  // namespace dual
