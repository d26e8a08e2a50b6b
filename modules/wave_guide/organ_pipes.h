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

// A pipe whose row sounds off its note: the length that sounds it, taken whole (a row's length
// is cut to whole cells at the rate the organ was voiced at), and where the row's jet could not
// speak on a pipe of its note, the flue-labium distance it speaks with (0: the row's).
struct OrganPipeMend {
  int pipe;
  float length, distance;
};

extern const OrganPipeMend kOrganPipeMends[];
extern const int kOrganPipeMendCount;
