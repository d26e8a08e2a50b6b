// The mode data of a vibrating body (mass, damping and stiffness matrices at sample points, and
// the mode shapes there), the dense-matrix helpers, and the builders of the five geometries.
// Runs once per module creation, never on the audio thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// n x n doubles, row by row: element [i][j] at i * n + j.
using Matrix = std::vector<double>;

struct t_mode_data {
  int dimension = 0;  // sample points, which is also the number of modes
  Matrix mass, damping, stiffness;
  Matrix shapes;          // shapes[p * n + i]: mode i at sample point p
  Matrix inverse_shapes;  // kept from the build
  std::vector<double> angular_frequencies;
};

Matrix matrix_alloc(int n);
Matrix matrix_multiply(const Matrix& a, const Matrix& b, int n);
Matrix matrix_transpose(const Matrix& a, int n);
void matrix_transpose_in_place(Matrix& a, int n);
// [i][j] = sum over k of a[i][k] b[j][k] for j <= i; the upper triangle stays 0.
Matrix matrix_multiply_transposed_lower(const Matrix& a, const Matrix& b, int n);
// Lower-triangular L with a = L L^T, from a's lower triangle.
Matrix cholesky_factor(const Matrix& a, int n);
// Inverse of a symmetric positive-definite matrix, from its lower triangle.
Matrix matrix_inverse_spd(const Matrix& a, int n);

// Builders: each returns the record, or null for a mode count below 1.
std::unique_ptr<t_mode_data> build_string_modes(int n, float length, float tension,
                                                float mass_per_length, float decay,
                                                float inharmonicity);
std::unique_ptr<t_mode_data> build_beam_modes(int n, float length, float stiffness,
                                              float mass_per_length, float decay);
std::unique_ptr<t_mode_data> build_bar_modes(int n, float length, float stiffness,
                                             float mass_per_length, float decay);
std::unique_ptr<t_mode_data> build_membrane_modes(int n, float side_x, float side_y,
                                                  float tension, float mass_per_area,
                                                  float decay);
std::unique_ptr<t_mode_data> build_plate_modes(int n, float side_x, float side_y,
                                               float stiffness, float mass_per_area, float decay);
// The grid side of the two-dimensional builders for a requested mode count.
int surface_grid_side(int n);

// The diagonal of X^T A X for a matrix of the record (the modal mass, damping or stiffness),
// summed in the order of the full products.
std::vector<double> modal_diagonal(const t_mode_data& data, const Matrix& a);

// Mode data travels from a geometry front-end to the modal core it creates through a token
// registered for that one pending creation; a creation text that names anything else finds no
// data, so no text can make a core read memory of its choosing.
uint64_t mode_data_register_pending(std::unique_ptr<t_mode_data> data);
// The data registered under the token, taken out of the slot; null for any other token.
std::unique_ptr<t_mode_data> mode_data_take_pending(uint64_t token);
// Drops data whose creation failed before the core took it.
void mode_data_drop_pending();
