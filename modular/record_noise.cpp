// The seeds of records' own noise sources, from their places in their graphs.
#include "modular/record_noise.h"

#include "modular/module_record.h"

namespace {

// The place of the graph run on this thread: 0 for a top-level graph.
thread_local uint32_t graph_place = 0;
thread_local bool waking_voices = false;

// 0 for a record that is no voice copy, k for voice k of its master.
uint32_t voice_number(const ModuleRecord* record) {
  const ModuleRecord* master = record->master;
  if (!master) return 0;
  uint32_t count = 1, from_front = 0;
  for (const t_module_node* node = master->slaves; node; node = node->next, ++count)
    if (node->record == record) from_front = count - 1;
  // New copies go to the front of the list: the last node is voice 1.
  return count - 1 - from_front;
}

}  // namespace

uint32_t record_noise_seed(const ModuleRecord* record) {
  Random15Key key;
  key.add(graph_place);
  for (const ModuleRecord* r = record; r; r = r->parent)
    key.add(static_cast<uint32_t>(r->module_id)).add(r->name).add(voice_number(r));
  return key.seed();
}

// A draw while the record is still being created (before it has its name) seeds again at the
// next use, so voices made alike still draw apart once named.
void RecordNoise::begin(const ModuleRecord* record) {
  if (seeded_) return;
  source_.seed(record_noise_seed(record));
  seeded_ = record->name != nullptr;
}

void RecordNoise::restart() {
  if (!waking_voices) seeded_ = false;
}

VoiceWake::VoiceWake() { waking_voices = true; }

VoiceWake::~VoiceWake() { waking_voices = false; }

InnerGraphPlace::InnerGraphPlace(const ModuleRecord* host) : outer_(graph_place) {
  graph_place = record_noise_seed(host);
}

InnerGraphPlace::~InnerGraphPlace() { graph_place = outer_; }
