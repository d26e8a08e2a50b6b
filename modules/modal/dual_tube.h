// The tube object of the dual resonator: two delay lines closed into a loop, an order-4 Lagrange
// fractional delay on line 1 and a one-pole low-pass with a reflection factor into line 2.
#pragma once

#include <array>

// Every drive into a tube or a mode of the dual resonator is scaled by this.
constexpr double kDualDriveGain = double(0.999999f);

class DualTube {
public:
  static constexpr int kLineLength = 2048;

  // Retunes without touching the line contents, the write positions or the low-pass state.
  void recompute(double rate, double frequency, double tone, double decaySeconds, bool open);
  // The loop's return: line 2 at its read position, before this sample's step.
  double output() const { return line2_[read2_]; }
  void step(double drive);
  void clear();

  double reflection() const { return reflection_; }

private:
  std::array<double, kLineLength> line1_{};
  std::array<double, kLineLength> line2_{};
  int write1_ = 0, write2_ = 0, read1_ = 0, read2_ = 0;
  std::array<double, 5> history_{};
  std::array<double, 6> taps_{};
  double reflection_ = 0;
  double pole_ = 0, k1_ = 0, k2_ = 0, lowpass_ = 0;
};
