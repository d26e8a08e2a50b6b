// Test doubles for the synth graph.
#include "tests/modular/synth_harness.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "modular/module_tree.h"

namespace {

// Implements the probe record and the array queue that the synth tests use in place of real
// modules and a real message source. create_probe installs the probe_ functions as the record's
// callbacks; they get a ModuleRecord, turn it back into its Probe with probe(), and store counts,
// frame sizes and request arguments there. Calls whose order matters also go through note() to the
// log, which is skipped while a probe has none.
void note(Probe* p, const std::string& what) {
  if (p->log) p->log->push_back(p->label + ":" + what);
}

void probe_process(ModuleRecord* record, int frames) {
  Probe* p = probe(record);
  p->frames.push_back(frames);
  if (p->midi)
    p->firstEventTimes.push_back(p->midi->block_events.size() ? p->midi->block_events.at(0).time
                                                              : -1);
  note(p, "process");
}

void probe_asleep(ModuleRecord* record, int frames) { probe(record)->asleepFrames.push_back(frames); }

// The MIDI answer is a number, the channel plus one, so 0 means no MIDI and 4 means channel 3.
int probe_supports(ModuleRecord* record, int code) {
  const Probe* p = probe(record);
  switch (code) {
    case kCapabilityMidiIn: return p->midiAnswer;
    case kCapabilityAudioIn: return p->audioIn;
    case kCapabilityAudioOut: return p->audioOut;
    case kCapabilityHostSync: return p->hostSync;
    default: return 0;
  }
}

int probe_request(ModuleRecord* record, int code, ...) {
  Probe* p = probe(record);
  va_list arguments;
  va_start(arguments, code);
  // The pointer is taken before the code is looked at, so a caller has to pass one pointer with
  // every code, even one answered with 0.
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  switch (code) {
    case kCapabilityMidiIn: p->midi = static_cast<t_midi_state*>(argument); break;
    case kCapabilityAudioIn: p->input = static_cast<AudioInSource*>(argument); break;
    case kCapabilityAudioOut: p->outputs = static_cast<float**>(argument); break;
    case kCapabilityHostSync: p->sync = argument; break;
    default: return 0;
  }
  note(p, "request" + std::to_string(code));
  return 1;
}

int probe_set_parameter(ModuleRecord* record, t_parameter_message* message) {
  note(probe(record), "parameter");
  return module_set_parameter_default(record, message);
}

int probe_load(ModuleRecord* record, std::istream& stream) {
  ++probe(record)->loads;
  return module_load_state_default(record, stream);
}

void probe_reset(ModuleRecord* record) { ++probe(record)->resets; }
void probe_start(ModuleRecord* record) { ++probe(record)->starts; }
void probe_stop(ModuleRecord* record) { ++probe(record)->stops; }
// Ends the C++ members only; the memory came from calloc and is not released here.
void probe_free(ModuleRecord* record) { probe(record)->~Probe(); }

}  // namespace

// Valid because head is the first member of Probe.
Probe* probe(ModuleRecord* record) { return reinterpret_cast<Probe*>(record); }

ModuleRecord* create_probe(const std::string& label, int inputs, int outputs, bool asleep) {
  auto* p = new (std::calloc(1, sizeof(Probe))) Probe();
  ModuleRecord* record = &p->head;
  module_init(record, inputs, outputs);
  p->label = label;
  // Room for 64 blocks keeps push_back from allocating while a test counts allocations.
  p->frames.reserve(64);
  p->firstEventTimes.reserve(64);
  p->asleepFrames.reserve(64);
  record->type_key = module_copy_text("probe");
  record->name = module_copy_text(label);
  record->process = probe_process;
  if (asleep) record->process_asleep = probe_asleep;
  record->supports_request = probe_supports;
  record->special_request = probe_request;
  record->set_parameter = probe_set_parameter;
  record->load_state = probe_load;
  record->reset = probe_reset;
  record->start = probe_start;
  record->stop = probe_stop;
  record->free = probe_free;
  module_add_parameter(record, &p->gain, 0);
  return record;
}

bool ArrayQueue::read(t_message& message) {
  if (head_ == tail_) return false;
  message = slots_[head_ % slots_.size()];
  ++head_;
  return true;
}

// Both counters only grow and the slot is the counter modulo 64, so write 65 lands in slot 0 and
// at most 64 messages may be unread.
void ArrayQueue::write(const t_message& message) { slots_[tail_++ % slots_.size()] = message; }
