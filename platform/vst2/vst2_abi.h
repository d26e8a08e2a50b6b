// The VST 2.4 binary interface between a host and a plug-in library: the effect record, the
// dispatcher and host-callback requests, the flags, event lists, time information and the small
// records, with the exact types, field order and numbers that hosts and plug-ins rely on.
#pragma once

#include <cstddef>
#include <cstdint>

struct t_vst_effect;

typedef intptr_t (*vst_host_callback)(t_vst_effect* effect, int32_t opcode, int32_t index,
                                      intptr_t value, void* ptr, float opt);
typedef intptr_t (*vst_dispatcher)(t_vst_effect* effect, int32_t opcode, int32_t index,
                                   intptr_t value, void* ptr, float opt);
typedef void (*vst_process)(t_vst_effect* effect, float** inputs, float** outputs,
                            int32_t frames);
typedef void (*vst_process_double)(t_vst_effect* effect, double** inputs, double** outputs,
                                   int32_t frames);
typedef void (*vst_set_parameter)(t_vst_effect* effect, int32_t index, float value);
typedef float (*vst_get_parameter)(t_vst_effect* effect, int32_t index);
// The library's exported entry, "VSTPluginMain" (older libraries export it as "main").
typedef t_vst_effect* (*vst_plugin_entry)(vst_host_callback host);

#define KESTREL_VST_EXPORT extern "C" __attribute__((visibility("default")))
// Exports the entry a second time under the name "main", which older hosts bind.
#define KESTREL_VST_MAIN_ENTRY(entry)                                                     \
  KESTREL_VST_EXPORT t_vst_effect* kestrel_vst_main_entry(vst_host_callback) __asm__("main"); \
  t_vst_effect* kestrel_vst_main_entry(vst_host_callback host) { return entry(host); }

// Four characters as one number, the first in the most significant byte ('VstP', 'Kst1').
constexpr int32_t vst_four_characters(const char (&text)[5]) {
  return static_cast<int32_t>((uint32_t(uint8_t(text[0])) << 24) |
                              (uint32_t(uint8_t(text[1])) << 16) |
                              (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3])));
}

constexpr int32_t kVstMagic = vst_four_characters("VstP");
constexpr int32_t kVstVersion = 2400;

struct t_vst_effect {
  int32_t magic;
  vst_dispatcher dispatcher;
  vst_process process;  // the old accumulating form
  vst_set_parameter set_parameter;
  vst_get_parameter get_parameter;
  int32_t num_programs;
  int32_t num_params;
  int32_t num_inputs;
  int32_t num_outputs;
  int32_t flags;
  intptr_t reserved1;  // the host's word
  intptr_t reserved2;
  int32_t initial_delay;
  int32_t real_qualities;
  int32_t off_qualities;
  float io_ratio;
  void* object;  // the plug-in's own object
  void* user;    // the host's
  int32_t unique_id;
  int32_t version;
  vst_process process_replacing;
  vst_process_double process_double_replacing;  // may be null
  char future[56];
};

enum VstEffectFlag : int32_t {
  kVstFlagHasEditor = 1,
  kVstFlagCanReplace = 16,
  kVstFlagProgramChunks = 32,
  kVstFlagIsSynth = 256,
  kVstFlagNoSoundInStop = 512,
  kVstFlagCanDoubleReplace = 4096,
};

// Requests of the host to the plug-in's dispatcher.
enum VstPluginOpcode : int32_t {
  kPluginOpen = 0,
  kPluginClose = 1,
  kPluginSetProgram = 2,             // value
  kPluginGetProgram = 3,
  kPluginSetProgramName = 4,         // ptr: text
  kPluginGetProgramName = 5,         // ptr: buffer
  kPluginGetParameterLabel = 6,      // index, ptr: buffer
  kPluginGetParameterDisplay = 7,    // index, ptr: buffer
  kPluginGetParameterName = 8,       // index, ptr: buffer
  kPluginSetSampleRate = 10,         // opt
  kPluginSetBlockSize = 11,          // value
  kPluginMainsChanged = 12,          // value 0 off, 1 on
  kPluginEditorGetRect = 13,         // ptr: t_vst_rect**
  kPluginEditorOpen = 14,            // ptr: parent window
  kPluginEditorClose = 15,
  kPluginEditorIdle = 19,
  kPluginIdentify = 22,
  kPluginGetChunk = 23,              // ptr: void**, index 1 for one program; answers the size
  kPluginSetChunk = 24,              // ptr: data, value: size, index 1 for one program
  kPluginProcessEvents = 25,         // ptr: t_vst_events*
  kPluginCanBeAutomated = 26,        // index
  kPluginStringToParameter = 27,     // index, ptr: text
  kPluginGetProgramNameIndexed = 29, // index, ptr: buffer
  kPluginGetInputProperties = 33,    // index, ptr: t_vst_pin_properties*
  kPluginGetOutputProperties = 34,   // index, ptr: t_vst_pin_properties*
  kPluginGetPlugCategory = 35,
  kPluginSetBlockSizeAndSampleRate = 43,  // value: block size, opt: rate
  kPluginSetBypass = 44,             // value
  kPluginGetEffectName = 45,         // ptr: buffer
  kPluginGetVendorString = 47,       // ptr: buffer
  kPluginGetProductString = 48,      // ptr: buffer
  kPluginGetVendorVersion = 49,
  kPluginVendorSpecific = 50,        // index, value, ptr, opt
  kPluginCanDo = 51,                 // ptr: text
  kPluginGetTailSize = 52,
  kPluginIdle = 53,
  kPluginGetParameterProperties = 56,  // index, ptr: t_vst_parameter_properties*
  kPluginGetVstVersion = 58,
  kPluginEditorKeyDown = 59,         // index: character, value: virtual key, opt: modifiers
  kPluginEditorKeyUp = 60,
  kPluginStartProcess = 71,
  kPluginStopProcess = 72,
  kPluginSetProcessPrecision = 77,   // value
  kPluginGetNumMidiInputChannels = 78,
  kPluginGetNumMidiOutputChannels = 79,
};

// Requests of the plug-in to the host callback.
enum VstHostOpcode : int32_t {
  kHostAutomate = 0,          // index, opt: normalized value
  kHostVersion = 1,           // answers 2400 for 2.4; 0 is a host too old
  kHostCurrentId = 2,
  kHostIdle = 3,
  kHostWantMidi = 6,
  kHostGetTime = 7,           // value: wanted time flags; answers a t_vst_time_info* or 0
  kHostProcessEvents = 8,     // ptr: t_vst_events*
  kHostIoChanged = 13,
  kHostNeedIdle = 14,
  kHostSizeWindow = 15,       // index: width, value: height
  kHostGetSampleRate = 16,
  kHostGetBlockSize = 17,
  kHostGetCurrentProcessLevel = 23,
  kHostGetAutomationState = 24,
  kHostGetVendorString = 32,  // ptr: buffer
  kHostGetProductString = 33, // ptr: buffer
  kHostGetVendorVersion = 34,
  kHostVendorSpecific = 35,
  kHostCanDo = 37,            // ptr: text
  kHostGetLanguage = 38,
  kHostGetDirectory = 41,
  kHostUpdateDisplay = 42,
  kHostBeginEdit = 43,        // index
  kHostEndEdit = 44,          // index
};

enum VstProcessLevel : int32_t {
  kVstProcessLevelUser = 1,
  kVstProcessLevelRealtime = 2,
  kVstProcessLevelOffline = 4,
};

constexpr int32_t kVstCategorySynth = 2;

// The lengths (without the terminator) that hosts assume for the texts they ask; parameter
// texts may be longer where the host gives more.
constexpr size_t kVstParameterTextLength = 8;
constexpr size_t kVstProgramNameLength = 24;
constexpr size_t kVstEffectNameLength = 32;
constexpr size_t kVstVendorTextLength = 64;
constexpr size_t kVstProductTextLength = 64;

// canDo answers.
constexpr intptr_t kVstCanDoYes = 1;
constexpr intptr_t kVstCanDoNo = -1;
constexpr intptr_t kVstCanDoUnknown = 0;

enum VstEventType : int32_t {
  kVstEventMidi = 1,
  kVstEventSysex = 6,
};

constexpr int32_t kVstMidiEventRealtime = 1;

struct t_vst_event {
  int32_t type;
  int32_t byte_size;  // of the whole event
  int32_t delta_frames;
  int32_t flags;
  char data[16];
};

struct t_vst_midi_event {
  int32_t type;  // kVstEventMidi
  int32_t byte_size;
  int32_t delta_frames;
  int32_t flags;
  int32_t note_length;
  int32_t note_offset;
  uint8_t midi_data[4];  // status, data 1, data 2, 0
  char detune;
  char note_off_velocity;
  char reserved1;
  char reserved2;
};

// Declared with two entries; a list really holds `count`.
struct t_vst_events {
  int32_t count;
  intptr_t reserved;
  t_vst_event* events[2];
};

enum VstTimeFlag : int32_t {
  kVstTimeTransportChanged = 1,
  kVstTimePlaying = 2,
  kVstTimeCycleActive = 4,
  kVstTimeRecording = 8,
  kVstTimeAutomationWriting = 64,
  kVstTimeAutomationReading = 128,
  kVstTimeNanosecondsValid = 256,
  kVstTimePpqValid = 512,
  kVstTimeTempoValid = 1024,
  kVstTimeBarsValid = 2048,
  kVstTimeCycleValid = 4096,
  kVstTimeSignatureValid = 8192,
  kVstTimeSmpteValid = 16384,
  kVstTimeClockValid = 32768,
};

// Owned by the host, answered to kHostGetTime.
struct t_vst_time_info {
  double sample_pos;
  double sample_rate;
  double nano_seconds;
  double ppq_pos;
  double tempo;
  double bar_start_pos;
  double cycle_start_pos;
  double cycle_end_pos;
  int32_t time_sig_numerator;
  int32_t time_sig_denominator;
  int32_t smpte_offset;
  int32_t smpte_frame_rate;
  int32_t samples_to_next_clock;
  int32_t flags;
};

struct t_vst_rect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

enum VstPinFlag : int32_t {
  kVstPinActive = 1,
  kVstPinStereo = 2,
  kVstPinUseSpeaker = 4,
};

struct t_vst_pin_properties {
  char label[64];
  int32_t flags;
  int32_t arrangement_type;
  char short_label[8];
  char future[48];
};

constexpr int32_t kVstParameterIsSwitch = 1;

struct t_vst_parameter_properties {
  float step_float;
  float small_step_float;
  float large_step_float;
  char label[64];
  int32_t flags;
  int32_t min_integer;
  int32_t max_integer;
  int32_t step_integer;
  int32_t large_step_integer;
  char short_label[8];
  int16_t display_index;
  int16_t category;
  int16_t num_parameters_in_category;
  int16_t reserved;
  char category_label[24];
  char future[16];
};

// The layouts of both builds (offset or size in the 64-bit build, then in the 32-bit build),
// so that a changed type or field order fails to compile.
#if INTPTR_MAX == INT64_MAX
#define KESTREL_VST_BUILD(at64, at32) (at64)
#elif INTPTR_MAX == INT32_MAX
#define KESTREL_VST_BUILD(at64, at32) (at32)
#else
#error "the VST 2 layer knows 32-bit and 64-bit pointers only"
#endif
#define KESTREL_VST_AT(record, field, at64, at32) \
  static_assert(offsetof(record, field) == KESTREL_VST_BUILD(at64, at32), #record "." #field)
#define KESTREL_VST_SIZE(record, size64, size32) \
  static_assert(sizeof(record) == KESTREL_VST_BUILD(size64, size32), #record)

KESTREL_VST_AT(t_vst_effect, dispatcher, 8, 4);
KESTREL_VST_AT(t_vst_effect, process, 16, 8);
KESTREL_VST_AT(t_vst_effect, set_parameter, 24, 12);
KESTREL_VST_AT(t_vst_effect, get_parameter, 32, 16);
KESTREL_VST_AT(t_vst_effect, num_programs, 40, 20);
KESTREL_VST_AT(t_vst_effect, num_params, 44, 24);
KESTREL_VST_AT(t_vst_effect, num_inputs, 48, 28);
KESTREL_VST_AT(t_vst_effect, num_outputs, 52, 32);
KESTREL_VST_AT(t_vst_effect, flags, 56, 36);
KESTREL_VST_AT(t_vst_effect, reserved1, 64, 40);
KESTREL_VST_AT(t_vst_effect, reserved2, 72, 44);
KESTREL_VST_AT(t_vst_effect, initial_delay, 80, 48);
KESTREL_VST_AT(t_vst_effect, real_qualities, 84, 52);
KESTREL_VST_AT(t_vst_effect, off_qualities, 88, 56);
KESTREL_VST_AT(t_vst_effect, io_ratio, 92, 60);
KESTREL_VST_AT(t_vst_effect, object, 96, 64);
KESTREL_VST_AT(t_vst_effect, user, 104, 68);
KESTREL_VST_AT(t_vst_effect, unique_id, 112, 72);
KESTREL_VST_AT(t_vst_effect, version, 116, 76);
KESTREL_VST_AT(t_vst_effect, process_replacing, 120, 80);
KESTREL_VST_AT(t_vst_effect, process_double_replacing, 128, 84);
KESTREL_VST_AT(t_vst_effect, future, 136, 88);
KESTREL_VST_SIZE(t_vst_effect, 192, 144);
KESTREL_VST_AT(t_vst_events, reserved, 8, 4);
KESTREL_VST_AT(t_vst_events, events, 16, 8);
KESTREL_VST_SIZE(t_vst_events, 32, 16);

// Records without pointers lay out alike in both builds.
KESTREL_VST_SIZE(t_vst_event, 32, 32);
KESTREL_VST_SIZE(t_vst_midi_event, 32, 32);
KESTREL_VST_AT(t_vst_event, delta_frames, 8, 8);
KESTREL_VST_AT(t_vst_event, data, 16, 16);
KESTREL_VST_AT(t_vst_midi_event, note_length, 16, 16);
KESTREL_VST_AT(t_vst_midi_event, note_offset, 20, 20);
KESTREL_VST_AT(t_vst_midi_event, midi_data, 24, 24);
KESTREL_VST_AT(t_vst_midi_event, detune, 28, 28);
KESTREL_VST_AT(t_vst_midi_event, note_off_velocity, 29, 29);
KESTREL_VST_AT(t_vst_midi_event, reserved2, 31, 31);
KESTREL_VST_AT(t_vst_time_info, ppq_pos, 24, 24);
KESTREL_VST_AT(t_vst_time_info, tempo, 32, 32);
KESTREL_VST_AT(t_vst_time_info, cycle_end_pos, 56, 56);
KESTREL_VST_AT(t_vst_time_info, time_sig_numerator, 64, 64);
KESTREL_VST_AT(t_vst_time_info, samples_to_next_clock, 80, 80);
KESTREL_VST_AT(t_vst_time_info, flags, 84, 84);
KESTREL_VST_SIZE(t_vst_time_info, 88, 88);
KESTREL_VST_SIZE(t_vst_rect, 8, 8);
KESTREL_VST_AT(t_vst_rect, right, 6, 6);
KESTREL_VST_AT(t_vst_pin_properties, flags, 64, 64);
KESTREL_VST_AT(t_vst_pin_properties, arrangement_type, 68, 68);
KESTREL_VST_AT(t_vst_pin_properties, short_label, 72, 72);
KESTREL_VST_SIZE(t_vst_pin_properties, 128, 128);
KESTREL_VST_AT(t_vst_parameter_properties, label, 12, 12);
KESTREL_VST_AT(t_vst_parameter_properties, flags, 76, 76);
KESTREL_VST_AT(t_vst_parameter_properties, large_step_integer, 92, 92);
KESTREL_VST_AT(t_vst_parameter_properties, short_label, 96, 96);
KESTREL_VST_AT(t_vst_parameter_properties, display_index, 104, 104);
KESTREL_VST_AT(t_vst_parameter_properties, reserved, 110, 110);
KESTREL_VST_AT(t_vst_parameter_properties, category_label, 112, 112);
KESTREL_VST_AT(t_vst_parameter_properties, future, 136, 136);
KESTREL_VST_SIZE(t_vst_parameter_properties, 152, 152);

#undef KESTREL_VST_SIZE
#undef KESTREL_VST_AT
#undef KESTREL_VST_BUILD
