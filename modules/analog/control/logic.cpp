// Gates on control signals, frame by frame with no carried state, and the toggle that flips on
// each rising clock edge and clears on each rising reset edge (the reset is seen first).
#include "modules/analog/control/logic.h"

#include "dsp/control_signal.h"
#include "modular/empty_callbacks.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modules/analog/analog_support.h"

namespace {

// Exactly 0.1 is neither true nor false: it fails both tests.
bool high(float x) { return x > kGateThreshold; }
// A value that is not a number also fails both comparisons, so it neither sets nor clears anything
// that waits for a level.
bool low(float x) { return x < kGateThreshold; }
float truth(bool value) { return value ? 1.0f : 0.0f; }

// The unnamed second parameter gives this gate the same signature as the others, which the
// templates below require. An input exactly at the threshold is not high, so it gives 1.
float gate_not(float x, float) { return truth(!high(x)); }
float gate_and(float x, float y) { return truth(high(x) && high(y)); }
float gate_nand(float x, float y) { return truth(!(high(x) && high(y))); }
float gate_or(float x, float y) { return truth(high(x) || high(y)); }
float gate_nor(float x, float y) { return truth(!(high(x) || high(y))); }
// Gives 0 only when both inputs are high or both are low. An input exactly at the threshold is
// neither, so paired with 0 it gives 1.
float gate_xor(float x, float y) { return truth(!((high(x) && high(y)) || (low(x) && low(y)))); }
// Compares the raw signals without the threshold: 0.02 against 0.05 gives 1, while equal values
// give 0.
float gate_less(float x, float y) { return truth(x < y); }

struct t_gate : ModuleRecord {
  float sampling_rate;
};

// The second operand of a one-input gate is its own input (the function ignores it).
template <float (*gate)(float, float)>
void process_gate(ModuleRecord* record, int frames) {
  const float* x = module_input_buffer(record, 1);
  const float* y = module_input_buffer(record, record->input_count);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) out[i] = gate(x[i], y[i]);
}

template <float (*gate)(float, float)>
void tick_gate(ModuleRecord* record) {
  // One frame goes through the block code, so both ways of running a gate give the same result.
  process_gate<gate>(record, 1);
}

// The gate is a template argument, so tick and process are ordinary function pointers and the
// record need not store which gate it runs. A gate that reads its second operand must be created
// with 2 inputs, or it would see input 1 twice.
template <float (*gate)(float, float)>
ModuleRecord* create_gate(const char* creation_text, const char* key, int inputs) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_gate* record = create_module_record<t_gate>(inputs, 1);
  if (!record) return nullptr;
  record->sampling_rate = head.rate;
  record->tick = tick_gate<gate>;
  record->process = process_gate<gate>;
  module_set_names(record, key, head.name);
  return record;
}

// ---- toggle

struct t_toggle : ModuleRecord {
  float sampling_rate;
  // Holds 0 or 1, since it is changed only by clearing it and by flipping its lowest bit.
  int output;
  // The two latches are 1 from a rise until the next low sample. They live in the record so that a
  // level held across a block boundary counts as one edge.
  int clock;
  int reset;
};

// An input's latch follows its edges; true on the frame it rises.
bool rises(int& latch, float x) {
  // Between the two tests the latch keeps its value. Inputs of 0, 0.5, the exact threshold, 0.5
  // and 0 report a single rise, at the first 0.5.
  if (high(x) && latch == 0) {
    latch = 1;
    return true;
  }
  if (low(x) && latch == 1) latch = 0;
  return false;
}

void process_toggle(ModuleRecord* record, int frames) {
  t_toggle* t = static_cast<t_toggle*>(record);
  const float* clock = module_input_buffer(record, 1);
  const float* reset = module_input_buffer(record, 2);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) {
    // When both inputs rise on one frame, the output is cleared and then flipped, so it ends at 1
    // whatever it was. A reset that merely stays high does not stop later clock edges from
    // toggling.
    if (rises(t->reset, reset[i])) t->output = 0;
    if (rises(t->clock, clock[i])) t->output ^= 1;
    out[i] = truth(t->output == 1);
  }
}

void tick_toggle(ModuleRecord* record) { process_toggle(record, 1); }

}  // namespace

ModuleRecord* create_logical_not(const char* text) {
  return create_gate<gate_not>(text, "logical_not", 1);
}
ModuleRecord* create_logical_and(const char* text) {
  return create_gate<gate_and>(text, "logical_and", 2);
}
ModuleRecord* create_logical_nand(const char* text) {
  return create_gate<gate_nand>(text, "logical_nand", 2);
}
ModuleRecord* create_logical_or(const char* text) {
  return create_gate<gate_or>(text, "logical_or", 2);
}
ModuleRecord* create_logical_nor(const char* text) {
  return create_gate<gate_nor>(text, "logical_nor", 2);
}
ModuleRecord* create_logical_xor(const char* text) {
  return create_gate<gate_xor>(text, "logical_xor", 2);
}
ModuleRecord* create_logical_less(const char* text) {
  return create_gate<gate_less>(text, "logical_less", 2);
}

// Port 1 is the clock and port 2 the reset, the order process_toggle reads them in.
ModuleRecord* create_toggle(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_toggle* t = create_module_record<t_toggle>(2, 1);
  if (!t) return nullptr;
  t->sampling_rate = head.rate;
  t->tick = tick_toggle;
  t->process = process_toggle;
  t->set_parameter = accept_every_message;
  module_set_names(t, "toggle", head.name);
  return t;
}
