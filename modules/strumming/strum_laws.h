// The arithmetic of a strum: which strings a strum command plucks, in which order, how far
// apart and how hard; the strum speed with its keyswitch overrides; the pluck velocity law and
// the natural (bell-shaped) strum. Pure functions of the strummer's settings and state.
#pragma once

#include <array>
#include <cstdint>

#include "modules/strumming/string_channels.h"

struct StrumSettings {
  float samplingRate = 44100.0f;
  float veloMod = 0.0f;          // strum_velo_mod
  bool natural = false;          // strum_type "Natural"
  int strumFrom = 0, strumTo = 3;        // choice indexes: lo = 3 - to, hi = 5 - from
  int altStrumFrom = 0, altStrumTo = 3;
  float rangeVeloMod = 0.0f;     // strum_range_velo_mod
  bool classicRules = true;      // the first strummer's; the later variants lack them
  bool palmChug = false;         // the variants that chug on command 18
  // The second strummer: strums from the bass string, no range settings, no bass switch.
  bool second = false;
  float centreDown = 4.0f, centreUp = 1.0f;
  float widthDown = 1.0f, widthUp = 1.0f;
  float widthDownMod = 0.0f, widthUpMod = 0.0f;
};

// The modulation amounts of the four targets (pluck velocity, speed, natural width, centre).
struct StrumModulation {
  float velocity = 0.0f, speed = 0.0f, width = 0.0f, centre = 0.0f;
};

struct StrumState {
  std::array<bool, strings::kStringCount> held{};
  std::array<bool, strings::kStringCount> muted{};
  const uint8_t* keyswitch = nullptr;  // 23 velocities, 0 = off; null: none held
  bool bassSeparate = false;
  int bassString = 5;
  bool altRange = false;
  StrumModulation modulation;
};

struct Pluck {
  uint32_t time;
  int string;
  int velocity;
};

struct Strum {
  std::array<Pluck, strings::kStringCount> plucks{};
  int count = 0;
  bool bassBack = false;  // the alternate bass switches back to the bass string
  void add(uint32_t time, int string, int velocity) { plucks[count++] = {time, string, velocity}; }
};

struct StrumRange {
  int lo = 0, hi = 5;
};

// One modulation controller: its target and source settings as the parameters hold them.
struct ModulationController {
  float target = 0.0f;
  float type = 0.0f;
};
// Source values by type 1..7 (pitch bend, pressure, wheel, breath, foot, volume, expression).
using ModulationSources = std::array<float, 8>;
// The integer part of a setting that a message may set to any float (far values held in range).
int setting_integer(float value);
float modulation_amount(int target, const ModulationController (&controllers)[2],
                        const ModulationSources& sources, bool keyboardMode);

int pluck_velocity(int v, float modulation);
// The strum speed after the keyswitches 5-9, and the seconds between two strings.
float keyswitched_speed(float speed, const uint8_t* keyswitch);
double string_step(float speed);
double step_time(double stringStep, float speedModulation);

StrumRange strum_range(const StrumSettings& settings, const StrumState& state, int v);
std::array<uint8_t, strings::kStringCount> natural_weights(const StrumSettings& settings,
                                                           const StrumState& state, bool down,
                                                           int v);
// Command c (16..21, even down) of velocity v at frame t, strings `step` seconds apart.
Strum strum(const StrumSettings& settings, const StrumState& state, int c, int v, uint32_t t,
            double step);
