// The module record's head, its base callbacks and the parameter-list operations.
#include "modular/module_record.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>

#include "modular/message_queue.h"
#include "modular/parameter.h"
#include "modular/state_text.h"
#include "modular/wires.h"

// The transparent marker, together with std::equal_to<>, lets by_name be searched with a
// string_view, so looking up a C string needs no temporary std::string.
struct ParameterNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// An id names one entry (adding a parameter of a listed id replaces the entry's parameter); a
// name may stand on several, and the first in list order answers it.
struct ParameterIndex {
  std::unordered_map<int, t_parameter_entry*> by_id;
  std::unordered_map<std::string, t_parameter_entry*, ParameterNameHash, std::equal_to<>> by_name;
};

namespace {

// emplace leaves an existing key alone, so calling this in list order keeps the first entry of a
// shared name. A parameter whose name is null gets no key and can be found by id only.
void index_name(ParameterIndex& index, t_parameter_entry* entry) {
  if (const char* name = entry->parameter->getName()) index.by_name.emplace(name, entry);
}

// Rebuilds the name map from the list. With entries 1 and 2 both named "a", the name answers entry
// 1; once entry 1 is renamed "b", the walk gives "b" to entry 1 and "a" to entry 2.
void index_names_anew(const t_parameter_list& list) {
  list.index->by_name.clear();
  for (t_parameter_entry* entry = list.first; entry; entry = entry->next)
    index_name(*list.index, entry);
}

bool same_name(const char* a, const char* b) {
  return a == b || (a && b && std::strcmp(a, b) == 0);
}

// Answers null for a null record, a record without list or index, an unknown id, and an entry
// carrying any bit of excluded_flags. Passing 0 excludes nothing.
t_parameter_entry* find_entry(const ModuleRecord* record, int parameter_id, int excluded_flags) {
  if (!record || !record->parameters || !record->parameters->index) return nullptr;
  const auto& by_id = record->parameters->index->by_id;
  const auto found = by_id.find(parameter_id);
  if (found == by_id.end() || (found->second->flags & excluded_flags)) return nullptr;
  return found->second;
}

t_parameter_entry* find_entry_by_name(const ModuleRecord* record, const char* name) {
  if (!record || !record->parameters || !record->parameters->index || !name) return nullptr;
  // Only read here: the editor's and the engine's threads may look names up at once.
  const auto& by_name = record->parameters->index->by_name;
  const auto found = by_name.find(std::string_view(name));
  return found == by_name.end() ? nullptr : found->second;
}

// Kind 4 with the parameter's own text, or kind 7/2 with a number; the get operations share it.
void fill_message(const ModuleRecord* record, const Parameter* parameter,
                  t_parameter_message* message, int numeric_kind) {
  message->parameter_id = parameter->getId();
  message->module_id = record->module_id;
  // The text is lent, not copied: the message points at the parameter's own string and owns_text
  // is 0, so message_release_text leaves it alone. The receiver must neither write to it nor keep
  // it longer than the parameter does. A text parameter whose getText is null is answered with its
  // number instead.
  if (parameter->isText() && parameter->getText()) {
    message->kind = kMessageText;
    message->value.text = const_cast<std::string*>(parameter->getText());
    message->owns_text = 0;
    return;
  }
  message->kind = numeric_kind;
  message->value.as_float =
      numeric_kind == kMessagePhysical ? parameter->getDisplayValue() : parameter->getMidi();
}

void fill_answer_head(const ModuleRecord* record, int parameter_id, int kind,
                      t_parameter_message* message) {
  message->kind = kind;
  message->parameter_id = parameter_id;
  message->module_id = record->module_id;
}

void report_loaded(ModuleRecord* record, const t_parameter_entry* entry) {
  if (!record->observer) return;
  const int id = entry->parameter->getId();
  if (entry->flags & kParameterReportDisplayText)
    record->observer->writeString(record, id, entry->parameter->getDisplayText().c_str());
  else
    record->observer->writeFromModule(record, id);
}

// The parameter takes the text before parameter_changed runs, so a callback that reads the
// parameter sees the loaded state.
void set_loaded(ModuleRecord* record, t_parameter_entry* entry, const std::string& text) {
  entry->parameter->setStateText(text);
  record->parameter_changed(record, entry->parameter->getId(), kParameterLoaded);
}

// The load filter of the record's flags for one entry.
bool load_filter_allows(const ModuleRecord* record, int flags) {
  // While preset_load is set, preset-class entries pass and the others need preset_member.
  // Otherwise ordinary entries pass, and preset-class ones only with skip_preset_content at 0. A
  // record fresh from module_init has preset_load 0 and skip_preset_content 1, so this filter
  // holds back just its preset-class entries.
  if (record->preset_load) return (flags & kParameterPresetClass) || record->preset_member;
  return !(flags & kParameterPresetClass) || !record->skip_preset_content;
}

template <typename Apply>
void for_record_and_voices(ModuleRecord* record, Apply apply) {
  // The record itself comes first, then each record in its slaves list; the slaves of those
  // records are not visited.
  apply(record);
  for (t_module_node* node = record->slaves; node; node = node->next) apply(node->record);
}

// Answers whether the parameter moved, by comparing its value and display value before and after
// the setter. Writing the value it already has gives false, and so does a kind other than the
// three numeric ones, which touches nothing.
bool set_numeric(Parameter* parameter, const t_parameter_message* message) {
  const float value = parameter->getValue();
  const float display = parameter->getDisplayValue();
  switch (message->kind) {
    case kMessageMidiInt: parameter->setMidiInt(message->value.as_int); break;
    case kMessageMidiFloat: parameter->setMidi(message->value.as_float); break;
    case kMessagePhysical: parameter->setHeldValue(message->value.as_float); break;
    default: return false;
  }
  return parameter->getValue() != value || parameter->getDisplayValue() != display;
}

}  // namespace

void module_init(ModuleRecord* record, int input_count, int output_count) {
  // Wipes the whole head, so module_init has to run before any field of it is filled. A factory
  // sets its own callbacks afterwards, as create_module_record does with free.
  std::memset(record, 0, sizeof(ModuleRecord));
  record->set_parameter = module_set_parameter_default;
  record->free = module_free_default;
  record->save_state = module_save_state_default;
  record->load_state = module_load_state_default;
  record->save_extra_state = module_save_extra_state_default;
  record->load_extra_state = module_load_extra_state_default;
  record->get_parameter = module_get_parameter_default;
  record->special_request = module_special_request_default;
  record->supports_request = module_supports_request_default;
  record->start = module_start_default;
  record->stop = module_stop_default;
  record->set_sampling_rate = module_set_sampling_rate_default;
  record->reset = module_reset_default;
  record->set_midi_channel = module_set_midi_channel_default;
  record->get_midi_channel = module_get_midi_channel_default;
  record->parameter_changed = module_parameter_changed_default;
  record->version = 1;
  record->loaded_version = 1;
  record->skip_preset_content = 1;
  module_create_slots(record, input_count, output_count);
  record->parameters = static_cast<t_parameter_list*>(std::calloc(1, sizeof(t_parameter_list)));
}

int module_get_version(const ModuleRecord* record) { return record->version; }
int module_get_loaded_version(const ModuleRecord* record) { return record->loaded_version; }

void module_set_version(ModuleRecord* record, int version) {
  record->version = version;
  record->loaded_version = version;
}

// A nonzero flag makes the load functions report parameters to the observer once they are loaded.
void module_set_saved(ModuleRecord* record, int flag) { record->saved = flag; }
void module_set_spare_flag(ModuleRecord* record, int flag) { record->spare_flag = flag; }

// Sets preset_member, which load_filter_allows reads for entries outside the preset class, on the
// record and its slaves.
void module_set_flag_all_voices(ModuleRecord* record, int value) {
  if (record) for_record_and_voices(record, [value](ModuleRecord* r) { r->preset_member = value; });
}

int module_get_preset_member(const ModuleRecord* record) {
  return record ? record->preset_member : 0;
}

void module_set_skip_preset_content(ModuleRecord* record) {
  if (record) for_record_and_voices(record, [](ModuleRecord* r) { r->skip_preset_content = 1; });
}

void module_clear_skip_preset_content(ModuleRecord* record) {
  if (record) for_record_and_voices(record, [](ModuleRecord* r) { r->skip_preset_content = 0; });
}

void module_set_preset_load(ModuleRecord* record) {
  if (record) for_record_and_voices(record, [](ModuleRecord* r) { r->preset_load = 1; });
}

void module_clear_preset_load(ModuleRecord* record) {
  if (record) for_record_and_voices(record, [](ModuleRecord* r) { r->preset_load = 0; });
}

void module_set_time_saver(ModuleRecord* record, TimeSaverChain* group) {
  if (record) record->time_saver = group;
}

// Adds an entry, or swaps the parameter of the entry that already has this id. A swapped entry
// keeps its place in the list and its first flags; the flags argument counts only for a new entry.
// The list just points at the parameter, and parameter_changed runs in both cases.
void module_add_parameter(ModuleRecord* record, Parameter* parameter, int flags) {
  if (!record || !record->parameters || !parameter) return;
  t_parameter_list* list = record->parameters;
  if (!list->index && !(list->index = new (std::nothrow) ParameterIndex)) return;
  const int id = parameter->getId();
  if (t_parameter_entry* entry = find_entry(record, id, 0)) {
    // Compared before the swap, while the entry still holds the old parameter, which therefore
    // must be alive at this point.
    const bool renamed = !same_name(entry->parameter->getName(), parameter->getName());
    entry->parameter = parameter;
    // Where the old name went next and the new one now stands depend on list order.
    if (renamed) index_names_anew(*list);
  } else {
    auto* added = static_cast<t_parameter_entry*>(std::calloc(1, sizeof(t_parameter_entry)));
    if (!added) return;
    added->parameter = parameter;
    added->flags = flags;
    added->previous = list->last;
    if (list->last) list->last->next = added;
    else list->first = added;
    list->last = added;
    list->count++;
    list->index->by_id.emplace(id, added);
    index_name(*list->index, added);
  }
  record->parameter_changed(record, id, kParameterAdded);
}

Parameter* module_find_parameter(const ModuleRecord* record, int parameter_id) {
  t_parameter_entry* entry = find_entry(record, parameter_id, 0);
  return entry ? entry->parameter : nullptr;
}

Parameter* module_find_parameter_by_name(const ModuleRecord* record, const char* name) {
  t_parameter_entry* entry = find_entry_by_name(record, name);
  return entry ? entry->parameter : nullptr;
}

int module_query_parameter(ModuleRecord* record, int parameter_id, t_parameter_message* message) {
  if (!record) return 1;
  if (t_parameter_entry* entry = find_entry(record, parameter_id, kParameterHidden)) {
    // A text parameter is answered with kMessageText and still returns 0, so the caller has to
    // look at the kind before reading as_float.
    fill_message(record, entry->parameter, message, kMessagePhysical);
    return 0;
  }
  record->get_parameter(record, message->parameter_id, message);
  return message->kind == kMessagePhysical ? 0 : 1;
}

float module_get_parameter_float(ModuleRecord* record, int parameter_id) {
  if (!record || !record->get_parameter) return 0;
  t_parameter_message message = {};
  record->get_parameter(record, parameter_id, &message);
  float value = 0;
  message_midi_number(message, value);
  return value;
}

bool message_midi_number(const t_parameter_message& message, float& value) {
  if (message.kind == kMessageMidiInt) value = static_cast<float>(message.value.as_int);
  else if (message.kind == kMessageMidiFloat) value = message.value.as_float;
  else return false;
  return true;
}

void message_fill_midi_int(const ModuleRecord* record, int parameter_id, int value,
                           t_parameter_message* message) {
  fill_answer_head(record, parameter_id, kMessageMidiInt, message);
  message->value.as_int = value;
}

void message_fill_midi_float(const ModuleRecord* record, int parameter_id, float value,
                             t_parameter_message* message) {
  fill_answer_head(record, parameter_id, kMessageMidiFloat, message);
  message->value.as_float = value;
}

void message_fill_physical(const ModuleRecord* record, int parameter_id, float value,
                           t_parameter_message* message) {
  fill_answer_head(record, parameter_id, kMessagePhysical, message);
  message->value.as_float = value;
}

// On failure a text the message owns is freed, so the caller must not read it after false. A
// kMessagePhysical number counts as failure too, because only the two MIDI kinds are accepted.
bool message_number(t_parameter_message* message, float& value) {
  if (message_midi_number(*message, value)) return true;
  message_release_text(message);
  return false;
}

// Writes the parameter alone: neither parameter_changed nor the observer is called, unlike in
// module_load_parameter_pairs.
int module_set_parameter_text_by_name(ModuleRecord* record, const char* name,
                                      const std::string& text) {
  Parameter* parameter = module_find_parameter_by_name(record, name);
  if (!parameter) return 0;
  parameter->setStateText(text);
  return 1;
}

int module_get_parameter_text_by_name(const ModuleRecord* record, const char* name,
                                      std::string& text) {
  const Parameter* parameter = module_find_parameter_by_name(record, name);
  if (!parameter) return 0;
  text = parameter->getStateText();
  return 1;
}

// Applies the pairs in order, so a repeated name ends with its last value. An unknown name turns
// the answer to 0, but the pairs after it are still applied. Neither kParameterNotLoaded nor the
// load filter is consulted here.
int module_load_parameter_pairs(ModuleRecord* record, const t_parameter_pairs& pairs) {
  int all_found = 1;
  for (const auto& [name, value] : pairs) {
    t_parameter_entry* entry = find_entry_by_name(record, name.c_str());
    if (!entry) {
      all_found = 0;
      continue;
    }
    set_loaded(record, entry, value);
    if (record->saved) report_loaded(record, entry);
  }
  return all_found;
}

// The names are the input and the values are filled in place; a pair with an unknown name keeps
// the value it came with and makes the answer 0.
int module_save_parameter_pairs(const ModuleRecord* record, t_parameter_pairs& pairs) {
  int all_found = 1;
  for (auto& [name, value] : pairs)
    if (!module_get_parameter_text_by_name(record, name.c_str(), value)) all_found = 0;
  return all_found;
}

// Frees the entries and the index but not the Parameter objects, which the list only points at.
void free_parameter_list(t_parameter_list* list) {
  if (!list) return;
  for (t_parameter_entry* entry = list->first; entry;) {
    t_parameter_entry* next = entry->next;
    std::free(entry);
    entry = next;
  }
  delete list->index;
  std::free(list);
}

// The pointer is nulled after freeing, so a second call does no harm. kMessageChars is freed
// whatever owns_text says, so its characters must come from the C allocator.
void message_release_text(t_parameter_message* message) {
  if (message->kind == kMessageText && message->owns_text) {
    delete message->value.text;
    message->value.text = nullptr;
    message->owns_text = 0;
  } else if (message->kind == kMessageChars) {
    std::free(message->value.chars);
    message->value.chars = nullptr;
  }
}

bool module_parameter_is_read_out(const ModuleRecord* record, int parameter_id) {
  const t_parameter_entry* entry = find_entry(record, parameter_id, 0);
  return entry && (entry->flags & kParameterNotSettable);
}

// Runs parameter_changed only when something moved: an equal text or an unchanged number stays
// silent. Entries marked kParameterNotSettable are treated like unknown ids. The answer is 0
// whether or not anything was set.
int module_set_parameter_default(ModuleRecord* record, t_parameter_message* message) {
  t_parameter_entry* entry =
      find_entry(record, message->parameter_id, kParameterNotSettable);
  Parameter* parameter = entry ? entry->parameter : nullptr;
  if (parameter && parameter->isText() && message->kind == kMessageText && message->value.text) {
    const std::string* own = parameter->getText();
    if (own && *own != *message->value.text) {
      parameter->setText(*message->value.text);
      record->parameter_changed(record, message->parameter_id, kParameterSet);
    }
  } else if (parameter && set_numeric(parameter, message)) {
    record->parameter_changed(record, message->parameter_id, kParameterSet);
  }
  // An owned text nobody took would otherwise be lost.
  if (message->kind == kMessageText) message_release_text(message);
  return 0;
}

// Returns 1 and leaves the message untouched for an unknown or hidden id. Numbers are answered
// through getMidi, whereas module_query_parameter takes the display value of a listed parameter.
int module_get_parameter_default(ModuleRecord* record, int parameter_id,
                                 t_parameter_message* message) {
  t_parameter_entry* entry = find_entry(record, parameter_id, kParameterHidden);
  if (!entry) return 1;
  fill_message(record, entry->parameter, message, kMessageMidiFloat);
  return 0;
}

int module_save_state_default(ModuleRecord* record, std::ostream& stream,
                              const char* indentation) {
  if (!record || !record->parameters) return 0;
  for (t_parameter_entry* entry = record->parameters->first; entry; entry = entry->next) {
    const char* name = entry->parameter->getName();
    if (!name || !*name || (entry->flags & kParameterNotSaved)) continue;
    state_write_line(stream, indentation, name, entry->parameter->getStateText());
    stream.flush();
  }
  return 0;
}

int module_load_state_default(ModuleRecord* record, std::istream& stream) {
  // With a first child the block is handed to read_module_tree, and the record's own parameters
  // are neither loaded nor reported.
  if (record->first_child) {
    if (read_module_tree(record->first_child, stream, true) != 0) return -1;
    return state_block_end(stream) ? 0 : -1;
  }
  if (!record->parameters) return 0;
  const int result = state_read_pairs(stream, [record](const std::string& name,
                                                       const std::string& value) {
    t_parameter_entry* entry = find_entry_by_name(record, name.c_str());
    if (entry && !(entry->flags & kParameterNotLoaded) && load_filter_allows(record, entry->flags))
      set_loaded(record, entry, value);
  });
  // Reports every entry, not just those the text named, and does so whatever the result is.
  if (record->saved)
    for (t_parameter_entry* entry = record->parameters->first; entry; entry = entry->next)
      report_loaded(record, entry);
  return result;
}

// Writes an empty text as the placeholder, so a name without a value still has a word after it.
// The placeholder must not be null, nor be the name of a parameter of this record, since
// module_load_state_paired would take it for the next name.
int module_save_state_paired(ModuleRecord* record, std::ostream& stream, const char* indentation,
                             const char* placeholder) {
  if (!record || !record->parameters) return 0;
  for (t_parameter_entry* entry = record->parameters->first; entry; entry = entry->next) {
    const char* name = entry->parameter->getName();
    if (!name || !*name || (entry->flags & kParameterNotSaved)) continue;
    const std::string text = entry->parameter->getStateText();
    state_write_line(stream, indentation, name, text.empty() ? placeholder : text);
  }
  stream.flush();
  return 0;
}

namespace {
bool valueless(const t_parameter_entry* entry) {
  return entry && ((entry->flags & kParameterTableText) || entry->parameter->getStateText().empty());
}
}  // namespace

int module_load_state_paired(ModuleRecord* record, std::istream& stream) {
  if (record->first_child || !record->parameters)
    return module_load_state_default(record, stream);
  // Holds a word that was read in the place of a value but turned out to be a parameter name; the
  // next round starts with it instead of reading a new one.
  std::string carried;
  for (;;) {
    std::string name = std::move(carried);
    carried.clear();
    if (name.empty()) {
      if (state_block_end(stream)) break;
      name = state_read_word(stream);
      if (name.empty()) return -1;
    }
    t_parameter_entry* entry = find_entry_by_name(record, name.c_str());
    const bool taken =
        entry && !(entry->flags & kParameterNotLoaded) && load_filter_allows(record, entry->flags);
    if (valueless(entry)) {
      // Its value word, if any, is a placeholder; the record still learns that it was loaded.
      const bool ends = state_block_end(stream);
      std::string word = ends ? std::string() : state_read_word(stream);
      if (!ends && word.empty()) return -1;
      // In the text "a b 5", with a valueless and b not, the word "b" names a parameter, so a is
      // loaded with an empty text and b is carried; the next round reads 5 as its value. A word
      // that names no parameter is not carried.
      if (find_entry_by_name(record, word.c_str())) carried = std::move(word);
      // Only a kParameterTableText entry keeps the word as its value; for other valueless entries
      // the word is dropped and the loaded text is empty.
      const bool has_text = (entry->flags & kParameterTableText) && carried.empty();
      if (taken) set_loaded(record, entry, has_text ? word : std::string());
      if (ends) break;
      continue;
    }
    const std::string value = state_read_word(stream);
    // A name with no word after it fails the load here. Parameters set before that point stay set,
    // and the reports below are not sent.
    if (value.empty()) return -1;
    if (taken) set_loaded(record, entry, value);
  }
  if (record->saved)
    for (t_parameter_entry* entry = record->parameters->first; entry; entry = entry->next)
      report_loaded(record, entry);
  return 0;
}

void module_free_default(ModuleRecord*) {}

int module_save_extra_state_default(ModuleRecord*, std::ostream&, const char*, int) { return 0; }

int module_load_extra_state_default(ModuleRecord*, std::istream&, int, std::streampos) {
  return 0;
}

int module_special_request_default(ModuleRecord*, int, ...) { return 0; }
int module_supports_request_default(ModuleRecord*, int) { return 0; }
void module_start_default(ModuleRecord*) {}
void module_stop_default(ModuleRecord*) {}
void module_set_sampling_rate_default(ModuleRecord*, int) {}
void module_reset_default(ModuleRecord*) {}
int module_set_midi_channel_default(ModuleRecord*, int) { return 1; }
int module_get_midi_channel_default(ModuleRecord*) { return 0; }
void module_parameter_changed_default(ModuleRecord*, int, int) {}

// The copy is the caller's to release with free(), and is null when the allocation fails. The
// extra byte takes the terminating zero along.
char* module_copy_text(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}
