// The folded bidirectional delay line of the waveguide networks: one ring of cells that never
// move, whose holders each step their own taps one cell back per sample, and the first-order
// radiation low-pass of an open pipe end.
#pragma once

// Speed of sound in air, m/s.
constexpr float kSpeedOfSound = 343.54f;

struct t_cell_float {
  float value;
  t_cell_float* next;
  t_cell_float* previous;
};

// Cell 0 is the left write tap, cell M-1 the left read tap, cell M/2 the right write tap and
// cell M/2-1 the right read tap: a value written at one end meets the other end's read tap
// M/2-1 samples later.
struct t_chained_list_float {
  int count;
  t_cell_float* cells;
  t_cell_float* left_write;
  t_cell_float* left_read;
  t_cell_float* right_write;
  t_cell_float* right_read;
};

// Null when count is below 2 or memory is short.
t_chained_list_float* create_chained_list_float(int count);
void free_chained_list_float(t_chained_list_float* line);
// Every cell to 0, the cells and taps left where they are.
void clear_chained_list_float(t_chained_list_float* line);

inline void cell_step_back(t_cell_float*& tap) { tap = tap->previous; }

// The bilinear first-order low-pass of a radiating end of radius r: gain -1 at 0 Hz, 0 at the
// Nyquist frequency, corner at c/r.
struct t_radiation_filter {
  float gain;
  float pole;
};

inline t_radiation_filter radiation_filter(float radius, float rate) {
  const float w = (kSpeedOfSound / radius) * (1.0f / rate);
  return {-w / (w + 2.0f), (w - 2.0f) / (w + 2.0f)};
}
