// The record tree of a synth: children and containers, searches by name, path and id, the
// listing of saved records, polyphonic voice copies, and the freeing of a whole tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "modular/module_record.h"

// Handed to the callback of module_list_saved; one static record, overwritten for each call.
struct t_module_info {
  int32_t reserved;
  int32_t parent_id;
  const char* parent_name;
  int32_t module_id;
  const char* name;
  const char* type_key;
  int32_t saved;
  int32_t has_voices;
};

typedef void (*t_module_info_callback)(const t_module_info* info, void* user_data);

// Node of a text list; text and node are malloc'd.
struct t_text_node {
  char* text;
  t_text_node* next;
};

void module_add_child(ModuleRecord* parent, ModuleRecord* child);
// "%d %d %63s": inputs, outputs, name.
ModuleRecord* create_container(const char* creation_text);
// "%*f %*d %d %d %63s %63s": rate and block size skipped, inputs, outputs, type key, name.
ModuleRecord* create_container_module(const char* creation_text);
void module_tick_children(ModuleRecord* record);

ModuleRecord* module_find_child(const ModuleRecord* record, const char* name);
ModuleRecord* module_find_child_by_name(ModuleRecord* first, const char* name);
ModuleRecord* module_find_child_ignoring_id(ModuleRecord* first, const char* name);
// For one name after another, the record module_find_child_by_name (first, name) finds, else
// the one module_find_child_ignoring_id (first, name) finds, each in constant time. The names
// asked are not null; the tree and its names must stay as they are while the index is used.
class ChildNameIndex {
public:
  explicit ChildNameIndex(ModuleRecord* first) : next_(first) {}
  ModuleRecord* find(const char* name);

private:
  static constexpr int kNone = -1;
  // Positions in the chain of the first record with a plain name, of any record and of one
  // without a unique-id prefix.
  struct PlainHits {
    int first = kNone;
    int first_unprefixed = kNone;
  };
  // One sibling chain of the search; the keys point into the records' names.
  struct Chain {
    ModuleRecord* first_equal(const char* name, const char* plain, bool prefixed) const;
    ModuleRecord* first_with_plain_name(const char* plain) const;
    void add(int position);
    std::vector<ModuleRecord*> records;
    std::unordered_map<std::string_view, PlainHits> by_plain_name;
    std::unordered_map<std::string_view, int> by_prefix;  // first record with that prefix
  };
  // A chain is indexed only when a search goes past the ones indexed so far; null past the last.
  const Chain* chain(size_t index);

  std::vector<Chain> chains_;
  ModuleRecord* next_;
};

ModuleRecord* module_find_by_path(const std::vector<std::string>& path, ModuleRecord* root);
ModuleRecord* module_find_by_id(int module_id, ModuleRecord* first);
bool names_equal(const char* a, const char* b);
bool has_unique_id_prefix(const char* name);
void module_list_saved(ModuleRecord* parent, ModuleRecord* first, t_module_info_callback callback,
                       void* user_data);

void module_enslave(ModuleRecord* master, ModuleRecord* slave);
void module_free_slaves(ModuleRecord* record);
int module_voice_count(const ModuleRecord* record);
ModuleRecord* module_voice(ModuleRecord* record, int k);
int module_get_slaves(const ModuleRecord* master, ModuleRecord** slaves, int capacity);
void module_set_parameter_all_voices(ModuleRecord* record, t_parameter_message* message);
int module_set_parameter_first_voice(ModuleRecord* record, int parameter_id, float value);
void module_set_parameter_scaled(ModuleRecord* record, int parameter_id, float amount,
                                 float reference);

// Frees the record, its following siblings and all their subtrees.
void module_free(ModuleRecord* record);
void free_node_list(t_module_node* first);
void free_text_list(t_text_node* first);
