// Tempo division tables, sync value mappings and the tempo-synced phase accumulator.
#include "modular/tempo.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Turns tempos and note lengths into numbers that modules run on. The division queries read one
// constant table, partly through a copy built on first use. TempoSyncRate advances a phase once
// per tick: its step comes from the stored tempo or, under external sync, from the spacing of
// clock edges. The owner's settings must follow init, which overwrites them.
struct TempoDivision {
  const char* label;
  float beats;
};

// Each plain length has a "d" form of 1.5 times and a "t" form of two thirds: "1/4" is 1 beat,
// "1/4d" 1.5.
const TempoDivision kDivisions[kTempoDivisions] = {
    {"Off", 4.0f},          {"16d", 96.0f},          {"16", 64.0f},
    {"16t", 128.0f / 3.0f}, {"8d", 48.0f},           {"8", 32.0f},
    {"8t", 64.0f / 3.0f},   {"4d", 24.0f},           {"4", 16.0f},
    {"4t", 32.0f / 3.0f},   {"2d", 12.0f},           {"2", 8.0f},
    {"2t", 16.0f / 3.0f},   {"1d", 6.0f},            {"1", 4.0f},
    {"1t", 8.0f / 3.0f},    {"1/2d", 3.0f},          {"1/2", 2.0f},
    {"1/2t", 4.0f / 3.0f},  {"1/4d", 1.5f},          {"1/4", 1.0f},
    {"1/4t", 2.0f / 3.0f},  {"1/8d", 0.75f},         {"1/8", 0.5f},
    {"1/8t", 1.0f / 3.0f},
};

struct DivisionTables {
  float beats[kTempoDivisions];
  std::string labels;

  DivisionTables() : labels("\"") {
    for (int i = 0; i < kTempoDivisions; ++i) {
      beats[i] = kDivisions[i].beats;
      char cell[8];
      // A label longer than 4 characters would widen its cell and shift all later ones.
      std::snprintf(cell, sizeof cell, "%-4s", kDivisions[i].label);
      labels += cell;
    }
    labels += '"';
  }
};

// Built on first use, so that code running during static initialisation sees it complete.
const DivisionTables& division_tables() {
  static const DivisionTables tables;
  return tables;
}

}  // namespace

float tempo_division_count() { return static_cast<float>(kTempoDivisions); }

const float* tempo_division_beats() { return division_tables().beats; }

const char* tempo_division_name(int index) { return kDivisions[index].label; }

const char* tempo_division_labels() { return division_tables().labels.c_str(); }

const float sync_value_beats[kSyncValues] = {
    1.0f / 12.0f, 1.0f / 8.0f, 3.0f / 16.0f, 1.0f / 6.0f, 1.0f / 4.0f, 3.0f / 8.0f,
    1.0f / 3.0f,  1.0f / 2.0f, 3.0f / 4.0f,  2.0f / 3.0f, 1.0f,        3.0f / 2.0f,
    4.0f / 3.0f,  2.0f,        3.0f,         8.0f / 3.0f, 4.0f,        6.0f,
    16.0f / 3.0f, 8.0f,        12.0f,        32.0f / 3.0f, 16.0f,      24.0f,
};

int sync_division_from_midi(float midi) {
  // The factor is 24/127: 64 gives 12.09, so index 12; 127 gives 24 and is held to 23.
  const float scaled = midi * 0.18897638f;
  // The negated test also sends NaN to 0, before the cast.
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= static_cast<float>(kSyncValues - 1)) return kSyncValues - 1;
  return static_cast<int>(scaled);
}

float sync_division_to_midi(int index) {
  // Aims at the middle of the slot, so rounding cannot change the index: 12 gives 66.15, which
  // maps back through 12.5 to 12.
  return (static_cast<float>(index * 127) + 63.5f) * 0.041666668f;
}

int sync_division_nearest(float beats) {
  int nearest = 0;
  float best = std::fabs(beats - sync_value_beats[0]);
  // The table is not in ascending order, so every entry is checked; a tie keeps the lower index,
  // as 7 beats picks 6 over 8.
  for (int i = 1; i < kSyncValues; ++i) {
    const double distance = std::fabs(static_cast<double>(beats - sync_value_beats[i]));
    if (best > distance) {
      nearest = i;
      best = static_cast<float>(distance);
    }
  }
  return nearest;
}

void TempoSyncRate::init(float rateHz) {
  samplingRate = rateHz;
  phase = 0.0f;
  rate = 0.0f;
  startPhase = 0.0f;
  wholeTempo = 120;
  tempoTenths = 0;
  tempo = 120.0f;
  cycleLength = 1.0f;
  restartOnGate = false;
  previousGate = 0.0f;
  restartPending = true;
  resyncPending = false;
  external = false;
  previousClock = 0.0f;
  clockSamples = 0;
  updateRate();
}

void TempoSyncRate::setTempo(float x) {
  if (x < 0.0f) x = 0.0f;
  tempo = x;
  int whole = static_cast<int>(x);
  // 120.97 yields 10 tenths, which carry to 121.0; tempo itself keeps the unrounded value.
  int tenths = static_cast<int>((x - static_cast<float>(whole)) * 10.0f + 0.4f);
  if (tenths >= 10) {
    tenths -= 10;
    whole += 1;
  }
  wholeTempo = whole;
  tempoTenths = tenths;
  updateRate();
}

int TempoSyncRate::setTempoWhole(int whole) {
  if (whole < 0) whole = 0;
  wholeTempo = whole;
  // Rebuilt from the rounded parts: 90 after setTempo(120.25) gives 90.2.
  tempo = static_cast<float>(whole) + static_cast<float>(tempoTenths) * 0.1f;
  updateRate();
  return whole;
}

int TempoSyncRate::setTempoTenths(int tenths) {
  if (tenths < 0) tenths = 0;
  if (tenths > 9) tenths = 9;
  tempoTenths = tenths;
  tempo = static_cast<float>(wholeTempo) + static_cast<float>(tenths) * 0.1f;
  updateRate();
  return tenths;
}

void TempoSyncRate::setExternalSync(bool on) {
  if (!external && on) {
    // The first edge after switching on only starts the count, as the interval before it is
    // incomplete.
    resyncPending = true;
    clockSamples = 0;
  }
  external = on;
}

void TempoSyncRate::updateRate() {
  if (external) return;
  // 120 at 48000 Hz is 2 cycles a second, a step of 1/24000.
  rate = std::fmin(0.5f * samplingRate, tempo * 0.016666668f) / samplingRate;
}

void TempoSyncRate::tick(float gate, float clock) {
  if (restartOnGate && gate > 0.5f && previousGate <= 0.5f) restartPending = true;
  if (external) {
    ++clockSamples;
    if (clock > 0.5f && previousClock <= 0.5f) {
      if (resyncPending) {
        resyncPending = false;
      } else {
        // With cycleLength 1, edges 100 samples apart give 1/24000; the 0.5 cap lets a single
        // subtraction wrap the phase.
        rate = std::fmin(1.0f / (240.0f * static_cast<float>(clockSamples) * cycleLength), 0.5f);
      }
      clockSamples = 0;
    }
  }
  phase += rate;
  if (phase > 1.0f) phase -= 1.0f;
  // Applied after the advance, so the owner reads exactly startPhase on this sample.
  if (restartPending) {
    phase = startPhase;
    restartPending = false;
  }
  previousClock = clock;
  previousGate = gate;
}
