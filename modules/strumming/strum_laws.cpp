/*
 * Works out the plucks of one strum as a list of frame times, string indexes and velocities.
 * strum() derives the spacing between strings, then takes one of three ways: a palm chug, a
 * natural stroke weighted by natural_weights(), or a mechanical stroke over strum_range(). A down
 * stroke goes from the high string index to the low one. The remaining functions turn settings,
 * keyswitches and controller values into speeds, step times and modulation amounts. No state is
 * kept between calls.
 */
#include "modules/strumming/strum_laws.h"

#include <algorithm>
#include <cmath>

#include "dsp/fast_exp2.h"

namespace {

using strings::kStringCount;

constexpr int kPalmChugCommand = 18;
constexpr int kSoftUpCommand = 21;
constexpr float kSoftUpVelocity = 0.75f;
constexpr float kSoftUpSpacing = 0.85f;
constexpr float kUnmutedNarrowing = 0.67f;
// The second strummer's three-string chug softens its last string for middle velocities.
constexpr int kChugSoftTop = 103;
constexpr double kChugSoftening = 0.025;

float exp2f_fast(float x) { return fast_exp2_single_ln2(x); }

bool key(const StrumState& s, int k) { return s.keyswitch && s.keyswitch[k] != 0; }

int held_count(const StrumState& s) {
  return static_cast<int>(std::count(s.held.begin(), s.held.end(), true));
}

int lowest_held(const StrumState& s) {
  for (int i = 0; i < kStringCount; ++i)
    if (s.held[i]) return i;
  return -1;
}

int highest_held(const StrumState& s) {
  for (int i = kStringCount - 1; i >= 0; --i)
    if (s.held[i]) return i;
  return -1;
}

bool held_exactly(const StrumState& s, int from) {
  for (int i = 0; i < kStringCount; ++i)
    if (s.held[i] != (i >= from && i < from + 3)) return false;
  return true;
}

// The to and from choices after the range keyswitches 10-12.
void range_choices(const StrumSettings& settings, const StrumState& s, int& to, int& from) {
  // In string indexes, any of the three keys gives 0 to 5 without the alternate range. With it,
  // key 10 gives 3 to 5, key 11 gives 1 to 4 and key 12 gives 0 to 2.
  if (!s.altRange) {
    const bool range = key(s, 10) || key(s, 11) || key(s, 12);
    to = range ? 3 : settings.strumTo;
    from = range ? 0 : (settings.strumFrom == 3 && settings.strumTo == 0 ? 2 : settings.strumFrom);
  } else if (key(s, 10)) {
    to = from = 0;
  } else if (key(s, 11)) {
    to = 2, from = 1;
  } else if (key(s, 12)) {
    to = from = 3;
  } else {
    to = settings.altStrumTo;
    from = settings.altStrumFrom == 3 && settings.altStrumTo == 0 ? 2 : settings.altStrumFrom;
  }
}

float range_velocity(const StrumSettings& settings, const StrumState& s, int v) {
  float x = v <= 64 ? v / 128.0f : (v - 64) / 126.0f + 0.5f;
  if (key(s, 13)) return 1.0f;
  if (key(s, 14)) return x;
  // A setting of 0.5 leaves x alone, lower ones raise it and higher ones bend it down: 0.25 turns
  // x = 0.25 into 0.5, while 1 gives x squared. At 0 the comparison holds for every velocity, so
  // the division by zero is not reached.
  const float c = settings.rangeVeloMod;
  if (c <= 0.5f) return x >= 2.0f * c ? 1.0f : x / (2.0f * c);
  return x * (1.0f + 2.0f * (x - 1.0f) * (c - 0.5f));
}

void narrow(StrumRange& r, int hi, int lo) {
  r.hi = std::min(r.hi, hi);
  r.lo = std::max(r.lo, lo);
}

void low_rule(const StrumSettings& settings, StrumRange& r, int n) {
  if (!settings.classicRules && n == kStringCount) narrow(r, 4, 2);
  else narrow(r, 3, 1);
}

void velocity_rule(const StrumSettings& settings, const StrumState& s, StrumRange& r, int v,
                   int n) {
  const float x = range_velocity(settings, s, v);
  // Turns x back into a velocity; the added 0.1 keeps rounding errors from truncating to the
  // number below. x = 0.5 gives 64 and x = 1 gives 63 + 64 = 127.
  const float raw = x <= 0.5f ? x * 128.0f + 0.1f : (x - 0.5f) * 126.0f + 0.1f;
  const uint8_t b = static_cast<uint8_t>(static_cast<int>(raw) + (x <= 0.5f ? 0 : 64));
  // Softer strokes reach fewer strings: up to 15 just strings 2 and 3 if both are held, up to 31
  // the low rule, up to 63 strings 1 to 4, up to 95 all but string 0 under the classic rules or
  // with five or more held. Above that the range stays as it was.
  if (b <= 15 && s.held[2] && s.held[3]) narrow(r, 3, 2);
  else if (b <= 31) low_rule(settings, r, n);
  else if (b <= 63) narrow(r, 4, 1);
  else if (b <= 95 && (settings.classicRules || n > 4)) r.lo = std::max(r.lo, 1);
}

void mechanical(Strum& out, const StrumSettings& settings, const StrumRange& r, bool down, int v,
                uint32_t t, uint32_t d, bool up_rules) {
  int velocity = v;
  for (int k = 0; k <= r.hi - r.lo; ++k) {
    const int s = down ? r.hi - k : r.lo + k;
    // On classic up strokes the first string is accented, the second plain, and the rest fade by 5
    // percent each: 100 gives 114, 100, 95, 90, 85, 80.
    if (up_rules && settings.classicRules)
      velocity = k == 0 ? std::min(127, v * 8 / 7) : k == 1 ? v : velocity * 95 / 100;
    out.add(t + static_cast<uint32_t>(k) * d, s, velocity);
  }
}

StrumRange palm_chug(const StrumState& s, int v) {
  const int i = highest_held(s);
  if (i < 0) return {3, 4};
  if (i == 0) return {0, 0};
  if (i == 1) return {s.held[0] ? 0 : 1, 1};
  if (s.held[i - 1] && !s.held[i - 2]) return {i - 1, i};
  if (!s.held[i - 1] && s.held[i - 2]) return {i - 2, i};
  // The next two strings are both held or both free, so the velocity decides: with 5 the highest,
  // 64 plucks 4 to 5 and 65 plucks 3 to 5.
  return {v <= 64 ? i - 1 : i - 2, i};
}

void natural(Strum& out, const StrumSettings& settings, const StrumState& s, bool down, int v,
             uint32_t t, uint32_t d) {
  const auto w = natural_weights(settings, s, down, v);
  const bool any = held_count(s) > 0;
  const int first = any ? lowest_held(s) : 0;
  int last = any ? highest_held(s) : kStringCount - 1;
  if (s.bassSeparate && any && last != first) --last;
  // Positions outside the six weights (no string held, bass separated) pluck nothing.
  const auto weight = [&w](int position) {
    return position >= 0 && position < kStringCount ? w[position] : 0;
  };
  // In both directions the first string plucked takes the highest position of the weights and each
  // later one the position below. A weight of 0 drops the pluck but keeps its time slot.
  uint32_t at = t;
  if (down) {
    int o = last;
    if (s.bassSeparate || last <= 3) o = 4;
    else if (!s.held[last] && !s.held[last - 1] && any) o = 5, --last;
    for (int i = last; i >= first; --i, at += d)
      if (weight(o - last + i) != 0) out.add(at, i, weight(o - last + i));
  } else {
    const int o = s.bassSeparate ? 4 : std::max(last, 4);
    for (int k = 0; first + k <= last; ++k, at += d)
      if (weight(o - k) != 0) out.add(at, first + k, weight(o - k));
  }
}

}  // namespace

int setting_integer(float value) {
  constexpr float kFar = 1.0e9f;
  if (!(value > -kFar)) return -static_cast<int>(kFar);
  return static_cast<int>(value < kFar ? value : kFar);
}

float modulation_amount(int target, const ModulationController (&controllers)[2],
                        const ModulationSources& sources, bool keyboardMode) {
  if (keyboardMode) return 0.0f;
  float sum = 0.0f;
  for (const ModulationController& c : controllers) {
    const int t = setting_integer(c.target);
    const int type = setting_integer(c.type);
    // Settings come in pairs per target: 1 and 2 map to 1, 3 and 4 to 3, and so on. The odd one
    // adds the source, the even one subtracts it, so 4 with a source of 0.5 takes 0.5 from target
    // 3.
    if (t == 0 || ((t - 1) | 1) != target) continue;
    const float value = type >= 1 && type <= 7 ? sources[type] : 0.0f;
    sum += t % 2 == 0 ? -value : value;
  }
  return sum;
}

int pluck_velocity(int v, float m) {
  // Moves v by the share m of its distance to 127 or to 1: at v = 100, 0.5 gives 113 and -0.5
  // gives 51. Two controllers can add up to more than 1, hence the limits below.
  const int d = m < 0 ? static_cast<int>((v - 1) * m) : m > 0 ? static_cast<int>((127 - v) * m) : 0;
  const int r = v + d;
  return r <= 1 ? 1 : r > 126 ? 127 : r;
}

float keyswitched_speed(float s, const uint8_t* ks) {
  const auto held = [ks](int k) { return ks && ks[k] != 0; };
  if (held(9)) return std::max(s, 0.8f);
  if (held(8)) return std::max(s, 0.65f);
  if (held(7)) return std::max(s, 0.5f);
  if (held(6)) return s < 0.4f ? 0.4f : std::min(s, 0.5f);
  if (held(5)) return 0.2f;
  return s;
}

double string_step(float speed) {
  // The cube gives 0.1 s between strings at speed 0, 0.0125 s at 0.5 and 0 at 1.
  const double r = 1.0 - speed;
  return r * r * r * 0.1;
}

double step_time(double stringStep, float speedModulation) {
  return stringStep / exp2f_fast(speedModulation);
}

// The second strummer's range: all strings down to the bass string.
StrumRange second_range(const StrumState& s, int n) {
  StrumRange r{0, kStringCount - 1};
  if (held_exactly(s, 0) || held_exactly(s, 2) || held_exactly(s, 3))
    r.lo = std::max(r.lo, lowest_held(s));
  if (n > 0) {
    if (s.bassSeparate) r.hi = std::min(r.hi, s.bassString > 3 ? 3 : s.bassString - 1);
    r.hi = std::min(r.hi, s.bassString);
  }
  return r;
}

StrumRange strum_range(const StrumSettings& settings, const StrumState& s, int v) {
  const int n = held_count(s);
  if (n == 1 || n == 2) return {lowest_held(s), highest_held(s)};
  if (settings.second) return second_range(s, n);
  int to = 0, from = 0;
  range_choices(settings, s, to, from);
  StrumRange r{3 - to, 5 - from};
  if (held_exactly(s, 0) || held_exactly(s, 2) || held_exactly(s, 3))
    r.lo = std::max(r.lo, lowest_held(s));
  else if (r.lo <= 2)
    velocity_rule(settings, s, r, v, n);
  if (n > 0 && s.bassSeparate) r.hi = std::min(r.hi, s.bassString > 3 ? 3 : s.bassString - 1);
  return r;
}

std::array<uint8_t, kStringCount> natural_weights(const StrumSettings& settings,
                                                  const StrumState& s, bool down, int v) {
  const float m = s.modulation.centre;
  float c = 0.0f;
  if (down) {
    c = settings.centreDown;
    // Positive modulation pulls the centre towards 2, negative towards 5.5: from 4, 0.5 gives 3
    // and -0.5 gives 4.75. Up strokes mirror this.
    c = m > 0 ? c + (2.0f - c) * m : m < 0 ? c + (c - 5.5f) * m : c;
    c = std::clamp(c, 1.0f, 6.0f);
  } else {
    c = 5.0f - settings.centreUp;
    c = m > 0 ? c + (5.5f - c) * m : m < 0 ? c + (c - 2.0f) * m : c;
  }
  // Positions that still get weight 1 when the bell rounds to 0; with c = 4 these are 2 to 5.
  const std::array<bool, kStringCount> floors{c < 2, c <= 3, true, true, c >= 2, c > 3};
  float w = exp2f_fast(2.0f * s.modulation.width) * (down ? settings.widthDown : settings.widthUp);
  if (v > 64) w += (down ? settings.widthDownMod : settings.widthUpMod) / 63.0f * (v - 64);
  bool open = false;
  for (int i = 0; i < kStringCount; ++i) open = open || (s.held[i] && !s.muted[i]);
  if (!open) w *= kUnmutedNarrowing;
  const int velocity = pluck_velocity(v, s.modulation.velocity);
  std::array<uint8_t, kStringCount> weights{};
  for (int j = 0; j < kStringCount; ++j) {
    const float e = -(j - c) * (j - c) / (2.0f * w * w);
    const auto x = static_cast<uint8_t>(static_cast<int>(exp2f_fast(e) * velocity));
    weights[j] = x != 0 ? x : static_cast<uint8_t>(floors[j]);
  }
  return weights;
}

Strum strum(const StrumSettings& settings, const StrumState& s, int c, int v, uint32_t t,
            double step) {
  Strum out;
  auto d = static_cast<uint32_t>(settings.samplingRate * step);
  const float x = v <= 64 ? v / 64.0f - 1.0f : (v - 64) / 63.0f;
  d = static_cast<uint32_t>(exp2f_fast(-settings.veloMod * x) * static_cast<float>(d));
  const bool down = c % 2 == 0;
  if ((settings.palmChug || settings.second) && c == kPalmChugCommand) {
    const StrumRange r = palm_chug(s, v);
    mechanical(out, settings, r, true, v, t, d, false);
    // The last of three strings runs from 1 at velocity 65 to 100 at 103; at 104 the formula would
    // reach the full velocity, so the softening ends there.
    if (settings.second && r.hi - r.lo == 2 && v > 64 && v <= kChugSoftTop)
      out.plucks[out.count - 1].velocity = static_cast<int>(v * (v - 64) * kChugSoftening);
    return out;
  }
  out.bassBack = !s.bassSeparate && !settings.second;
  const int n = held_count(s);
  int naturalVelocity = v;
  if (!down && settings.natural && (c == kSoftUpCommand || n == 0)) {
    naturalVelocity = static_cast<int>(v * kSoftUpVelocity);
    d = static_cast<uint32_t>(d * kSoftUpSpacing);
  }
  // With one to three strings held even the natural type plays mechanically, at the full velocity
  // v but with any spacing shortened above.
  if (settings.natural && (n == 0 || n >= 4))
    natural(out, settings, s, down, naturalVelocity, t, d);
  else
    mechanical(out, settings, strum_range(settings, s, v), down, v, t, d, !down);
  return out;
}
