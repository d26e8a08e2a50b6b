// The mono delays: `delay`, a feedback echo on a 2^17 ring, free or locked to the host tempo;
// `static_delay`, a plain line up to 5 s whose length glides; `sync_delay`, a plain line whose
// length is a tempo division measured from a clock on its first input.
#pragma once

#include "modular/module_record.h"

// "%f %d %f %f %63s": rate, block size, delay time (s), feedback, name.
ModuleRecord* create_delay(const char* creation_text);
// "%f %d %63s".
ModuleRecord* create_static_delay(const char* creation_text);
ModuleRecord* create_sync_delay(const char* creation_text);

enum DelayId { kDelayTimeId = 1, kDelayFeedbackId = 2, kDelayOnId = 3, kDelaySyncId = 4,
               kDelaySyncValueId = 5 };
// The plain lines' one control: time (static) or steps (sync).
constexpr int kDelayLineControlId = 1;
// The sync delay's indicator: 1 when the measured delay fitted under the maximum.
constexpr int kSyncDelayFitIndex = 2;
