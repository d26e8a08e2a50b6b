// The harnesses' graph of real records, the gathered creators and the shared round-trip checks.
#include "tests/fuzz/support/fuzz_graph.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "catalogue/categories.h"
#include "catalogue/creator_table.h"
#include "modular/connection_pool.h"
#include "modular/module_factory.h"
#include "modular/module_tree.h"
#include "modular/time_saver.h"
#include "modular/type_repository.h"
#include "modular/wires.h"
#include "modules/modal/electric_piano.h"
#include "modules/modal/mallet.h"
#include "platform/numbers.h"
#include "tests/fuzz/support/fuzz_check.h"

namespace {

// Outputs: 1 a gate that opens at frame 8 of every block, 2 a pitch, 3 a velocity.
struct t_fuzz_source : ModuleRecord {};

constexpr int kGateFrame = 8;

void process_source(ModuleRecord* record, int frames) {
  const float levels[] = {1.0f, 0.5f, 0.8f};
  for (int j = 0; j < record->output_count; ++j) {
    float* out = record->ports[2 * (record->input_count + j)];
    for (int i = 0; i < frames; ++i) out[i] = j == 0 && i < kGateFrame ? 0.0f : levels[j];
  }
}

ModuleRecord* create_source() {
  auto* source = create_module_record<t_fuzz_source>(0, 3);
  if (source) source->process = process_source;
  return source;
}

// Output 1: the events a harness puts on it.
struct t_fuzz_feed : ModuleRecord {};

void process_feed(ModuleRecord*, int) {}

ModuleRecord* create_feed() {
  auto* feed = create_module_record<t_fuzz_feed>(0, 1);
  if (!feed) return nullptr;
  feed->process = process_feed;
  slot_set_carries_events(feed->outputs[0]);
  return feed;
}

bool takes_midi(ModuleRecord* record) {
  for (int j = 0; j < record->input_count; ++j)
    if (record->inputs[j]->carries_events) return true;
  return record->supports_request(record, kCapabilityMidiIn) != 0;
}

const FuzzCreator* creator_of(const std::string& key) {
  for (const FuzzCreator& creator : fuzz_creators())
    if (creator.key == key) return &creator;
  return nullptr;
}

ModuleRecord* create_named(const std::string& key, const std::string& name) {
  const FuzzCreator* creator = creator_of(key);
  return creator ? creator->creator((creator->head + " " + name).c_str()) : nullptr;
}

constexpr const char* kPlainHead = "44100 1024";

// The defaults of a type's creation constants, in order, the first one a sampling rate.
std::string constant_defaults(const ZUBModuleTypeUse& type) {
  std::string head = "44100";
  for (uint32_t i = 1; i < type.constantCount(); ++i) {
    const ZUBParameter* constant = type.constantAt(i);
    head += " " + (constant->isFloat() ? number_text(constant->floatDefault())
                                       : std::to_string(constant->intDefault()));
  }
  return head;
}

// The numbers a type's creation text starts with: its opening (the rate and size, or the size
// alone), else its constants' defaults; empty when neither gives a record (the type stays out of
// the graph).
std::string working_head(ModuleCreator creator, const ZUBModuleTypeUse& type) {
  const std::string opening = creation_opening_text(creation_opening(type), 44100, 1024);
  for (const std::string& head : {opening, constant_defaults(type)}) {
    if (ModuleRecord* record = creator((head + " probe").c_str())) {
      module_free(record);
      return head;
    }
  }
  return {};
}

bool is_mallet(const ModuleRecord* record) {
  const std::string key = record->type_key ? record->type_key : "";
  return key.size() > 6 && key.compare(key.size() - 6, 6, "mallet") == 0;
}

bool is_resonator(const ModuleRecord* record) {
  return record->type_key && std::string(record->type_key) == "zub_resonator";
}

// Gate into every mallet and the resonators' damper, pitches and velocities into the resonators,
// the first mallet's force into each resonator: the struck voice of the instrument.
bool wire_struck_voice(ModuleRecord* parent, ModuleRecord* source) {
  ModuleRecord* mallet = nullptr;
  bool wired = true;
  for (ModuleRecord* child = parent->first_child; child; child = child->next_sibling) {
    if (is_mallet(child)) {
      wired = wired && module_connect(source, 1, child, 1) == 1;
      if (!mallet) mallet = child;
    }
  }
  const int resonator_wires[][2] = {{1, 1}, {2, 3}, {3, 5}, {2, 6}, {3, 8}};
  for (ModuleRecord* child = parent->first_child; child; child = child->next_sibling) {
    if (!is_resonator(child)) continue;
    for (const auto& [output, input] : resonator_wires)
      wired = wired && module_connect(source, output, child, input) == 1;
    if (mallet) wired = wired && module_connect(mallet, 1, child, 2) == 1;
  }
  return wired;
}

// The first line where two texts part, for the report of a broken round trip.
std::string first_difference(const std::string& a, const std::string& b) {
  std::istringstream left(a), right(b);
  std::string x, y;
  for (int line = 1;; ++line) {
    const bool more_left = static_cast<bool>(std::getline(left, x));
    const bool more_right = static_cast<bool>(std::getline(right, y));
    if (!more_left && !more_right) return "texts equal";
    if (!more_left || !more_right || x != y)
      return "line " + std::to_string(line) + ":\n< " + (more_left ? x : "(end)") + "\n> " +
             (more_right ? y : "(end)");
  }
}

}  // namespace

const std::vector<FuzzCreator>& fuzz_creators() {
  static const std::vector<FuzzCreator> creators = [] {
    std::vector<FuzzCreator> list;
    CTypeRepository repository;
    register_all_module_types(repository);
    for (uint32_t i = 0; i < repository.moduleTypeCount(); ++i) {
      const ZUBModuleTypeUse* type = repository.moduleTypeAt(i);
      if (!type->creator()) continue;
      // A catalogue type under a class's key is that class, made by its creator or a wrapper of
      // it: it reads names whole.
      if (class_creator_table().find(type->key()))
        list.push_back({type->key(), type->creator(), CreationStyle::ClassModule, kPlainHead});
      else
        list.push_back({type->key(), type->creator(), CreationStyle::Record,
                        working_head(type->creator(), *type)});
    }
    for (const ClassCreatorRow& row : class_creator_table().rows()) {
      bool known = false;
      for (const FuzzCreator& creator : list) known = known || creator.key == row.typeKey;
      if (!known)
        list.push_back({row.typeKey, row.creator, CreationStyle::ClassModule, kPlainHead});
    }
    // The script builder's own record types, registered outside the catalogue.
    list.push_back({"mallet_sf4", create_mallet_sf4, CreationStyle::Record, kPlainHead});
    list.push_back({"electric_piano", create_electric_piano, CreationStyle::Record, kPlainHead});
    list.push_back({"container", create_container, CreationStyle::Container, "0 0"});
    list.push_back({"container_module", create_container_module, CreationStyle::Container,
                    "44100 1024 0 0 sub_patch"});
    return list;
  }();
  return creators;
}

namespace {

// The voice copy and the nested group are made of the first two; the MIDI harness links all three.
bool always_in(const std::string& key) {
  return key == "zub_mallet" || key == "zub_resonator" || key == "midi_polyphony_manager";
}

template <class Take>
FuzzTypes types_where(Take&& take) {
  const std::vector<FuzzCreator>& creators = fuzz_creators();
  FuzzTypes types(creators.size());
  for (size_t i = 0; i < creators.size(); ++i)
    types[i] = always_in(creators[i].key) || take(i, creators[i].key);
  return types;
}

}  // namespace

FuzzTypes fuzz_all_types() {
  return types_where([](size_t, const std::string&) { return true; });
}

FuzzTypes fuzz_types_named_in(const std::string& text) {
  return types_where(
      [&](size_t, const std::string& key) { return text.find(key) != std::string::npos; });
}

FuzzTypes fuzz_midi_types() {
  static const FuzzTypes types = types_where([](size_t i, const std::string& key) {
    const FuzzCreator& creator = fuzz_creators()[i];
    if (creator.style == CreationStyle::Container || creator.head.empty()) return false;
    ModuleRecord* record = create_named(key, key);
    const bool midi = record && takes_midi(record);
    if (record) module_free(record);
    return midi;
  });
  return types;
}

FuzzTypes fuzz_types_stripe(uint8_t pick) {
  return types_where(
      [&](size_t i, const std::string&) { return i % kFuzzStripes == pick % kFuzzStripes; });
}

void FuzzWriter::write(const t_message& message) {
  if (message.kind == kMessageChars) std::free(message.value.chars);
  if (message.kind == kMessageMidiFloat)
    fuzz_check(std::isfinite(message.value.as_float), "a reported MIDI value is finite",
               "parameter " + std::to_string(message.parameter_id) + " of record " +
                   std::to_string(message.module_id));
}

FuzzGraph::FuzzGraph(const FuzzTypes& types) : FuzzGraph(types, false) {}

FuzzGraph::FuzzGraph(const FuzzTypes& types, bool feedsMidi)
    : types_(types), feedsMidi_(feedsMidi), midi_(create_midi_state()) {
  fuzz_check(midi_ != nullptr, "a MIDI state is made");
  ready_ = initialize(44100, &writer_, nullptr, midi_, nullptr);
}

FuzzGraph::FuzzGraph(ModuleRecord* extra) : extra_(extra), midi_(create_midi_state()) {
  fuzz_check(midi_ != nullptr, "a MIDI state is made");
  ready_ = initialize(44100, &writer_, nullptr, midi_, nullptr);
  // A graph that never got as far as building has not taken the record it was given.
  if (extra_) module_free(extra_);
}

FuzzGraph::~FuzzGraph() {
  destroyGraph();
  free_midi_state(midi_);
}

ModuleRecord* FuzzGraph::add(ModuleRecord* record, ModuleRecord* parent) {
  if (!record) return nullptr;
  module_add_child(parent, record);
  if (!registerModule(record)) return nullptr;
  module_set_saved(record, 1);
  record->observer = &writer_;
  return record;
}

bool FuzzGraph::buildFull(ModuleRecord* top) {
  const std::vector<FuzzCreator>& creators = fuzz_creators();
  for (size_t i = 0; i < creators.size(); ++i) {
    const FuzzCreator& creator = creators[i];
    if (!types_[i] || creator.style == CreationStyle::Container || creator.head.empty()) continue;
    ModuleRecord* record = add(create_named(creator.key, creator.key), top);
    if (!record) return false;
    records_.push_back(record);
  }
  ModuleRecord* master = module_find_child(top, "zub_mallet");
  ModuleRecord* copy = add(create_named("zub_mallet", "zub_mallet_voice_2"), top);
  if (!master || !copy) return false;
  module_enslave(master, copy);
  records_.push_back(copy);

  ModuleRecord* group = add(create_container_module("44100 1024 0 0 voice_group group"), top);
  if (!group) return false;
  for (const char* key : {"zub_mallet", "zub_resonator"}) {
    ModuleRecord* record = add(create_named(key, std::string("inner_") + key), group);
    if (!record) return false;
    records_.push_back(record);
  }
  return addSource(group) && (!feedsMidi_ || addFeed(top));
}

// Not saved, as the source; every input of events at the root hears it.
bool FuzzGraph::addFeed(ModuleRecord* top) {
  feed_ = create_feed();
  if (!feed_) return false;
  module_add_child(top, feed_);
  if (!registerModule(feed_)) return false;
  for (ModuleRecord* record : records_) {
    if (record->parent != top) continue;
    for (int j = 0; j < record->input_count; ++j)
      if (record->inputs[j]->carries_events && module_connect(feed_, 1, record, j + 1) != 1)
        return false;
  }
  return true;
}

MidiEventBuffer* FuzzGraph::feed() const {
  return feed_ ? slot_events(feed_->outputs[0]) : nullptr;
}

// The source is not saved: the state text holds only the real records.
bool FuzzGraph::addSource(ModuleRecord* parent) {
  ModuleRecord* source = create_source();
  if (!source) return false;
  module_add_child(parent, source);
  return registerModule(source) && wire_struck_voice(parent, source);
}

bool FuzzGraph::createGraph() {
  ModuleRecord* top = create_container_module("44100 1024 0 0 fuzz_graph top");
  if (!top) return false;
  bool built = registerModule(top);
  if (ModuleRecord* extra = std::exchange(extra_, nullptr)) {
    records_ = {extra};
    built = built && add(extra, top);
    if (!extra->parent) module_add_child(top, extra);  // freed with the top either way
  } else {
    built = built && buildFull(top);
  }
  if (!built || !addSource(top) || !pool->bindTree(top)) {
    module_free(top);
    records_.clear();
    return false;
  }
  module_set_saved(top, 1);
  processingList = listModules(top);
  refreshStructure();
  return true;
}

std::string FuzzGraph::save() {
  std::ostringstream text;
  saveModuleState(root()->module_id, text);
  return text.str();
}

int FuzzGraph::load(const std::string& text) {
  std::istringstream stream(text);
  return loadModuleState(root()->module_id, stream, false);
}

void FuzzGraph::checkStateRoundTrip() {
  const std::string first = save();
  fuzz_check(load(first) == 0, "a saved state text loads", first);
  const std::string second = save();
  fuzz_check(second == first, "a saved state text saves again the same",
             first_difference(first, second) + "\n--- first save:\n" + first);
}

void FuzzGraph::checkLinkRoundTrip() {
  std::ostringstream first;
  writeLinks(first);
  std::istringstream reading(first.str());
  fuzz_check(readLinks(midi_, reading), "a written link text reads clean", first.str());
  std::ostringstream second;
  writeLinks(second);
  fuzz_check(second.str() == first.str(), "a written link text writes again the same",
             first_difference(first.str(), second.str()) + "\n--- first text:\n" + first.str());
}

// The engine's own order of the records, each record's outputs checked right after it plays
// (free outputs share one buffer, so a check after the block would see only the last writer).
bool FuzzGraph::handleChunk(int frames) {
  for (ModuleRecord* record : processingList) {
    if (record->first_child) continue;
    const TimeSaverChain* group = record->time_saver;
    if (record->process && (!isTimeSaverEnabled() || !group || group->active)) {
      record->process(record, frames);
    } else if (record->process_asleep && isTimeSaverEnabled() && group) {
      record->process_asleep(record, frames);
    }
    checkOutputs(record, frames);
  }
  return true;
}

// An output of MIDI events writes no samples: its buffer holds what another record left there.
void FuzzGraph::checkOutputs(const ModuleRecord* record, int frames) {
  for (int j = 0; j < record->output_count; ++j) {
    if (record->outputs[j] && record->outputs[j]->carries_events) continue;
    const float* out = record->ports[2 * (record->input_count + j)];
    for (int i = 0; out && i < frames; ++i)
      fuzz_check(std::isfinite(out[i]), "a record plays finite samples",
                 std::string(record->name ? record->name : "") + " output " +
                     std::to_string(j + 1) + " frame " + std::to_string(i) + ": " +
                     std::to_string(out[i]));
  }
}

void FuzzGraph::run(int frames) {
  process(midi_, hostOutputs_, frames, nullptr);
  midi_state_clear_block(midi_);
}
