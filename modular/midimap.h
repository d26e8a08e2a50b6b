// The synth's controller assignment map: its module table by id (every parameter message for an
// id reaches the record registered there) and its MIDI controller links, each a module
// parameter that follows a controller of a channel between a minimum and a maximum.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "modular/module_record.h"

struct t_midi_state;

constexpr int MIDIMAP_MODULES = 4096;
constexpr int MIDIMAP_CHANNELS = 17;  // link channels 1..16, and 17 for the selected channel
constexpr int MIDIMAP_CONTROLLERS = 130;  // 0..127, 128 channel pressure, 129 pitch bend

struct t_midimap_link {
  ModuleRecord* module;
  int parameter;
  float range;           // maximum - minimum
  float scaled_minimum;  // 127 x minimum
  t_midimap_link* next;
  // The ends as given, which the text writes: worked out again from the two above they would
  // lose digits on every write and read once the minimum is large.
  float minimum;
  float maximum;
};

struct t_midimap {
  ModuleRecord* modules[MIDIMAP_MODULES];
  t_midimap_link* links[MIDIMAP_CHANNELS][MIDIMAP_CONTROLLERS];
  int next_module_id;
};

// What midimap_list_links appends per link, one list per field.
struct t_midimap_link_lists {
  std::vector<std::string> type_keys;
  std::vector<std::vector<std::string>> paths;  // instance names from the module up to the root
  std::vector<int> parameters;
  std::vector<int> controllers;
  std::vector<int> channels;
  std::vector<float> minimums;
  std::vector<float> maximums;
};

t_midimap* create_midimap();
void free_midimap(t_midimap* map);
// The next free id, or -1 when the table is full.
int midimap_new_module_id(t_midimap* map);
// False (nothing registered) for an id outside the table.
bool midimap_set_module(t_midimap* map, ModuleRecord* record, int id);
ModuleRecord* midimap_module_by_id(const t_midimap* map, int id);
void midimap_dispatch_parameter(t_midimap* map, t_parameter_message* message);

// The record whose channel record (0..16) a link of the channel 1..17 holds a use of.
int midimap_link_channel_record(int channel);
// False when nothing was added (null record, channel or controller out of range).
bool midimap_add_link(t_midimap* map, ModuleRecord* record, int parameter, int channel,
                      int controller, float minimum, float maximum);
bool midimap_remove_link(t_midimap* map, ModuleRecord* record, int parameter, int channel,
                         int controller);
void midimap_move_link(t_midimap* map, ModuleRecord* record, int old_channel, int old_controller,
                       int old_parameter, int new_parameter, int new_controller, int new_channel,
                       float minimum, float maximum);
int midimap_remove_parameter_links(t_midi_state* state, t_midimap* map, ModuleRecord* record,
                                   int parameter);
bool midimap_has_links(const t_midimap* map, const ModuleRecord* record, int parameter);
void midimap_learn_min(t_midimap* map, const ModuleRecord* record, int parameter, float x);
void midimap_learn_max(t_midimap* map, const ModuleRecord* record, int parameter, float x);
// Frees every link; releases one channel use per link when a state is given.
void midimap_clear(t_midimap* map, t_midi_state* state = nullptr);
// Takes one channel use per link held (after links were read from a text).
void midimap_use_link_channels(const t_midimap* map, t_midi_state* state);

t_midimap_link* midimap_first_link(const t_midimap* map, int channel, int controller);
t_midimap_link* midimap_next_link(const t_midimap_link* link);
ModuleRecord* midimap_link_module(const t_midimap_link* link);
int midimap_link_parameter(const t_midimap_link* link);
float midimap_link_value(const t_midimap_link* link, int value);

void midimap_list_links(const t_midimap* map, t_midimap_link_lists& lists);
void midimap_write(const t_midimap* map, std::ostream& stream);
// Empties the buckets, then reads the links of a text; false when the text is malformed.
// Links whose path names no record are skipped; bit channel-1 of the mask marks each read link.
bool midimap_read(t_midimap* map, ModuleRecord* root, std::istream& stream, int* channel_mask);
