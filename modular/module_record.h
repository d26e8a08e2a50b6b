// The module record every module instance is: the head of callbacks and common fields, its
// parameter list, the parameter message the parameter callbacks exchange, and the base defaults.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

class Parameter;
class ZubGuiQueueWriter;
struct TimeSaverChain;
struct t_slot;
struct ModuleRecord;

// What the set-parameter and get-parameter callbacks exchange; the engine's queues carry it too.
struct t_parameter_message {
  int32_t kind;
  int32_t parameter_id;
  int32_t module_id;
  union {
    int32_t as_int;
    float as_float;
    std::string* text;  // kind 4; heap-allocated (new) when owns_text is set
    char* chars;        // kind 3 on the GUI writer: a malloc'd copy the receiver frees
  } value;
  uint8_t owns_text;
};

enum ParameterMessageKind {
  kMessageNone = 0,
  kMessageMidiInt = 1,
  kMessageMidiFloat = 2,
  kMessageChars = 3,
  kMessageText = 4,
  kMessagePhysical = 7,
};

// Parameter id of a module's on/off switch.
constexpr int32_t kOnOffParameterId = 0xffff;

enum ParameterEntryFlag {
  kParameterNotLoaded = 1,
  kParameterNotSaved = 4,
  kParameterHidden = 8,
  kParameterNotSettable = 0x10,
  kParameterPresetClass = 0x20,
  kParameterReportDisplayText = 0x40,
  // A table that writes its values, whose older texts held a placeholder or a bare name: the
  // paired reader treats its value word as it treats a valueless entry's.
  kParameterTableText = 0x80,
};

enum ParameterChangeReason {
  kParameterAdded = 0,
  kParameterLoaded = 1,
  kParameterSet = 2,
};

// Special-request codes; scripts name them by the same numbers.
enum ModuleCapability {
  kCapabilityMidiIn = 0,
  kCapabilityMidiOut = 1,
  kCapabilityAudioIn = 2,
  kCapabilityAudioOut = 3,
  kCapabilityAudioSend = 4,
  kCapabilityStartStopSend = 5,
  kCapabilityPolyCpuTimeSaver = 6,
  kCapabilityCpuTimeSaver = 7,
  kCapabilityHostSync = 8,
  kCapabilityVirtualSyncInput = 9,
  kCapabilityMasterFilter = 10,
  kCapabilityWrappedEffects = 11,
  kCapabilityCanStopVoice = 12,
  kCapabilityWakeUp = 13,
  kCapabilityWrapModule = 14,
  kCapabilityWrapPreset = 15,
  kCapabilityModuleProxyDeclaration = 16,
  kCapabilityPointer = 17,
  kCapabilityModuleMode = 18,
  kCapabilityDataBuffer = 19,
};

struct t_parameter_entry {
  t_parameter_entry* previous;
  t_parameter_entry* next;
  Parameter* parameter;  // belongs to the module, not to the list
  int32_t flags;
};

// The entries by id and by name (the ones each parameter has when it is added), so that creating
// and loading a record of many parameters stays linear in their number.
struct ParameterIndex;

struct t_parameter_list {
  t_parameter_entry* first;
  t_parameter_entry* last;
  int32_t count;
  ParameterIndex* index;  // owned; made with the first entry
};

// Node of the voice-copy lists; new nodes go to the front.
struct t_module_node {
  ModuleRecord* record;
  t_module_node* next;
};

struct ModuleRecord {
  void (*tick)(ModuleRecord* record);
  void (*process)(ModuleRecord* record, int frames);
  void (*process_asleep)(ModuleRecord* record, int frames);
  int (*set_parameter)(ModuleRecord* record, t_parameter_message* message);
  void (*free)(ModuleRecord* record);
  int (*save_state)(ModuleRecord* record, std::ostream& stream, const char* indentation);
  int (*load_state)(ModuleRecord* record, std::istream& stream);
  int (*save_extra_state)(ModuleRecord* record, std::ostream& stream, const char* indentation,
                          int mode);
  int (*load_extra_state)(ModuleRecord* record, std::istream& stream, int mode,
                          std::streampos start);
  int (*get_parameter)(ModuleRecord* record, int parameter_id, t_parameter_message* message);
  // Further arguments by code (a pointer first, see ModuleCapability).
  int (*special_request)(ModuleRecord* record, int code, ...);
  int (*supports_request)(ModuleRecord* record, int code);
  void (*start)(ModuleRecord* record);
  void (*stop)(ModuleRecord* record);
  void (*set_sampling_rate)(ModuleRecord* record, int rate);
  void (*reset)(ModuleRecord* record);
  int (*set_midi_channel)(ModuleRecord* record, int channel);
  int (*get_midi_channel)(ModuleRecord* record);
  void (*parameter_changed)(ModuleRecord* record, int parameter_id, int reason);

  int32_t module_id;
  int32_t input_count;
  t_slot** inputs;
  int32_t output_count;
  t_slot** outputs;
  float** ports;  // two entries per slot, inputs first: the float buffer, then null
  int32_t version;
  int32_t loaded_version;
  int32_t saved;
  int32_t spare_flag;
  int32_t preset_member;
  int32_t skip_preset_content;
  int32_t preset_load;
  char* type_key;  // malloc'd
  char* name;      // malloc'd
  ModuleRecord* first_child;
  ModuleRecord* next_sibling;
  ModuleRecord* parent;
  t_module_node* slaves;
  t_module_node* detached_slaves;
  ModuleRecord* master;
  t_parameter_list* parameters;
  ZubGuiQueueWriter* observer;
  TimeSaverChain* time_saver;
  // The module's own data follows in the same malloc'd block; module_free releases the block.
};

// Fills the head with its defaults and creates free slots and an empty parameter list.
void module_init(ModuleRecord* record, int input_count, int output_count);

// The engine's largest block: every port buffer holds this many frames.
constexpr int kMaxBlockFrames = 1024;

// Record-style creation texts cut instance names at this many characters.
constexpr size_t kMaxCreationName = 63;
// A copy for the record's owned texts (type key, name), which are released with free().
char* module_copy_text(const std::string& text);

int module_get_version(const ModuleRecord* record);
int module_get_loaded_version(const ModuleRecord* record);
void module_set_version(ModuleRecord* record, int version);
void module_set_saved(ModuleRecord* record, int flag);
void module_set_spare_flag(ModuleRecord* record, int flag);
void module_set_flag_all_voices(ModuleRecord* record, int value);
int module_get_preset_member(const ModuleRecord* record);
void module_set_skip_preset_content(ModuleRecord* record);
void module_clear_skip_preset_content(ModuleRecord* record);
void module_set_preset_load(ModuleRecord* record);
void module_clear_preset_load(ModuleRecord* record);
void module_set_time_saver(ModuleRecord* record, TimeSaverChain* group);

void module_add_parameter(ModuleRecord* record, Parameter* parameter, int flags);
Parameter* module_find_parameter(const ModuleRecord* record, int parameter_id);
Parameter* module_find_parameter_by_name(const ModuleRecord* record, const char* name);
// Whether the record shows the parameter as a read-out: listed, and taking no value it is sent.
bool module_parameter_is_read_out(const ModuleRecord* record, int parameter_id);
int module_query_parameter(ModuleRecord* record, int parameter_id, t_parameter_message* message);
float module_get_parameter_float(ModuleRecord* record, int parameter_id);
// The MIDI-scale number a kind 1 or 2 message carries; false (value untouched) for other kinds.
bool message_midi_number(const t_parameter_message& message, float& value);
// The same for a receiver that takes only numbers: any other kind's text is released here (a
// receiver that ignored it would leak it).
bool message_number(t_parameter_message* message, float& value);
// A kind 1 answer of the record for the parameter id.
void message_fill_midi_int(const ModuleRecord* record, int parameter_id, int value,
                           t_parameter_message* message);
// A kind 2 answer, for a value between the MIDI steps.
void message_fill_midi_float(const ModuleRecord* record, int parameter_id, float value,
                             t_parameter_message* message);
// A kind 7 answer: the physical value itself.
void message_fill_physical(const ModuleRecord* record, int parameter_id, float value,
                           t_parameter_message* message);
int module_set_parameter_text_by_name(ModuleRecord* record, const char* name,
                                      const std::string& text);
int module_get_parameter_text_by_name(const ModuleRecord* record, const char* name,
                                      std::string& text);
typedef std::vector<std::pair<std::string, std::string>> t_parameter_pairs;
int module_load_parameter_pairs(ModuleRecord* record, const t_parameter_pairs& pairs);
int module_save_parameter_pairs(const ModuleRecord* record, t_parameter_pairs& pairs);
// Frees the parameter list and its entries (not the parameters).
void free_parameter_list(t_parameter_list* list);

// Releases the text a message owns (kind 4 with owns_text, kind 3) and clears the pointer.
void message_release_text(t_parameter_message* message);

// The base callbacks; modules may call them from their own.
int module_set_parameter_default(ModuleRecord* record, t_parameter_message* message);
int module_get_parameter_default(ModuleRecord* record, int parameter_id,
                                 t_parameter_message* message);
int module_save_state_default(ModuleRecord* record, std::ostream& stream,
                              const char* indentation);
// Reads the record's block up to and including its "}"; -1 when the text ends first.
int module_load_state_default(ModuleRecord* record, std::istream& stream);
// The default writer and reader for records that register valueless entries (tables published
// under a name): such an entry is written with `placeholder` as its value, so that every line is
// a name and a value again; the reader also takes older texts, which wrote their names bare: a
// word after a valueless entry's name that names another entry of the record starts the next pair.
int module_save_state_paired(ModuleRecord* record, std::ostream& stream, const char* indentation,
                             const char* placeholder);
int module_load_state_paired(ModuleRecord* record, std::istream& stream);
void module_free_default(ModuleRecord* record);
int module_save_extra_state_default(ModuleRecord* record, std::ostream& stream,
                                    const char* indentation, int mode);
int module_load_extra_state_default(ModuleRecord* record, std::istream& stream, int mode,
                                    std::streampos start);
int module_special_request_default(ModuleRecord* record, int code, ...);
int module_supports_request_default(ModuleRecord* record, int code);
void module_start_default(ModuleRecord* record);
void module_stop_default(ModuleRecord* record);
void module_set_sampling_rate_default(ModuleRecord* record, int rate);
void module_reset_default(ModuleRecord* record);
int module_set_midi_channel_default(ModuleRecord* record, int channel);
int module_get_midi_channel_default(ModuleRecord* record);
void module_parameter_changed_default(ModuleRecord* record, int parameter_id, int reason);
