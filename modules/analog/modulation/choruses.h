// The chorus and flanger family on one delay-line engine: `zub_chorus`, `zub_stereo_chorus`,
// `zub_cvo_chorus` (two lines) and `zub_flanger`, their delays swept by a modulation input and
// their parameters followed along ramps at a control rate.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s" for each.
ModuleRecord* create_zub_chorus(const char* creation_text);
ModuleRecord* create_zub_stereo_chorus(const char* creation_text);
ModuleRecord* create_zub_cvo_chorus(const char* creation_text);
ModuleRecord* create_zub_flanger(const char* creation_text);

enum ZubChorusId { kZubDelayId = 1, kZubTwoFourId = 2, kZubFeedbackId = 2, kZubDepthId = 3,
                   kZubMixId = 4, kZubSpreadId = 4, kZubStereoMixId = 5 };
// Where the mono members and the flanger report their delay; the stereo members use 10.
constexpr int kZubMonoReportIndex = 5;
constexpr int kZubStereoReportIndex = 10;
