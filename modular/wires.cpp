// Slots, wires, connections between records and the binding of port tables.
#include "modular/wires.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// One buffer serves every connection operation, so each write replaces the text before it; a
// caller that needs a message later must copy it.
char connection_message[256];

// Takes the slot's own node out of its wire; the wire's other slots stay whole.
void unlink_slot(t_slot* slot) {
  t_wire* head = slot->wire;
  // Every slot points at its wire's first node, so when that node leaves, the slots behind it must
  // be pointed at the next one. The removed slot keeps its old wire pointer and is only fit to be
  // freed.
  if (head->slot == slot) {
    for (t_wire* node = head->next; node; node = node->next) node->slot->wire = head->next;
    return;
  }
  // The head stays, so no other slot's pointer changes. The search has no end test: it relies on
  // the slot being in the list its wire pointer names.
  t_wire* before = head;
  while (before->next->slot != slot) before = before->next;
  before->next = before->next->next;
}

// The table, its slots and each slot's own wire node in one block: a slot's node stays its own
// while joins relink it, so the block goes once every node is out of its wire.
t_slot** new_slots(ModuleRecord* owner, int count, int state) {
  if (count <= 0 || count > kMaxPortCount) return nullptr;
  // All three parts need pointer alignment, so they follow each other without padding. With 8-byte
  // pointers a port takes 8 + 40 + 16 = 64 bytes; for 2 ports the slots start at byte 16 and the
  // nodes at byte 96 of 128.
  const size_t each = sizeof(t_slot*) + sizeof(t_slot) + sizeof(t_wire);
  // The zeroed block leaves signal, carries_events and each node's next empty, so every slot
  // starts as a wire of one node.
  void* block = std::calloc(static_cast<size_t>(count), each);
  if (!block) return nullptr;
  auto** table = static_cast<t_slot**>(block);
  auto* slots = reinterpret_cast<t_slot*>(table + count);
  auto* nodes = reinterpret_cast<t_wire*>(slots + count);
  for (int i = 0; i < count; ++i) {
    t_slot* slot = &slots[i];
    slot->owner = owner;
    slot->state = state;
    slot->number = i + 1;
    slot->wire = &nodes[i];
    nodes[i].slot = slot;
    table[i] = slot;
  }
  return table;
}

void free_slots(t_slot** slots, int count) {
  if (!slots) return;
  // Nodes in this block may be linked into wires of other records, so each one must be out before
  // the block is freed.
  for (int i = count - 1; i >= 0; --i) unlink_slot(slots[i]);
  std::free(slots);
}

void join(t_slot* a, t_slot* b) {
  // Hangs b's whole list behind a's last node, then points b's slots at a's head: a-c joined with
  // b-d gives a-c-b-d. The two wires must differ.
  t_wire* tail = a->wire;
  while (tail->next) tail = tail->next;
  tail->next = b->wire;
  for (t_wire* node = b->wire; node; node = node->next) node->slot->wire = a->wire;
}

bool receives_signal(const t_slot* b) {
  return b->state == kSlotConnectedInput || b->state == kSlotConnectedOutput;
}

int refuse(const t_slot* a, const t_slot* b, const char* format) {
  // The formats name b twice, hence its number is passed twice. The text goes to the trace hook;
  // connection_message keeps what it held.
  module_trace("wires", __LINE__, format, a->number, b->number, b->number);
  return -1;
}

t_slot* slot_at(t_slot** slots, int count, int number) {
  return slots && number >= 1 && number <= count ? slots[number - 1] : nullptr;
}

t_slot* input_slot(const ModuleRecord* record, int number) {
  return record ? slot_at(record->inputs, record->input_count, number) : nullptr;
}

t_slot* output_slot(const ModuleRecord* record, int number) {
  return record ? slot_at(record->outputs, record->output_count, number) : nullptr;
}

const char* name_of(const ModuleRecord* record) { return record->name ? record->name : ""; }

// One side of a connection: the record, the port number asked for, its slot (null when out of
// range) and how many ports of that side the record has.
struct Port {
  const ModuleRecord* record;
  int number;
  t_slot* slot;
  int count;
};

Port input_port(const ModuleRecord* record, int number) {
  // The count is read straight from the record, so the record must not be null here, although
  // input_slot alone accepts null.
  return {record, number, input_slot(record, number), record->input_count};
}

Port output_port(const ModuleRecord* record, int number) {
  return {record, number, output_slot(record, number), record->output_count};
}

// The range checks with their messages, then the join; joined (may be null) reports success.
int connect_ports(const Port& from, const Port& to, const char* from_missing,
                  const char* to_missing, const char* joined) {
  const char* from_name = name_of(from.record);
  const char* to_name = name_of(to.record);
  if (!from.slot || !to.slot) {
    // If both slots are missing, the source side is the one reported. The missing-port formats
    // must take name, number, name, number, name, count; the joined format takes just the first
    // four.
    const Port& short_side = from.slot ? to : from;
    module_write_connection_message(from.slot ? to_missing : from_missing, from_name, from.number,
                                    to_name, to.number, name_of(short_side.record),
                                    short_side.count);
    return -1;
  }
  if (slot_connect(from.slot, to.slot) != 1) return -1;
  if (joined) module_write_connection_message(joined, from_name, from.number, to_name, to.number);
  return 1;
}

// Connects the voice copies oldest first, voice k counted from 1; stops at the first failure.
template <typename Connect>
int connect_copies_in_order(const t_module_node* node, int& k, Connect& connect) {
  if (!node) return 1;
  // Recursing before connecting makes the list's last node the first to connect: for a list C, B,
  // A, copy A gets k = 1, B gets 2 and C gets 3. A failure is passed up and the remaining copies
  // are not tried.
  const int older = connect_copies_in_order(node->next, k, connect);
  return older != 1 ? older : connect(node->record, ++k);
}

template <typename Connect>
int connect_copies_in_order(const ModuleRecord* record, Connect connect) {
  int k = 0;
  return connect_copies_in_order(record->slaves, k, connect);
}

int polyphony_differs() {
  module_write_connection_message(
      "Module connection failed: polyphony of source differs from destination.\n");
  return -1;
}

int fill_ports(float** ports, t_slot** slots, int count, int first, t_signal_assign assign,
               void* pool) {
  for (int i = 0; i < count; ++i) {
    // The assign call must come before slot_buffer, which reads the signal it gives the slot. Each
    // port takes two entries, the buffer and a null: 2 inputs and 1 output put their buffers at 0,
    // 2 and 4.
    assign(pool, slots[i]);
    ports[2 * (first + i)] = slot_buffer(slots[i]);
    ports[2 * (first + i) + 1] = nullptr;
  }
  return first + count;
}

}  // namespace

const char* module_connection_message() { return connection_message; }

void module_write_connection_message(const char* format, ...) {
  va_list values;
  va_start(values, format);
  std::vsnprintf(connection_message, sizeof connection_message, format, values);
  va_end(values);
}

int slot_connect(t_slot* a, t_slot* b) {
  // A join within one wire would make its list a ring.
  if (a->wire == b->wire) return -1;
  // The state of a selects the rule, and each refusal returns before any state or wire has
  // changed.
  switch (a->state) {
    case kSlotFreeOutput:
      // Here b may be a free output as well as a free input; module_connect_outlet relies on that
      // to join a child's output to a container's outlet.
      if (receives_signal(b))
        return refuse(a, b, "can't connect output %d to slot %d :\n slot %d already recive signal \n");
      a->state = kSlotConnectedOutput;
      break;
    case kSlotFreeInput:
      if (receives_signal(b))
        return refuse(a, b, "can't connect input %d to output %d:\nslot %d already recives signal \n");
      // Joined to another input, a stays free, so a container's inlet wired to its children can
      // still receive a signal from outside.
      if (b->state == kSlotFreeOutput) a->state = kSlotConnectedInput;
      break;
    case kSlotConnectedOutput:
      // An output that is already connected may feed further slots; its own state does not change.
      if (receives_signal(b))
        return refuse(a, b, "can't connect out %d to input %d:\nslot %d already recives signal \n");
      break;
    default:
      // A connected input can pass its signal on, but just to inputs that are still free.
      if (b->state != kSlotFreeInput)
        return refuse(a, b, "can't connect inlet %d to input %d:\nslot %d already recives signal \n");
      break;
  }
  // Every accepted path leaves b free up to this point, so testing for a free input is enough to
  // tell the two kinds apart.
  b->state = b->state == kSlotFreeInput ? kSlotConnectedInput : kSlotConnectedOutput;
  join(a, b);
  return 1;
}

bool slot_is_free_output(const t_slot* slot) { return slot && slot->state == kSlotFreeOutput; }
bool slot_is_free_input(const t_slot* slot) { return slot && slot->state == kSlotFreeInput; }
bool slot_is_connected(const t_slot* slot) { return slot && receives_signal(slot); }
// Changes the state without joining anything; from then on slot_connect refuses the slot as a
// destination but still takes it as a source.
void slot_mark_connected_output(t_slot* slot) { slot->state = kSlotConnectedOutput; }
void slot_set_carries_events(t_slot* slot) { slot->carries_events = 1; }
t_signal* slot_signal(const t_slot* slot) { return slot ? slot->signal : nullptr; }

float* slot_buffer(const t_slot* slot) {
  return slot && slot->signal ? slot->signal->buffer : nullptr;
}

MidiEventBuffer* slot_events(const t_slot* slot) {
  return slot && slot->signal ? slot->signal->events : nullptr;
}

MidiEventBuffer* slot_swap_events(t_slot* slot, MidiEventBuffer* events) {
  if (!slot || !slot->signal) return nullptr;
  // The signal is shared, so every slot on the wire sees the new buffer. A null result can mean
  // that there was no signal, in which case the new buffer was not stored, or that the signal had
  // no events.
  MidiEventBuffer* replaced = slot->signal->events;
  slot->signal->events = events;
  return replaced;
}

void wire_set_signal(t_slot* slot, t_signal* signal) {
  // The slot's wire pointer names the first node, so the walk covers the whole wire whichever of
  // its slots is passed.
  for (t_wire* node = slot->wire; node; node = node->next) node->slot->signal = signal;
}

int module_connect(ModuleRecord* source, int output, ModuleRecord* destination, int input) {
  return connect_ports(output_port(source, output), input_port(destination, input),
                       "can't connect %s output %d to %s input %d\n%s has only %d output\n",
                       "can't connect %s output %d to %s input %d\n%s has only %d input\n",
                       nullptr);
}

int module_connect_inlet(ModuleRecord* container, int inlet, ModuleRecord* child, int input) {
  return connect_ports(input_port(container, inlet), input_port(child, input),
                       "can't connect %s inlet %d to %s input %d\n%s has only %d inlet\n",
                       "can't connect %s inlet %d to %s input %d\n%s has only %d input\n",
                       "connect %s inlet %d to %s input %d \n");
}

int module_connect_outlet(ModuleRecord* child, int output, ModuleRecord* container, int outlet) {
  return connect_ports(output_port(child, output), output_port(container, outlet),
                       "can't connect %s output %d to %s outlet %d\n%s has only %d output\n",
                       "can't connect %s output %d to %s outlet %d\n%s has only %d outlet\n",
                       "connect %s output %d to %s outlet %d\n");
}

int module_connect_voices(ModuleRecord* source, int output, ModuleRecord* destination, int input) {
  const int result = module_connect(source, output, destination, input);
  if (result != 1) return result;
  // Without copies on the destination, the main records' join is all there is, even if the source
  // has copies.
  if (!destination->slaves) return 1;
  if (!source->slaves) {
    // A source without copies feeds all destination copies from the same output.
    for (t_module_node* to = destination->slaves; to; to = to->next) {
      const int each = module_connect(source, output, to->record, input);
      if (each != 1) return each;
    }
    return 1;
  }
  t_module_node* from = source->slaves;
  t_module_node* to = destination->slaves;
  while (true) {
    const int pair = module_connect(from->record, output, to->record, input);
    from = from->next;
    to = to->next;
    // Lists of unequal length fail, but joins already made stay: with 3 source and 2 destination
    // copies, two pairs are joined before -1 is returned.
    if (!to) return from ? polyphony_differs() : pair;
    if (!from || pair != 1) return polyphony_differs();
  }
}

int module_connect_poly_to_mono(ModuleRecord* source, int output, ModuleRecord* destination,
                                int input, int step) {
  const int result = module_connect(source, output, destination, input);
  if (result != 1) return result;
  // With input 1 and step 1, the main record goes to input 1 and the copies, oldest first, to 2, 3
  // and 4. A step of 0 fails at the first copy, since that input is already connected.
  return connect_copies_in_order(source, [&](ModuleRecord* copy, int k) {
    return module_connect(copy, output, destination, input + k * step);
  });
}

int module_connect_mono_to_poly(ModuleRecord* source, int output, int step,
                                ModuleRecord* destination, int input) {
  const int result = module_connect(source, output, destination, input);
  if (result != 1) return result;
  // The mirror case: copy k reads output + k * step. A step of 0 is possible here, as one output
  // may feed many inputs.
  return connect_copies_in_order(destination, [&](ModuleRecord* copy, int k) {
    return module_connect(source, output + k * step, copy, input);
  });
}

bool module_input_connected(const ModuleRecord* record, int input) {
  // A container's inlet joined just to its children's inputs still counts as unconnected, because
  // slot_connect leaves it free.
  return slot_is_connected(input_slot(record, input));
}

bool module_output_connected(const ModuleRecord* record, int output) {
  return slot_is_connected(output_slot(record, output));
}

MidiEventBuffer* module_input_events(const ModuleRecord* record, int input) {
  return slot_events(input_slot(record, input));
}

MidiEventBuffer* module_output_events(const ModuleRecord* record, int output) {
  return slot_events(output_slot(record, output));
}

void module_set_port_counts(ModuleRecord* record, int input_count, int output_count) {
  if (!record) return;
  // The old tables must go first, since module_create_slots overwrites their pointers. Existing
  // connections are lost, and the ports table is left as it is until the next bind_tree_ports.
  module_free_slots(record);
  module_create_slots(record, input_count, output_count);
}

bool bind_tree_ports(ModuleRecord* first, t_signal_assign assign, void* pool) {
  bool bound = true;
  for (ModuleRecord* record = first; record; record = record->next_sibling) {
    // The recursive call stands left of && so that the children are bound even after an earlier
    // failure.
    bound = bind_tree_ports(record->first_child, assign, pool) && bound;
    // A graph can be bound again: the old table is released, and the null keeps a record without
    // ports or memory from holding a dangling pointer.
    std::free(record->ports);
    record->ports = nullptr;
    const int count = record->input_count + record->output_count;
    if (count == 0) continue;
    auto** ports = static_cast<float**>(std::calloc(2 * count, sizeof(float*)));
    // A record left without ports would crash its first block: the graph must not run.
    if (!ports) {
      bound = false;
      continue;
    }
    const int next = fill_ports(ports, record->inputs, record->input_count, 0, assign, pool);
    fill_ports(ports, record->outputs, record->output_count, next, assign, pool);
    record->ports = ports;
  }
  return bound;
}

bool port_count_supported(int count) { return count >= 0 && count <= kMaxPortCount; }

void module_create_slots(ModuleRecord* record, int input_count, int output_count) {
  record->inputs = new_slots(record, input_count, kSlotFreeInput);
  // Table and count must agree, as slot_at and bind_tree_ports trust the count; a table that was
  // not made therefore counts as 0 ports.
  record->input_count = record->inputs ? input_count : 0;
  record->outputs = new_slots(record, output_count, kSlotFreeOutput);
  record->output_count = record->outputs ? output_count : 0;
}

void module_free_slots(ModuleRecord* record) {
  // The counts are cleared after this because free_slots needs them to unlink every slot. A second
  // call finds null tables and does nothing.
  free_slots(record->inputs, record->input_count);
  free_slots(record->outputs, record->output_count);
  record->inputs = nullptr;
  record->outputs = nullptr;
  record->input_count = 0;
  record->output_count = 0;
}
