// Bessel functions from the standard library's cylindrical Bessel function, rounded to single
// precision, and the process-wide zero table found by a stepping, bisecting and Newton search.
#include "modules/modal/bessel.h"

#include <array>
#include <atomic>
#include <cmath>

#include "dsp/constants.h"

namespace {

constexpr int kTableOrders = 20;
constexpr int kTableZeros = 20;
constexpr int kMaxNewtonSteps = 50;

using ZeroTable = std::array<std::array<float, kTableZeros>, kTableOrders>;

std::atomic<bool> table_built{false};

// The standard function takes x >= 0 only: J of odd order is odd in x, of even order even.
float bessel_signed(int order, float x) {
  const float value = static_cast<float>(std::cyl_bessel_j(static_cast<double>(order),
                                                           std::fabs(static_cast<double>(x))));
  return (x < 0.0f && (order & 1)) ? -value : value;
}

// "Product <= 0" by signs, so two tiny values of high orders cannot underflow into a false root.
bool opposite_or_zero(float a, float b) {
  return a == 0.0f || b == 0.0f || ((a < 0.0f) != (b < 0.0f));
}

float bracket_start(int order, float from) {
  float lo = from;
  while (!opposite_or_zero(bessel_j(order, lo), bessel_j(order, lo + 1.0f))) lo += 1.0f;
  return lo;
}

float refine_root(int order, float lo) {
  float hi = lo + 1.0f;
  while (hi - lo > 0.1f) {
    const float mid = 0.5f * (hi + lo);
    if (opposite_or_zero(bessel_j(order, mid), bessel_j(order, lo))) hi = mid;
    else lo = mid;
  }
  float x = hi;
  if (std::fabs(hi - lo) <= 1e-4f) return x;
  for (int step = 0; step < kMaxNewtonSteps; ++step) {
    const float next = x - bessel_j(order, x) / bessel_j_derivative(order, x);
    const bool settled = std::fabs(next - x) <= 1e-4f;
    x = next;
    if (settled) break;
  }
  return x;
}

ZeroTable build_bessel_zero_table() {
  ZeroTable table{};
  for (int order = 0; order < kTableOrders; ++order) {
    float from = 1.0f;
    for (int s = 0; s < kTableZeros; ++s) {
      const float root = refine_root(order, bracket_start(order, from));
      table[order][s] = root;
      from = root + 0.1f;
    }
  }
  table_built.store(true, std::memory_order_release);
  return table;
}

// Built once, by whichever thread first needs it; the language guards the initialisation.
const ZeroTable& bessel_zero_table() {
  static const ZeroTable table = build_bessel_zero_table();
  return table;
}

}  // namespace

float bessel_j0(float x) { return bessel_signed(0, x); }

float bessel_j1(float x) { return bessel_signed(1, x); }

float bessel_j(int order, float x) {
  if (order == 0) return bessel_j0(x);
  if (order == 1) return bessel_j1(x);
  if (x == 0.0f) return 0.0f;
  return bessel_signed(order, x);
}

float bessel_j_derivative(int order, float x) {
  if (order == 0) return -bessel_j1(x);
  return 0.5f * (bessel_j(order - 1, x) - bessel_j(order + 1, x));
}

void bessel_zero_table_prepare() { bessel_zero_table(); }

bool bessel_zero_table_ready() { return table_built.load(std::memory_order_acquire); }

float bessel_zero(int order, int s) {
  if (s > kTableZeros || order >= kTableOrders || order < 0 || s < 1)
    return static_cast<float>((s + 0.5 * order - 0.25) * kPiFivePlaces);
  return bessel_zero_table()[order][s - 1];
}
