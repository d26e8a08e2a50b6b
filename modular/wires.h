// Slots and wires: the numbered inputs and outputs of module records, the joins between them,
// the connection operations with their messages, and the binding of a graph's port tables.
#pragma once

#include <cstdint>

#include "modular/module_record.h"

class MidiEventBuffer;
struct t_wire;

// What all slots of one wire share once the graph is bound; the synth's buffer pool owns it.
struct t_signal {
  float* buffer;
  MidiEventBuffer* events;  // null unless the wire carries MIDI events
};

enum SlotState {
  kSlotConnectedInput = 0,
  kSlotConnectedOutput = 1,
  kSlotFreeInput = 2,
  kSlotFreeOutput = 3,
};

struct t_slot {
  ModuleRecord* owner;
  int32_t state;
  int32_t number;  // from 1
  t_signal* signal;
  uint8_t carries_events;
  t_wire* wire;  // the first node of the slot's wire
};

struct t_wire {
  t_slot* slot;
  t_wire* next;
};

int slot_connect(t_slot* a, t_slot* b);
bool slot_is_free_output(const t_slot* slot);
bool slot_is_free_input(const t_slot* slot);
bool slot_is_connected(const t_slot* slot);
void slot_mark_connected_output(t_slot* slot);
void slot_set_carries_events(t_slot* slot);
t_signal* slot_signal(const t_slot* slot);
float* slot_buffer(const t_slot* slot);
MidiEventBuffer* slot_events(const t_slot* slot);
MidiEventBuffer* slot_swap_events(t_slot* slot, MidiEventBuffer* events);
// Gives every slot of the slot's wire the signal (the pool's assign rule uses it).
void wire_set_signal(t_slot* slot, t_signal* signal);

int module_connect(ModuleRecord* source, int output, ModuleRecord* destination, int input);
int module_connect_inlet(ModuleRecord* container, int inlet, ModuleRecord* child, int input);
int module_connect_outlet(ModuleRecord* child, int output, ModuleRecord* container, int outlet);
int module_connect_voices(ModuleRecord* source, int output, ModuleRecord* destination, int input);
int module_connect_poly_to_mono(ModuleRecord* source, int output, ModuleRecord* destination,
                                int input, int step);
int module_connect_mono_to_poly(ModuleRecord* source, int output, int step,
                                ModuleRecord* destination, int input);
bool module_input_connected(const ModuleRecord* record, int input);
bool module_output_connected(const ModuleRecord* record, int output);
MidiEventBuffer* module_input_events(const ModuleRecord* record, int input);
MidiEventBuffer* module_output_events(const ModuleRecord* record, int output);
void module_set_port_counts(ModuleRecord* record, int input_count, int output_count);

// The tree walk of ConnectionBufferPool::bindTree: assigns each slot a signal through the pool's
// assign and builds every record's ports table (malloc'd; module_free releases it). False when
// a ports table could not be allocated.
typedef void (*t_signal_assign)(void* pool, t_slot* slot);
bool bind_tree_ports(ModuleRecord* first, t_signal_assign assign, void* pool);

// The most inputs or outputs a record may have: eight times what any type uses (the polyphony
// manager's 128 outputs). Creation texts asking for more give no record.
constexpr int kMaxPortCount = 1024;
bool port_count_supported(int count);

// Creation and release of a record's slots (module_init, module_free); a count beyond
// kMaxPortCount, or a table that cannot be allocated, leaves the record without those slots.
void module_create_slots(ModuleRecord* record, int input_count, int output_count);
void module_free_slots(ModuleRecord* record);

// The last message written by a connection operation (256 bytes, longer ones cut).
const char* module_connection_message();
void module_write_connection_message(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Debug trace hooks (source tag, line, format, values); they do nothing in this build.
inline void module_trace(const char*, int, const char*, ...) {}
inline void module_trace_text(const char*, int, const char*) {}
