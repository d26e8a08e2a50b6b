// `phaser`: four first-order all-pass stages with feedback mixed with the dry signal, their
// tuning swept by an external modulation input or the module's own triangle LFO, free-running in
// cycles per minute or locked to a sync clock in tempo divisions; on/off with a crossfade.
#pragma once

#include "modular/module_record.h"

// "%f %d %f %f %f %f %63s": rate, block size, frequency, feedback, modulation, depth, name; the
// catalogue's `phaser` (2 inputs, version 1).
ModuleRecord* create_phaser(const char* creation_text);
// "%f %d %63s": the sync phaser (sync clock, restart, audio and modulation inputs; version 2).
ModuleRecord* create_sync_phaser(const char* creation_text);
// As create_phaser, with the inputs and version of the sync phaser (the multi-effect's).
ModuleRecord* create_phaser_mode2(const char* creation_text);

enum PhaserId { kPhaserFrequencyId = 1, kPhaserFeedbackId = 2, kPhaserModulationId = 3,
                kPhaserDepthId = 4, kPhaserFrequencyReadoutId = 5, kPhaserInverterId = 6,
                kPhaserSyncIndexId = 7, kPhaserSpeedId = 8, kPhaserExternalLfoId = 9 };
