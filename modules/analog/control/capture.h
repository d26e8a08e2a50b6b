// The oscilloscope aids: `holder` (on a trigger, captures 4096 frames of its signal and replays a
// window of them between markers) and `repeater` (two signals in a 32767-frame ring, replayed
// from a level crossing, with 2.0 marking the start of every repetition).
#pragma once

#include "modular/module_record.h"

// "%f %d %63s" for both.
ModuleRecord* create_holder(const char* creation_text);
ModuleRecord* create_repeater(const char* creation_text);

// The holder's messages; get answers the trigger mode as set takes it (2 rising, 1 falling, 0 by
// hand).
enum HolderId { kHolderModeId = 1, kHolderArmId = 2, kHolderHandId = 3, kHolderLengthId = 4,
                kHolderOffsetId = 5 };
constexpr int kHolderCapture = 4096;
constexpr int kHolderMarkerFrames = 32;
enum RepeaterId { kRepeaterArmId = 1, kRepeaterSourceId = 2, kRepeaterLevelId = 3,
                  kRepeaterLevelInvId = 4, kRepeaterSlopeId = 5, kRepeaterLengthId = 6,
                  kRepeaterOffsetId = 7 };
// The repeater reports its replaying flag under this id.
constexpr int kRepeaterReplayingId = 8;

constexpr int kRepeaterRing = 32767;
