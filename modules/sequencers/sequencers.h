// The step sequencers: control voltage, single gate and dual gate, each with and without songs,
// and the multi sequencer. Creation text "%f %d %63s" (rate, block size, instance name).
#pragma once

#include <cstdint>

struct ModuleRecord;

ModuleRecord* create_sequencer_cv(const char* creation_text);
ModuleRecord* create_sequencer_cv_s(const char* creation_text);
ModuleRecord* create_sequencer_sg(const char* creation_text);
ModuleRecord* create_sequencer_sg_s(const char* creation_text);
ModuleRecord* create_sequencer_dg(const char* creation_text);
ModuleRecord* create_sequencer_dg_s(const char* creation_text);
ModuleRecord* create_sequencer(const char* creation_text);

// The seed of the record's own 15-bit source, which the random play modes draw from.
void sequencer_seed_random(ModuleRecord* record, uint32_t seed);

// Parameter ids every sequencer shares.
enum SequencerParameterId {
  kSeqRateId = 0,
  kSeqPlayId = 1,
  kSeqStopId = 2,
  kSeqTempoCoarseId = 4,
  kSeqTempoFineId = 5,
  kSeqSwingId = 6,
  kSeqPlayModeId = 7,
  kSeqRedrawId = 8,
  kSeqClockSourceId = 10,
  kSeqSongModeId = 11,
  kSeqPitchDisplayId = 12,
  kSeqOnceId = 14,
  kSeqSongStartId = 15,
  kSeqPositionId = 1000,
  kSeqScrollUpId = 1006,
  kSeqScrollDownId = 1007,
  kSeqInsertId = 1008,
  kSeqDeleteId = 1009,
  kSeqScrollId = 1010,
  kSeqPatternId = 10000,
  kSeqSongId = 10001,
  kSeqSmoothId = 10004,
  kSeqLoopEndId = 0x70,    // + step
  kSeqStepLightId = 0x90,  // + step (control voltage)
  kSeqLevelId = 0xa0,      // + step (control voltage)
  kSeqRowId = 0x130,       // + row of the song editor; the entry columns follow every 0x10
  kSeqEntryPatternId = 0x140,
  kSeqEntryMarkId = 0x150,
  kSeqEntryPassesId = 0x160,
  kSeqEntryRepeatsId = 0x180,
  kSeqEntryModeId = 0x1a0,
  kSeqGateId = 96,         // + step: single gate; multi gate flag
  kSeqFirstGateId = 0xb0,  // + step (dual gate)
  kSeqSecondGateId = 0xc0,
  kSeqFirstValueId = 0xd0,
  kSeqSecondValueId = 0xe0,
  kSeqNoteId = 16,      // + step (multi)
  kSeqVelocityId = 32,
  kSeqDelayId = 48,
  kSeqSlideId = 80,
};

enum SequencerPlayMode { kSeqForward, kSeqBackward, kSeqPendulum, kSeqRandomTable, kSeqRandomFree };
