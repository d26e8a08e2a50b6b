// `sync_ping_pong_delay`: a stereo feedback delay whose two lines feed each other crosswise
// through a one-pole lowpass, with a balance on what enters the lines, a dry/wet mix, and a
// length set freely or as a tempo division of the clock on its first input.
#pragma once

#include "dsp/delay_line.h"
#include "modular/module_record.h"

// "%f %d %63s": the module allocates and owns its two lines.
ModuleRecord* create_sync_ping_pong_delay(const char* creation_text);
// The same creation text, on two zeroed lines of `length` floats and their clear mark, which the
// caller owns and frees after the module (modules sharing the lines share the mark); null for a
// length that is not a power of two, a missing line or a missing mark.
ModuleRecord* create_sync_ping_pong_delay_on_buffers(const char* creation_text, float* left,
                                                     float* right, int length, ClearMark* mark);
// The shortest line for create_sync_ping_pong_delay_on_buffers that holds the longest delay the
// module reaches at the rate, so that a shared line is no longer than its delays need.
int sync_ping_pong_delay_line_length(float rate);

enum PingPongId { kPingPongStepsId = 1, kPingPongPanId = 3, kPingPongCutoffId = 4,
                  kPingPongDelayId = 5, kPingPongFeedbackId = 6, kPingPongMixId = 7,
                  kPingPongSyncId = 8, kPingPongDryId = 9, kPingPongWetId = 10 };
// What `tick` reports: 1 when the last measured delay fitted under the maximum.
constexpr int kPingPongFitIndex = 2;
