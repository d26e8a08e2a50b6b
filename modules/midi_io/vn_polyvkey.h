// The VN keyboard (`vn_polyvkey`, and `honest_polyvkey` with gentler retriggering): up to 32
// voices with a per-note tuning table and transposition, voice modes, mono modes, a hold
// pedal, unison with delayed and detuned copies and a 16-step arpeggiator.
#pragma once

#include "modular/module_record.h"

// Parameter ids the tests and other modules name.
constexpr int kVnMonoPolyId = 5;
constexpr int kVnVoiceModeId = 6;
constexpr int kVnUnisonModeId = 7;
constexpr int kVnUnisonDetuneId = 8;
constexpr int kVnUnisonDelayId = 9;
constexpr int kVnOctaveId = 12;
constexpr int kVnSemitoneId = 13;
constexpr int kVnHoldPedalId = 14;
constexpr int kVnTuningRefId = 16;
constexpr int kVnTuningFineId = 17;
constexpr int kVnTuningTypeId = 18;
constexpr int kVnFirstDigitId = 20;
constexpr int kVnBendRangeId = 25;
constexpr int kVnPolyphonyId = 26;
constexpr int kVnAltUnisonOnId = 28;
constexpr int kVnAltUnisonModeId = 29;
constexpr int kVnArpFirstStepId = 120;
constexpr int kVnArpActiveId = 136;
constexpr int kVnArpLengthId = 137;
constexpr int kVnArpOctaveRangeId = 138;
constexpr int kVnArpOctaveSpanId = 139;
constexpr int kVnArpOrderId = 140;
constexpr int kVnArpSyncId = 141;
constexpr int kVnArpRateId = 142;
constexpr int kVnArpLatchId = 143;
// The keys it plays, told by the graph that builds it (never saved).
constexpr int kVnLowestKeyId = 144;
constexpr int kVnHighestKeyId = 145;

// Creation text "%f %d %f %d %d %63s": rate, channel handling, pitch-wheel range, MIDI channel,
// voices (1..32), instance name. Null for a bad text.
ModuleRecord* create_vn_polyvkey(const char* creation_text);
ModuleRecord* create_honest_polyvkey(const char* creation_text);
