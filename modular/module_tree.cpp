// The record tree, containers, searches, voice copies and the freeing of a tree.
#include "modular/module_tree.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "modular/module_factory.h"
#include "modular/wires.h"

namespace {

// Builds record trees from first_child and next_sibling links, then follows those links to tick,
// search, list and free them. Voice copies are separate trees paired with a master tree record by
// record: module_enslave puts each new copy at the front of the master's slaves list, and both
// voice numbering and parameter sending rely on that newest-first order. module_free_slaves ends
// the pairing but keeps the nodes in detached_slaves, so voices can still be counted and fetched
// afterwards. Node lists only refer to records; releasing a list leaves the records alive.
struct t_container {
  // Has to stay the first member: create_container hands out the head's address, and module_free
  // later passes that same address to std::free for the whole block.
  ModuleRecord head;
  void* data;
};

constexpr size_t kPrefixLength = 37;

// Returns a pointer into the given text, not a copy, so it lives only as long as the name does.
const char* plain_name(const char* name, bool prefixed) {
  return prefixed ? name + kPrefixLength : name;
}

const char* plain_name(const char* name) { return plain_name(name, has_unique_id_prefix(name)); }

bool plain_names_equal(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::strcmp(plain_name(a), plain_name(b)) == 0;
}

// One chain, then only the subtree of its last record, as the state reader expects.
template <typename Equal>
ModuleRecord* find_in_chain_then_last(ModuleRecord* first, const char* name, Equal equal) {
  while (first) {
    ModuleRecord* last = first;
    for (ModuleRecord* record = first; record; record = record->next_sibling) {
      if (equal(record->name, name)) return record;
      last = record;
    }
    first = last->first_child;
  }
  return nullptr;
}

// Takes the first match when several siblings compare equal; module_find_by_path does not come
// back to try a later one.
ModuleRecord* find_sibling(ModuleRecord* first, const std::string& name) {
  for (ModuleRecord* record = first; record; record = record->next_sibling)
    if (names_equal(record->name, name.c_str())) return record;
  return nullptr;
}

// Nodes are added at the front, so the first one is the newest copy. Its answer overwrites the
// master's in result; without attached copies the master's answer stays. Detached copies receive
// nothing.
void send_to_master_and_newest(ModuleRecord* record, int parameter_id, float value, int* result) {
  t_parameter_message message = {};
  message.kind = kMessageMidiFloat;
  message.parameter_id = parameter_id;
  message.value.as_float = value;
  *result = record->set_parameter(record, &message);
  if (record->slaves) {
    ModuleRecord* newest = record->slaves->record;
    *result = newest->set_parameter(newest, &message);
  }
}

}  // namespace

void module_add_child(ModuleRecord* parent, ModuleRecord* child) {
  if (!child) return;
  // Walking a pointer to the link handles an empty child list and a non-empty one alike. Siblings
  // already hanging on the child come along, but only the child itself gets its parent set.
  ModuleRecord** end = &parent->first_child;
  while (*end) end = &(*end)->next_sibling;
  *end = child;
  child->parent = parent;
}

ModuleRecord* create_container(const char* creation_text) {
  auto* container = static_cast<t_container*>(std::malloc(sizeof(t_container)));
  if (!container) {
    module_write_connection_message("can't alloacate memory for module %s\n",
                                    creation_text ? creation_text : "");
    return nullptr;
  }
  std::istringstream stream = creation_text_stream(creation_text);
  int inputs = 0, outputs = 0;
  std::string word, name;
  // The counts and the name are checked before module_init runs, so on failure the block owns
  // nothing yet and a plain free is enough.
  if (!(stream >> inputs >> outputs >> word) || !port_count_supported(inputs) ||
      !port_count_supported(outputs) || !creation_name_of(word, name)) {
    module_write_connection_message("can't create container from \"%s\"\n",
                                    creation_text ? creation_text : "");
    std::free(container);
    return nullptr;
  }
  ModuleRecord* record = &container->head;
  module_init(record, inputs, outputs);
  record->name = module_copy_text(name);
  container->data = nullptr;
  record->tick = module_tick_children;
  return record;
}

// Reads the longer creation text and passes a shortened one on: "44100 64 2 2 key name" becomes "2
// 2 name". The rate is checked but not stored, and the block size only has to parse as an integer.
ModuleRecord* create_container_module(const char* creation_text) {
  std::istringstream stream = creation_text_stream(creation_text);
  double rate = 0;
  int block_size = 0, inputs = 0, outputs = 0;
  std::string type_key, name;
  if (!(stream >> rate >> block_size >> inputs >> outputs >> type_key >> name) ||
      !creation_rate_supported(rate)) {
    module_write_connection_message("can't create container from \"%s\"\n",
                                    creation_text ? creation_text : "");
    return nullptr;
  }
  const std::string text = std::to_string(inputs) + " " + std::to_string(outputs) + " " + name;
  ModuleRecord* record = create_container(text.c_str());
  if (record) record->type_key = module_copy_text(type_key.substr(0, kMaxCreationName));
  return record;
}

// Ticks the given record and the siblings after it. A record with children does not get its own
// tick called here; the walk descends into its children instead.
void module_tick_children(ModuleRecord* record) {
  for (; record; record = record->next_sibling) {
    if (record->first_child) module_tick_children(record->first_child);
    else if (record->tick) record->tick(record);
  }
}

// Looks at direct children only and compares the full text, so a unique-id prefix counts as part
// of the name here, unlike in the searches below.
ModuleRecord* module_find_child(const ModuleRecord* record, const char* name) {
  if (!record || !name) return nullptr;
  for (ModuleRecord* child = record->first_child; child; child = child->next_sibling)
    if (child->name && std::strcmp(child->name, name) == 0) return child;
  return nullptr;
}

ModuleRecord* module_find_child_by_name(ModuleRecord* first, const char* name) {
  return find_in_chain_then_last(first, name, names_equal);
}

ModuleRecord* module_find_child_ignoring_id(ModuleRecord* first, const char* name) {
  return find_in_chain_then_last(first, name, plain_names_equal);
}

ModuleRecord* ChildNameIndex::find(const char* name) {
  const bool prefixed = has_unique_id_prefix(name);
  const char* plain = plain_name(name, prefixed);
  // Runs until chain() returns null, so after a miss every chain has been indexed and the second
  // search can go over chains_ directly.
  for (size_t index = 0; const Chain* searched = chain(index); ++index)
    if (ModuleRecord* found = searched->first_equal(name, plain, prefixed)) return found;
  if (!prefixed) return nullptr;  // without a prefix both searches compare the same texts
  for (const Chain& searched : chains_)
    if (ModuleRecord* found = searched.first_with_plain_name(plain)) return found;
  return nullptr;
}

// The first record of the chain whose name names_equal the name.
ModuleRecord* ChildNameIndex::Chain::first_equal(const char* name, const char* plain,
                                                 bool prefixed) const {
  if (!prefixed) return first_with_plain_name(plain);
  // Against a prefixed name, names_equal accepts an unprefixed record with the same plain name or
  // a record with the same prefix. The earlier position wins, as in a linear search: with the
  // unprefixed hit at 4 and the prefix hit at 2, record 2 is returned.
  const auto hits = by_plain_name.find(plain);
  int position = hits == by_plain_name.end() ? kNone : hits->second.first_unprefixed;
  const auto same_prefix = by_prefix.find(std::string_view(name, kPrefixLength));
  if (same_prefix != by_prefix.end() && (position == kNone || same_prefix->second < position))
    position = same_prefix->second;
  return position == kNone ? nullptr : records[position];
}

ModuleRecord* ChildNameIndex::Chain::first_with_plain_name(const char* plain) const {
  const auto hits = by_plain_name.find(plain);
  return hits == by_plain_name.end() ? nullptr : records[hits->second.first];
}

// The returned pointer is good only until the next call, since adding a chain can move the
// vector's elements.
const ChildNameIndex::Chain* ChildNameIndex::chain(size_t index) {
  while (chains_.size() <= index) {
    if (!next_) return nullptr;
    Chain& added = chains_.emplace_back();
    for (ModuleRecord* record = next_; record; record = record->next_sibling)
      added.records.push_back(record);
    added.by_plain_name.reserve(added.records.size());
    for (int position = 0; position < static_cast<int>(added.records.size()); ++position)
      added.add(position);
    // The chain has at least one record because next_ was not null. Only the last record's
    // children continue the search, matching find_in_chain_then_last.
    next_ = added.records.back()->first_child;
  }
  return &chains_[index];
}

void ChildNameIndex::Chain::add(int position) {
  const char* name = records[position]->name;
  if (!name) return;  // matches no name
  const bool prefixed = has_unique_id_prefix(name);
  // Positions are added in ascending order and existing entries are kept, so among duplicates the
  // first record of the chain remains the hit.
  PlainHits& hits = by_plain_name[plain_name(name, prefixed)];
  if (hits.first == kNone) hits.first = position;
  if (prefixed) by_prefix.try_emplace(std::string_view(name, kPrefixLength), position);
  else if (hits.first_unprefixed == kNone) hits.first_unprefixed = position;
}

ModuleRecord* module_find_by_path(const std::vector<std::string>& path, ModuleRecord* root) {
  if (!root || path.empty()) return nullptr;
  size_t component = 0;
  // Naming the root is optional, and component advances only if path[0] matches it. For a root
  // "synth", both {"synth", "osc"} and {"osc"} lead to the child "osc".
  if (names_equal(path[0].c_str(), root->name) && ++component == path.size()) return root;
  for (ModuleRecord* chain = root->first_child;;) {
    ModuleRecord* found = find_sibling(chain, path[component]);
    if (!found) return nullptr;
    // A path that ends below the root must end at a record without children; one that stops at an
    // inner record finds nothing.
    if (++component == path.size()) return found->first_child ? nullptr : found;
    if (!found->first_child) return nullptr;
    chain = found->first_child;
  }
}

// Searches depth first, each record before its children and its whole subtree before the next
// sibling.
ModuleRecord* module_find_by_id(int module_id, ModuleRecord* first) {
  for (ModuleRecord* record = first; record; record = record->next_sibling) {
    if (record->module_id == module_id) return record;
    if (ModuleRecord* found = module_find_by_id(module_id, record->first_child)) return found;
  }
  return nullptr;
}

bool has_unique_id_prefix(const char* name) {
  // The name needs at least one character after the 37 of the prefix, so a plain name is not empty
  // once a prefix is removed. The bounded length check also keeps the index reads below inside the
  // text.
  if (!name || strnlen(name, kPrefixLength + 1) <= kPrefixLength) return false;
  for (size_t position : {0, 9, 14, 19, 24})
    if (name[position] != '_') return false;
  return true;
}

// Two prefixed names are equal when their prefixes are, whatever follows; otherwise the plain
// names decide. The relation is not transitive: "x" equals "x" behind prefix A and "x" behind
// prefix B, yet those two differ from each other.
bool names_equal(const char* a, const char* b) {
  if (!a || !b) return a == b;
  const bool a_prefixed = has_unique_id_prefix(a);
  const bool b_prefixed = has_unique_id_prefix(b);
  if (a_prefixed && b_prefixed) return std::strncmp(a, b, kPrefixLength) == 0;
  return std::strcmp(plain_name(a, a_prefixed), plain_name(b, b_prefixed)) == 0;
}

void module_list_saved(ModuleRecord* parent, ModuleRecord* first, t_module_info_callback callback,
                       void* user_data) {
  static t_module_info info;
  for (ModuleRecord* record = first; record; record = record->next_sibling) {
    // Listing also changes the tree: parents are visited before their children, so clearing the
    // flag here carries an unsaved state down the whole subtree.
    if (parent && !parent->saved) {
      record->saved = 0;
    } else if (record->saved) {
      // The texts are borrowed from the records and info is reused, so a callback that keeps
      // anything must copy it.
      info = {0, parent ? parent->module_id : 0, parent ? parent->name : "root",
              record->module_id, parent ? record->name : "", record->type_key, record->saved,
              record->slaves ? 1 : 0};
      callback(&info, user_data);
    }
    module_list_saved(record, record->first_child, callback, user_data);
  }
}

void module_enslave(ModuleRecord* master, ModuleRecord* slave) {
  if (!master || !slave) return;
  if (auto* node = static_cast<t_module_node*>(std::malloc(sizeof(t_module_node)))) {
    node->record = slave;
    node->next = master->slaves;
    master->slaves = node;
    slave->master = master;
  }
  // Children are paired by position, not by name, so both trees need the same shape and order.
  // Once the copies run out, copy is null and the remaining calls return at once.
  ModuleRecord* copy = slave->first_child;
  for (ModuleRecord* child = master->first_child; child; child = child->next_sibling) {
    module_enslave(child, copy);
    if (copy) copy = copy->next_sibling;
  }
}

// Detaches the copies without freeing their records, after handing them the master's saved and
// spare flags. A record without attached copies ends the descent, so its children are not visited.
void module_free_slaves(ModuleRecord* record) {
  if (!record || !record->slaves) return;
  for (t_module_node* node = record->slaves; node; node = node->next) {
    node->record->master = nullptr;
    node->record->saved = record->saved;
    node->record->spare_flag = record->spare_flag;
  }
  // Only one detached generation is kept; the nodes of an earlier one are released before the
  // current list takes their place.
  free_node_list(record->detached_slaves);
  record->detached_slaves = record->slaves;
  record->slaves = nullptr;
  for (ModuleRecord* child = record->first_child; child; child = child->next_sibling)
    module_free_slaves(child);
}

int module_voice_count(const ModuleRecord* record) {
  if (!record) return 0;
  int count = 1;
  for (const t_module_node* node = record->slaves ? record->slaves : record->detached_slaves; node;
       node = node->next)
    ++count;
  return count;
}

// Voice 0 is the record itself and voice 1 the oldest copy, while the list starts with the newest.
// With three copies the count is 4: k = 1 takes 4 - 1 - 1 = 2 steps to the last node, k = 3 takes
// none.
ModuleRecord* module_voice(ModuleRecord* record, int k) {
  if (k == 0 || !record) return record;
  const int count = module_voice_count(record);
  if (k < 0 || k >= count) return nullptr;
  t_module_node* node = record->slaves ? record->slaves : record->detached_slaves;
  for (int index = count - 1 - k; index > 0; --index) node = node->next;
  return node->record;
}

// Fills the array newest first, the reverse of module_voice's numbering, and ignores detached
// copies.
int module_get_slaves(const ModuleRecord* master, ModuleRecord** slaves, int capacity) {
  int count = 0;
  for (const t_module_node* node = master->slaves; node && count < capacity; node = node->next)
    slaves[count++] = node->record;
  return count;
}

namespace {
// Copies of copies are reached through the recursion, and each record gets the message after its
// own copies.
void send_to_every_voice(ModuleRecord* record, t_parameter_message* message) {
  for (t_module_node* node = record->slaves; node; node = node->next)
    send_to_every_voice(node->record, message);
  record->set_parameter(record, message);
}
}  // namespace

// An owned text must reach every voice before it is freed: the first receiver would free it.
void module_set_parameter_all_voices(ModuleRecord* record, t_parameter_message* message) {
  const uint8_t owned = message->owns_text;
  message->owns_text = 0;
  send_to_every_voice(record, message);
  // message_release_text frees a kind 4 text only when the flag is set, so it must be restored
  // first.
  message->owns_text = owned;
  if (owned) message_release_text(message);
}

int module_set_parameter_first_voice(ModuleRecord* record, int parameter_id, float value) {
  int result = 0;
  send_to_master_and_newest(record, parameter_id, value, &result);
  return result;
}

void module_set_parameter_scaled(ModuleRecord* record, int parameter_id, float amount,
                                 float reference) {
  if (parameter_id < 1 || !record) return;
  // Amounts from 0 to 1 run from 0 to the reference, and from 1 to 2 on to 127. With a reference
  // of 64, 0.5 gives 32 and 1.5 gives 64 + 0.5 * 63 = 95.5. The amount is not clamped here.
  const float value =
      amount <= 1 ? amount * reference : reference + (amount - 1) * (127 - reference);
  int result = 0;
  send_to_master_and_newest(record, parameter_id, value, &result);
}

void module_free(ModuleRecord* record) {
  // Following siblings go too, so a record still linked in a chain takes the rest of that chain
  // with it. Recursion depth grows with the chain's length.
  if (record->next_sibling) module_free(record->next_sibling);
  if (record->first_child) module_free(record->first_child);
  std::free(record->ports);
  record->ports = nullptr;
  module_free_slots(record);
  std::free(record->name);
  std::free(record->type_key);
  record->name = record->type_key = nullptr;
  free_parameter_list(record->parameters);
  record->parameters = nullptr;
  free_node_list(record->slaves);
  free_node_list(record->detached_slaves);
  record->slaves = record->detached_slaves = nullptr;
  // The module's own callback runs after the common fields are released and set to null, so it
  // cannot use the name, ports or parameter list. The block itself goes last because the callback
  // still needs it.
  record->free(record);
  std::free(record);
}

void free_node_list(t_module_node* first) {
  while (first) {
    // The link is read before the node is freed, as it lies inside the node.
    t_module_node* next = first->next;
    std::free(first);
    first = next;
  }
}

void free_text_list(t_text_node* first) {
  while (first) {
    t_text_node* next = first->next;
    std::free(first->text);
    std::free(first);
    first = next;
  }
}
