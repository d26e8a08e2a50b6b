// Where audio enters and leaves a graph: `audio_in` and `stereo_audio_in` read the host's input
// through the engine's input source, `audio_out` (stored as `audio_send`) writes a pair of send
// buffers, `stereo_audio_out` the host's output, and `passthrough` copies n channels unchanged.
#pragma once

#include "modular/module_record.h"

// Creation text "%f %d %63s": sampling rate, buffer size (ignored), instance name.
ModuleRecord* create_audio_in(const char* creation_text);
ModuleRecord* create_stereo_audio_in(const char* creation_text);
ModuleRecord* create_audio_send(const char* creation_text);
ModuleRecord* create_stereo_audio_out(const char* creation_text);
// Creation text "%f %d %d %63s": rate and buffer size (both ignored), channels (0..1024), name.
ModuleRecord* create_passthrough(const char* creation_text);

// The outputs' switch and its light (the light is read, never set).
constexpr int kAudioOutOnId = 1;
constexpr int kAudioOutOnIndicatorId = 2;
