// The exported entry of the plug-in library and of the stand-alone program.
#pragma once

#include "platform/vst2/vst2_abi.h"

extern "C" __attribute__((visibility("default"))) t_vst_effect* VSTPluginMain(
    vst_host_callback host);
