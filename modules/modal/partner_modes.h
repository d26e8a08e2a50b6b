// The mode sets of the partner resonators, in single precision: ratios and shape tables of the
// string, beam, bar, membrane and plate (with an aspect ratio) and four manual ratios, and the
// interpolation of per-mode weights at positions on the object.
#pragma once

#include <array>

// Mode counts by quality; the partner's largest set has 70 modes.
constexpr int kPartnerMostModes = 70;
// A membrane or plate with aspect c considers (floor(sqrt(c n)) + 1) (floor(sqrt(n / c)) + 1)
// candidates, at most n + sqrt(20 n) + sqrt(n) + 1 for c up to 20: 118 at 70 modes.
constexpr int kPartnerCandidates = 128;
constexpr int kPartnerShapeValues = 13122;

struct PartnerModes {
  int count = 0;
  int grid = 0;
  bool two_d = false;
  bool valid = false;
  std::array<float, kPartnerCandidates> ratios{};
  std::array<float, kPartnerShapeValues> shapes{};
};

void partner_string_modes(PartnerModes& set, int n);
void partner_beam_modes(PartnerModes& set, int n);
void partner_bar_modes(PartnerModes& set, int n);
void partner_membrane_modes(PartnerModes& set, int n, float aspect);
void partner_plate_modes(PartnerModes& set, int n, float aspect);
void partner_manual_modes(PartnerModes& set, float f1, float f2, float f3, float f4);
// The weight of mode k at (x, y) (y read by 2-D sets only): half the interpolated shape.
float partner_weight(const PartnerModes& set, int k, float x, float y);
