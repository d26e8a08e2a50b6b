// The organ's 61 pipes, notes 36 to 96: geometry and voicing of each.
#pragma once

constexpr int kOrganLowestPipe = 36;
constexpr int kOrganHighestPipe = 96;
constexpr int kOrganPipeCount = kOrganHighestPipe - kOrganLowestPipe + 1;

struct OrganPipe {
  float length, radius;
  float pressure_gain, output_gain;
  float jet_width, distance, delta_d;
};

extern const OrganPipe kOrganPipes[kOrganPipeCount];
