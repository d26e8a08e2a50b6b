// Tempo-sync rates and divisions: the 25 tempo divisions with their labels and lengths, the 24
// sync values chosen through a MIDI-scale setting, and TempoSyncRate, the phase accumulator of
// tempo-synced modules that runs at its own tempo or follows a clock input.
#pragma once

#include <algorithm>

// The internal clocks run at a tempo held here (BPM): at 0 or below a clock would stop for good,
// and no message or text may flood one.
constexpr float kSlowestClockTempo = 1.0f;
constexpr float kFastestClockTempo = 1000.0f;
inline float clock_tempo_within_range(float tempo) {
  return std::clamp(tempo, kSlowestClockTempo, kFastestClockTempo);
}

constexpr int kTempoDivisions = 25;
constexpr int kSyncValues = 24;

// 25, as a float: callers convert it and use the indexes 0..24.
float tempo_division_count();
// Lengths in beats; entry 0, "Off", holds a placeholder 4.
const float* tempo_division_beats();
// The label of one division ("Off", "16d", ... "1/8t"); index 0..24.
const char* tempo_division_name(int index);
// The quoted label text: the 25 labels left-aligned in cells of 4 characters.
const char* tempo_division_labels();

extern const float sync_value_beats[kSyncValues];
int sync_division_from_midi(float midi);
float sync_division_to_midi(int index);
int sync_division_nearest(float beats);

struct TempoSyncRate {
  float samplingRate;
  float phase;        // 0 up to 1
  float rate;         // phase advance per sample, at most 0.5
  float startPhase;   // set by the owner: where a restart puts the phase
  int wholeTempo;
  int tempoTenths;
  float tempo;        // cycles per minute
  float cycleLength;  // set by the owner: cycle length against an external clock
  bool restartOnGate; // set by the owner
  float previousGate;
  bool restartPending;
  bool resyncPending;
  bool external;
  float previousClock;
  int clockSamples;

  void init(float samplingRate);
  void setTempo(float tempo);
  int setTempoWhole(int whole);
  int setTempoTenths(int tenths);
  void setExternalSync(bool on);
  void updateRate();
  // One sample; the owner reads `phase` afterwards.
  void tick(float gate, float clock);
};
