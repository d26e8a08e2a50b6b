// Finding and binding the 64-bit plug-in library by path, and the VST 2 host callback that
// every hosted instance receives.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vst2/vst2_abi.h"

constexpr const char* kVstMakerFolder = "Orvane";
constexpr const char* kVstProductFolder = "Kestrelmoor";
constexpr const char* kVstLibraryFolder = "bin64";
constexpr const char* kVstLibraryName = "Kestrelmoor Shared.bin";
// What the adapter calls itself to the plug-in: anything but the stand-alone's name.
constexpr const char* kAaxHostProduct = "ZUB AAX2 Host";

// The library's path under the program-files folder; empty when that folder is unknown.
std::string vst_plugin_path();

// A new plug-in instance from the library (loaded on first use, never released), or null when
// the library or its entry is missing or the plug-in refuses.
t_vst_effect* LoadVSTPlugin();

intptr_t VSTAAXHostCallback(t_vst_effect* effect, int32_t opcode, int32_t index, intptr_t value,
                            void* data, float opt);
