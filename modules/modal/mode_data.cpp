// Mode data of the five geometries: shapes and frequencies per body, then one completion that
// makes mass, damping and stiffness matrices diagonal on the modes; the matrix helpers below it.
#include "modules/modal/mode_data.h"

#include <cmath>
#include <utility>

#include "dsp/constants.h"

// Turns the physical constants of a string, beam, bar, membrane or plate into a complete modal
// record held in dense row-by-row matrices. Each builder starts from an empty record, writes
// shapes and angular frequencies, and ends in complete(), which inverts the shapes first because
// damping and stiffness are carried back to the sample points through that inverse. A finished
// record can then wait in a per-thread slot, where registering comes before taking or dropping on
// the same thread.
Matrix matrix_alloc(int n) { return Matrix(static_cast<size_t>(n) * n, 0.0); }

Matrix matrix_multiply(const Matrix& a, const Matrix& b, int n) {
  Matrix r = matrix_alloc(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += a[i * n + k] * b[k * n + j];
      r[i * n + j] = s;
    }
  return r;
}

Matrix matrix_transpose(const Matrix& a, int n) {
  Matrix r = a;
  matrix_transpose_in_place(r, n);
  return r;
}

void matrix_transpose_in_place(Matrix& a, int n) {
  // Visiting only the entries below the diagonal swaps each pair once; a pass over the full square
  // would swap every pair back.
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) std::swap(a[i * n + j], a[j * n + i]);
}

Matrix matrix_multiply_transposed_lower(const Matrix& a, const Matrix& b, int n) {
  Matrix r = matrix_alloc(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += a[i * n + k] * b[j * n + k];
      r[i * n + j] = s;
    }
  return r;
}

// Works column by column, since each pivot and the entries under it subtract products of columns
// already finished. The matrix must be positive definite with n at least 1, so that s stays above
// 0 under the root. Example: 4, 2, 5 as lower triangle gives root 2, then 2 / 2 = 1 below it, then
// the pivot sqrt(5 - 1) = 2.
Matrix cholesky_factor(const Matrix& a, int n) {
  Matrix l = matrix_alloc(n);
  const double root = std::sqrt(a[0]);
  l[0] = root;
  for (int i = 1; i < n; ++i) l[i * n] = (1 / root) * a[i * n];
  for (int i = 1; i < n; ++i) {
    double s = a[i * n + i];
    for (int j = 0; j < i; ++j) s -= l[i * n + j] * l[i * n + j];
    const double pivot = std::sqrt(s);
    l[i * n + i] = pivot;
    for (int k = i + 1; k < n; ++k) {
      double t = a[k * n + i];
      for (int j = 0; j < i; ++j) t -= l[k * n + j] * l[i * n + j];
      l[k * n + i] = t * (1 / pivot);
    }
  }
  return l;
}

// Inverts the Cholesky factor L by forward substitution into v, then forms v^T v, which is the
// inverse of L L^T. Sums start at k = i because v is 0 above its diagonal. For the lower triangle
// 4, 2, 5, v holds 0.5, -0.25, 0.5 and the result is 0.3125, -0.125, 0.25.
Matrix matrix_inverse_spd(const Matrix& a, int n) {
  const Matrix l = cholesky_factor(a, n);
  Matrix v = matrix_alloc(n);
  for (int i = 0; i < n; ++i) {
    v[i * n + i] = 1 / l[i * n + i];
    for (int j = i + 1; j < n; ++j) {
      double s = 0;
      for (int k = i; k < j; ++k) s += v[k * n + i] * l[j * n + k];
      v[j * n + i] = -s / l[j * n + j];
    }
  }
  Matrix r = matrix_alloc(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int k = i; k < n; ++k) s += v[k * n + i] * v[k * n + j];
      r[i * n + j] = r[j * n + i] = s;
    }
  return r;
}

// Takes one column of the shapes at a time and forms only x^T (A x), so no intermediate matrix is
// needed and the off-diagonal products are never computed.
std::vector<double> modal_diagonal(const t_mode_data& data, const Matrix& a) {
  const int n = data.dimension;
  const Matrix& x = data.shapes;
  std::vector<double> d(n);
  for (int k = 0; k < n; ++k) {
    double s = 0;
    for (int i = 0; i < n; ++i) {
      double ax = 0;
      for (int j = 0; j < n; ++j) ax += a[i * n + j] * x[j * n + k];
      s += x[i * n + k] * ax;
    }
    d[k] = s;
  }
  return d;
}

namespace {

// A diagonal matrix from its diagonal.
Matrix diagonal(const std::vector<double>& d, int n) {
  Matrix m = matrix_alloc(n);
  for (int i = 0; i < n; ++i) m[i * n + i] = d[i];
  return m;
}

// (X^-1)^T A X^-1: a matrix given on the modes, expressed at the sample points.
Matrix at_points(const Matrix& inverse, const Matrix& modal, int n) {
  return matrix_multiply(matrix_transpose(inverse, n), matrix_multiply(modal, inverse, n), n);
}

// X^T A X in full.
Matrix on_modes(const Matrix& x, const Matrix& a, int n) {
  return matrix_multiply(matrix_transpose(x, n), matrix_multiply(a, x, n), n);
}

// The common completion once shapes and frequencies are known; a null mass vector stands for the
// string's point mass matrix diag(point_mass).
void complete(t_mode_data& data, const std::vector<double>* modal_mass, double point_mass,
              float decay, bool single_squares) {
  const int n = data.dimension;
  // X^-1 is reached through the symmetric G = X X^T: the transpose of G^-1 X is X^T G^-1, which
  // equals X^-1. The shapes must therefore be independent, or G has no inverse. The lower half of
  // G is enough for the Cholesky step. With a single shape value 0.5, G is 0.25 and the inverse 4
  // * 0.5 = 2.
  const Matrix g = matrix_multiply_transposed_lower(data.shapes, data.shapes, n);
  Matrix y = matrix_multiply(matrix_inverse_spd(g, n), data.shapes, n);
  matrix_transpose_in_place(y, n);
  data.inverse_shapes = std::move(y);
  const Matrix& inverse = data.inverse_shapes;
  data.mass = modal_mass ? at_points(inverse, diagonal(*modal_mass, n), n)
                         : diagonal(std::vector<double>(n, point_mass), n);
  Matrix modal = on_modes(data.shapes, data.mass, n);
  // A mode with mass m and damping c dies away at the rate c / (2 m), so c = 2 * decay * m gives
  // all modes the same decay. Decay 3 on a modal mass of 0.5 makes c = 3.
  const float twice = decay + decay;
  std::vector<double> c(n);
  for (int i = 0; i < n; ++i) c[i] = twice * modal[i * n + i];
  data.damping = at_points(inverse, diagonal(c, n), n);
  // From here the diagonal turns from modal mass into modal stiffness, m * w^2, so the damping
  // above has to be taken from it first. Off-diagonal entries stay as the product left them.
  for (int i = 0; i < n; ++i) {
    const double w = data.angular_frequencies[i];
    const double square = single_squares ? static_cast<float>(w * w) : w * w;
    modal[i * n + i] *= square;
  }
  data.stiffness = at_points(inverse, modal, n);
}

// The null for n below 1 is passed on by the builders, so the code after their check can count on
// at least one point. The other matrices stay empty until complete() fills them.
std::unique_ptr<t_mode_data> empty_data(int n) {
  if (n < 1) return nullptr;
  auto data = std::make_unique<t_mode_data>();
  data->dimension = n;
  data->shapes = matrix_alloc(n);
  data->angular_frequencies.assign(n, 0.0);
  return data;
}

constexpr float kBeamWaves[3] = {4.73f, 7.853f, 10.996f};
// Frequency goes with the square of these values, so the second mode lies at (9.413 / 4.73)^2,
// about 3.96 times the first, where the beam's values give about 2.76.
constexpr float kBarWaves[5] = {4.73f, 9.413f, 15.45f, 20.71f, 24.58f};

// The free-free beam's shapes; the bar shares them.
void beam_shapes(t_mode_data& data, float length) {
  const int n = data.dimension;
  // A single point has no spacing: the division by n - 1 below would be by zero.
  if (n == 1) {
    data.shapes[0] = 1;
    return;
  }
  const float spacing = length / static_cast<float>(n - 1);
  // The middle point of an odd count belongs to the computed half: n = 5 computes 3 points and
  // mirrors 2, n = 4 computes 2 and mirrors 2.
  const int half = n % 2 ? (n - 1) / 2 + 1 : n / 2;
  for (int i = 0; i < n; ++i) {
    const double beta = i < 3 ? static_cast<double>(kBeamWaves[i] * (1 / length))
                              : static_cast<float>(i + 1.5f) * (kPi / length);
    const double bl = beta * length;
    const double sigma = (std::cosh(bl) - std::cos(bl)) / (std::sinh(bl) - std::sin(bl));
    for (int p = 0; p < half; ++p) {
      const double z = beta * static_cast<float>(p * spacing);
      // This is cosh z + cos z - sigma (sinh z + sin z), halved, with the growing exponentials
      // gathered under 1 - sigma. Sigma nears 1 for high modes, so subtracting two huge terms is
      // avoided. At z = 0 the sum is 2 and the free end gets the value 1.
      const double e = std::exp(z), ei = 0.5 * std::exp(-z);
      data.shapes[p * n + i] =
          ((1 - sigma) * 0.5 * e + ei + std::cos(z) + (ei - std::sin(z)) * sigma) * 0.5;
    }
    // Even modes are symmetric about the middle and odd ones change sign, so the far half, where
    // exp(z) is largest, is copied. With n = 5 and i = 1, point 3 gets minus point 1.
    const double sign = std::pow(-1.0, i);
    for (int p = half; p < n; ++p) data.shapes[p * n + i] = sign * data.shapes[(n - 1 - p) * n + i];
  }
}

std::unique_ptr<t_mode_data> free_bar(int n, float length, float stiffness, float mass,
                                      float decay, bool tuned) {
  auto data = empty_data(n);
  if (!data) return nullptr;
  beam_shapes(*data, length);
  const double speed = std::sqrt(static_cast<double>(stiffness / mass));
  for (int i = 0; i < n; ++i) {
    double beta;
    // Tuning alters the frequencies alone; beam_shapes() has already run with the beam's own
    // values. Past the given values the spacing is regular: tuned mode i = 5 uses 6.5 * 1.4142 *
    // pi, about 28.88, over the length.
    if (!tuned && i < 3) {
      beta = kBeamWaves[i] * (1 / length);
    } else if (tuned && i < 5) {
      beta = kBarWaves[i] * (1 / length);
    } else if (tuned) {
      beta = static_cast<float>((i + 1.5f) * 1.4142f) * (kPi / length);
    } else {
      beta = static_cast<float>(i + 1.5f) * (kPi / length);
    }
    data->angular_frequencies[i] = beta * beta * speed;
  }
  const std::vector<double> masses(n, mass);
  complete(*data, &masses, 0, decay, false);
  return data;
}

// Membrane and plate: the k x k grid of half-wave pairs, sorted by frequency.
std::unique_ptr<t_mode_data> surface(int requested, float side_x, float side_y, double scale,
                                     bool plate, float mass, float decay) {
  // The record holds k * k modes, which may differ from the number requested.
  const int k = surface_grid_side(requested);
  auto data = empty_data(k * k);
  if (!data) return nullptr;
  const int n = k * k;
  const double px = (1.0 / side_x) * kPi, py = (1.0 / side_y) * kPi;
  for (int u = 1; u <= k; ++u)
    for (int v = 1; v <= k; ++v) {
      const int q = (u - 1) * k + (v - 1);
      const double waves = (py * v) * (py * v) + (px * u) * (px * u);
      data->angular_frequencies[q] = plate ? waves * scale : std::sqrt(scale * waves);
      // Points sit at s / (k + 1), strictly inside the edges. On an edge every sine is 0, and such
      // a row would leave the shape matrix without an inverse.
      for (int s = 1; s <= k; ++s)
        for (int t = 1; t <= k; ++t)
          data->shapes[((s - 1) * k + (t - 1)) * n + q] =
              std::sin(u * kPi * s / (k + 1)) * std::sin(v * kPi * t / (k + 1));
    }
  std::vector<double>& w = data->angular_frequencies;
  // Selection sort that moves a shape column together with its frequency. It must finish before
  // complete(), which pairs column i with frequency i.
  for (int q = 0; q < n; ++q) {
    int lowest = q;
    for (int r = q + 1; r < n; ++r)
      if (w[r] < w[lowest]) lowest = r;
    if (lowest == q) continue;
    std::swap(w[q], w[lowest]);
    for (int p = 0; p < n; ++p) std::swap(data->shapes[p * n + q], data->shapes[p * n + lowest]);
  }
  const std::vector<double> masses(n, mass);
  complete(*data, &masses, 0, decay, false);
  return data;
}

}  // namespace

// Rounds the square root to the nearest integer: 12 gives 3, hence 9 modes, while 13 gives 4,
// hence 16.
int surface_grid_side(int n) {
  return static_cast<int>(std::sqrt(static_cast<double>(static_cast<float>(n))) + 0.5);
}

std::unique_ptr<t_mode_data> build_string_modes(int n, float length, float tension,
                                                float mass_per_length, float decay,
                                                float inharmonicity) {
  auto data = empty_data(n);
  if (!data) return nullptr;
  const float speed = static_cast<float>(std::sqrt(static_cast<double>(tension / mass_per_length)));
  const float b2 = inharmonicity * inharmonicity;
  for (int i = 0; i < n; ++i) {
    // The fundamental, i = 0, is never stretched. With inharmonicity 0.1 the third mode, i = 2, is
    // raised by the factor 1 + 4 * 0.01 = 1.04.
    const float stretch = static_cast<float>(i * i) * b2 + 1.0f;
    data->angular_frequencies[i] = (i + 1) * (kPi / length) * speed * stretch;
    for (int p = 0; p < n; ++p)
      data->shapes[p * n + i] = static_cast<float>(std::sin((p + 1) * (i + 1) * kPi / (n + 1)));
  }
  complete(*data, nullptr, mass_per_length, decay, true);
  return data;
}

std::unique_ptr<t_mode_data> build_beam_modes(int n, float length, float stiffness,
                                              float mass_per_length, float decay) {
  return free_bar(n, length, stiffness, mass_per_length, decay, false);
}

std::unique_ptr<t_mode_data> build_bar_modes(int n, float length, float stiffness,
                                             float mass_per_length, float decay) {
  return free_bar(n, length, stiffness, mass_per_length, decay, true);
}

std::unique_ptr<t_mode_data> build_membrane_modes(int n, float side_x, float side_y,
                                                  float tension, float mass_per_area,
                                                  float decay) {
  return surface(n, side_x, side_y, tension / mass_per_area, false, mass_per_area, decay);
}

std::unique_ptr<t_mode_data> build_plate_modes(int n, float side_x, float side_y,
                                               float stiffness, float mass_per_area,
                                               float decay) {
  // The root is taken here because plate frequencies are waves * scale; the membrane passes its
  // plain ratio and surface() takes the root of the product.
  return surface(n, side_x, side_y, std::sqrt(static_cast<double>(stiffness / mass_per_area)), true, mass_per_area,
                 decay);
}

namespace {

// One slot per thread: a front-end registers and creates its core in one call on its thread.
struct PendingModeData {
  uint64_t token = 0;
  std::unique_ptr<t_mode_data> data;
};
thread_local PendingModeData pending;
thread_local uint64_t issued = 0;

}  // namespace

uint64_t mode_data_register_pending(std::unique_ptr<t_mode_data> data) {
  // Odd multiples of a large odd constant: never 0, never a small number a text might guess.
  ++issued;
  // The multiplication binds before the | 1, which keeps the token from being 0 even if the
  // product wraps.
  pending.token = issued * 0x9E3779B97F4A7C15ull | 1;
  // Replacing the pointer frees a record that was registered earlier on this thread and not taken.
  pending.data = std::move(data);
  return pending.token;
}

std::unique_ptr<t_mode_data> mode_data_take_pending(uint64_t token) {
  // The data test matters for token 0: an emptied slot also holds 0, so comparing tokens alone
  // would accept it.
  if (!pending.data || token != pending.token) return nullptr;
  pending.token = 0;
  return std::move(pending.data);
}

void mode_data_drop_pending() {
  pending.token = 0;
  pending.data.reset();
}
