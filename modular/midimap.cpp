// Module table, controller links, link values and learning, and the text form of the links.
#include "modular/midimap.h"

#include <cerrno>
#include <climits>
#include <cctype>
#include <cstdlib>
#include <istream>
#include <new>
#include <ostream>

#include "modular/midi_state.h"
#include "modular/module_tree.h"
#include "modular/state_text.h"
#include "platform/numbers.h"

namespace {

// Links MIDI controllers to module parameters and keeps the table that finds modules by id. Links
// hang in one chain per channel and controller, channels counted from 1, and each chain owns its
// links but not the modules they point at. A link stores its range both as ends, for the text
// form, and as the range and scaled minimum that midimap_link_value uses; learning updates both.
// Links and channel records are tied by use counts: midimap_use_link_channels takes one use per
// link, and clearing or removing a parameter's links with a state gives them back. midimap_write
// and midimap_read carry links to and from text, naming modules by their path below the root.
bool valid_bucket(int channel, int controller) {
  return channel >= 1 && channel <= MIDIMAP_CHANNELS && controller >= 0 &&
         controller < MIDIMAP_CONTROLLERS;
}

bool valid_id(int id) { return id >= 0 && id < MIDIMAP_MODULES; }

// Visits by channel, then controller, then chain order. The link's next is read after the visit,
// so a visitor must not delete the link.
template <typename Visit>
void for_each_link(const t_midimap* map, Visit visit) {
  for (int channel = 1; channel <= MIDIMAP_CHANNELS; ++channel) {
    for (int controller = 0; controller < MIDIMAP_CONTROLLERS; ++controller) {
      for (t_midimap_link* link = map->links[channel - 1][controller]; link; link = link->next)
        visit(link, channel, controller);
    }
  }
}

// One parameter may be linked to several controllers, or twice to the same one; all those links
// are visited.
template <typename Visit>
void for_each_target_link(t_midimap* map, const ModuleRecord* record, int parameter,
                          Visit visit) {
  for_each_link(map, [&](t_midimap_link* link, int, int) {
    if (link->module == record && link->parameter == parameter) visit(link);
  });
}

// Unlinks every link of the bucket that `match` picks (at most one when `once`); answers how many.
template <typename Match>
int unlink_matching(t_midimap_link** bucket, Match match, bool once) {
  int removed = 0;
  // place is the address of the pointer that leads to the current link, either the bucket's head
  // or the previous link's next. Removing the first link therefore needs no special case, and
  // after a removal place already leads to the following link.
  for (t_midimap_link** place = bucket; *place;) {
    if (!match(*place)) {
      place = &(*place)->next;
      continue;
    }
    t_midimap_link* gone = *place;
    *place = gone->next;
    delete gone;
    ++removed;
    if (once) break;
  }
  return removed;
}

float clamp_unit(float x) {
  // Written as a negated comparison so that a NaN, for which every comparison is false, becomes 0
  // too.
  if (!(x > 0.0f)) return 0.0f;
  return x > 1.0f ? 1.0f : x;
}

// After learning, the ends the text writes follow the learned range.
void remember_learned_ends(t_midimap_link* link) {
  link->minimum = link->scaled_minimum / 127.0f;
  link->maximum = link->minimum + link->range;
}

// Lists the outermost level first and leaves out both the root and the module itself: for osc
// inside B inside A below the root the answer is A, B. Nothing is listed for a module directly
// below the root.
std::vector<std::string> enclosing_names_below_root(const ModuleRecord* module) {
  std::vector<std::string> names;
  for (const ModuleRecord* up = module->parent; up && up->parent; up = up->parent)
    names.insert(names.begin(), up->name ? up->name : "");
  return names;
}

bool parse_int_word(const std::string& word, int& value) {
  // strtol reads an empty word as 0 without complaint, so it is refused beforehand.
  if (word.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(word.c_str(), &end, 10);
  // errno tells of a number too large for long, a character left at end of something like 12x, and
  // the limits matter where long is wider than int.
  if (errno || *end || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool parse_float_word(const std::string& word, float& value) {
  double parsed = 0;
  // The range is checked while the number is still a double, since narrowing one that float cannot
  // represent is undefined.
  if (!number_parse_whole(word.c_str(), parsed) || !number_fits_float(parsed)) return false;
  value = static_cast<float>(parsed);
  return true;
}

// The fields of one link in the order midimap_write puts them: name, parameter, channel,
// controller, minimum, maximum.
struct LinkLine {
  std::string name;
  int parameter = 0, channel = 0, controller = 0;
  float minimum = 0, maximum = 0;
};

// A word of the text, or none when it holds a zero byte: compared or converted as a C string it
// would end there ("\0" matching a record without a name, "\0x" reading as the number 0).
std::string read_link_word(std::istream& stream) {
  std::string word = state_read_word(stream);
  if (word.find('\0') != std::string::npos) word.clear();
  return word;
}

bool read_link_line(std::istream& stream, LinkLine& line) {
  line.name = read_link_word(stream);
  // The && chain reads the words strictly from left to right and stops at the first bad one. The
  // line is then only partly filled and the stream stands in its middle, so the caller must not go
  // on reading from there.
  return !line.name.empty() && parse_int_word(read_link_word(stream), line.parameter) &&
         parse_int_word(read_link_word(stream), line.channel) &&
         parse_int_word(read_link_word(stream), line.controller) &&
         parse_float_word(read_link_word(stream), line.minimum) &&
         parse_float_word(read_link_word(stream), line.maximum);
}

// Reading adds each link at the front; turning every bucket over restores the text's order.
void reverse_buckets(t_midimap* map) {
  for (auto& channel : map->links) {
    for (t_midimap_link*& bucket : channel) {
      t_midimap_link* reversed = nullptr;
      // Moves links from the front of one chain to the front of the other, reusing them, so
      // nothing is allocated and nothing can fail halfway.
      while (t_midimap_link* link = bucket) {
        bucket = link->next;
        link->next = reversed;
        reversed = link;
      }
      bucket = reversed;
    }
  }
}

// Only peeks at the character it answers, so a word that starts with it can still be read whole.
int next_visible_char(std::istream& stream) {
  int c = stream.peek();
  while (c != std::char_traits<char>::eof() && std::isspace(static_cast<unsigned char>(c))) {
    stream.get();
    c = stream.peek();
  }
  return c;
}

}  // namespace

t_midimap* create_midimap() {
  t_midimap* map = new (std::nothrow) t_midimap();
  // Ids are handed out from 1, so 0 never comes from midimap_new_module_id, though the table
  // accepts it.
  if (map) map->next_module_id = 1;
  return map;
}

void free_midimap(t_midimap* map) {
  if (!map) return;
  midimap_clear(map);
  delete map;
}

int midimap_new_module_id(t_midimap* map) {
  // Once the table's ids are used up, every further call answers -1, which midimap_set_module
  // refuses.
  if (!valid_id(map->next_module_id)) return -1;
  return map->next_module_id++;
}

// A null record empties the slot. The id counter does not move, so an id chosen by the caller is
// not skipped by midimap_new_module_id.
bool midimap_set_module(t_midimap* map, ModuleRecord* record, int id) {
  if (!valid_id(id)) return false;
  map->modules[id] = record;
  return true;
}

ModuleRecord* midimap_module_by_id(const t_midimap* map, int id) {
  return map && valid_id(id) ? map->modules[id] : nullptr;
}

// The message is used up: a text it owns is freed whether or not a record takes it.
void midimap_dispatch_parameter(t_midimap* map, t_parameter_message* message) {
  if (ModuleRecord* record = midimap_module_by_id(map, message->module_id))
    module_set_parameter_all_voices(record, message);
  message_release_text(message);
}

// Links count channels from 1 and records from 0: link channel 10 uses record 9.
int midimap_link_channel_record(int channel) { return channel - 1; }

// Puts the link at the front of its chain without looking for an equal one, so adding twice gives
// two links. No use of the channel record is taken here; that is left to the caller.
bool midimap_add_link(t_midimap* map, ModuleRecord* record, int parameter, int channel,
                      int controller, float minimum, float maximum) {
  if (!record || !valid_bucket(channel, controller)) return false;
  t_midimap_link*& bucket = map->links[channel - 1][controller];
  // Ends 0.25 and 0.75 give range 0.5 and scaled minimum 31.75. A maximum below the minimum gives
  // a negative range, a link that falls as the controller rises.
  t_midimap_link* link = new (std::nothrow) t_midimap_link{
      record, parameter, maximum - minimum, 127.0f * minimum, bucket, minimum, maximum};
  if (!link) return false;
  bucket = link;
  return true;
}

// Removes one link, the most recently added of equal ones while the chain is in the order of
// adding. Unlike midimap_remove_parameter_links it releases no channel use.
bool midimap_remove_link(t_midimap* map, ModuleRecord* record, int parameter, int channel,
                         int controller) {
  if (!valid_bucket(channel, controller)) return false;
  return unlink_matching(
             &map->links[channel - 1][controller],
             [&](const t_midimap_link* link) {
               return link->module == record && link->parameter == parameter;
             },
             true) > 0;
}

// The new link is added even when there was no old one to remove. Channel uses stay as they were,
// so a move to another channel leaves their balance to the caller.
void midimap_move_link(t_midimap* map, ModuleRecord* record, int old_channel, int old_controller,
                       int old_parameter, int new_parameter, int new_controller, int new_channel,
                       float minimum, float maximum) {
  midimap_remove_link(map, record, old_parameter, old_channel, old_controller);
  midimap_add_link(map, record, new_parameter, new_channel, new_controller, minimum, maximum);
}

int midimap_remove_parameter_links(t_midi_state* state, t_midimap* map, ModuleRecord* record,
                                   int parameter) {
  int total = 0;
  for (int channel = 1; channel <= MIDIMAP_CHANNELS; ++channel) {
    for (int controller = 0; controller < MIDIMAP_CONTROLLERS; ++controller) {
      const int removed = unlink_matching(
          &map->links[channel - 1][controller],
          [&](const t_midimap_link* link) {
            return link->module == record && link->parameter == parameter;
          },
          false);
      // One release for each link removed, matching the one use per link that
      // midimap_use_link_channels takes. Without a state the links go and the counts stay.
      for (int i = 0; state && i < removed; ++i)
        midi_state_release_channel(state, midimap_link_channel_record(channel));
      total += removed;
    }
  }
  return total;
}

bool midimap_has_links(const t_midimap* map, const ModuleRecord* record, int parameter) {
  bool found = false;
  for_each_link(map, [&](const t_midimap_link* link, int, int) {
    found = found || (link->module == record && link->parameter == parameter);
  });
  return found;
}

void midimap_learn_min(t_midimap* map, const ModuleRecord* record, int parameter, float x) {
  x = clamp_unit(x);
  for_each_target_link(map, record, parameter, [x](t_midimap_link* link) {
    // Keeps the upper end in place while the lower one moves: ends 0 and 1 with x at 0.25 leave
    // range 0.75. This must come before the next line, which overwrites the old scaled minimum it
    // needs.
    link->range = link->scaled_minimum / 127.0f + link->range - x;
    link->scaled_minimum = 127.0f * x + 0.4f;
    remember_learned_ends(link);
  });
}

void midimap_learn_max(t_midimap* map, const ModuleRecord* record, int parameter, float x) {
  // Widened by a hundredth, then held to 1: 0.5 becomes 0.505, and 1 stays 1.
  const float widened = clamp_unit(1.01f * x);
  for_each_target_link(map, record, parameter, [widened](t_midimap_link* link) {
    // Takes off the 0.4 that midimap_learn_min added. After a minimum learned at 0.25 the scaled
    // minimum is 32.15, so a maximum learned at 0.5 gives 0.505 - 0.25 = 0.255. A maximum below
    // the minimum turns the link into a falling one.
    link->range = widened - (link->scaled_minimum - 0.4f) / 127.0f;
    remember_learned_ends(link);
  });
}

// Deletes the links only; the module table and the id counter stay. A state, when given, gets one
// release per link.
void midimap_clear(t_midimap* map, t_midi_state* state) {
  for (int channel = 1; channel <= MIDIMAP_CHANNELS; ++channel) {
    for (int controller = 0; controller < MIDIMAP_CONTROLLERS; ++controller) {
      const int removed = unlink_matching(
          &map->links[channel - 1][controller], [](const t_midimap_link*) { return true; },
          false);
      for (int i = 0; state && i < removed; ++i)
        midi_state_release_channel(state, midimap_link_channel_record(channel));
    }
  }
}

// Takes a use for each link, not for each channel: three links on one channel add three. Calling
// it again for the same links counts them again, and the extra uses would keep records alive after
// the links are gone.
void midimap_use_link_channels(const t_midimap* map, t_midi_state* state) {
  if (!state) return;
  for_each_link(map, [state](const t_midimap_link*, int channel, int) {
    midi_state_use_channel(state, midimap_link_channel_record(channel));
  });
}

t_midimap_link* midimap_first_link(const t_midimap* map, int channel, int controller) {
  if (!map || !valid_bucket(channel, controller)) return nullptr;
  return map->links[channel - 1][controller];
}

t_midimap_link* midimap_next_link(const t_midimap_link* link) {
  return link ? link->next : nullptr;
}

ModuleRecord* midimap_link_module(const t_midimap_link* link) {
  return link ? link->module : nullptr;
}

int midimap_link_parameter(const t_midimap_link* link) { return link ? link->parameter : 0; }

float midimap_link_value(const t_midimap_link* link, int value) {
  if (!link) return 0.0f;
  // The result is on the 0..127 scale. With range 0.5 and scaled minimum 31.75, value 0 gives
  // 31.75 and 127 gives 95.25, which is 127 times the maximum of 0.75.
  const float x = static_cast<float>(value) * link->range + link->scaled_minimum;
  // A falling link lands a little lower so that its truncated MIDI value is not one too high.
  return link->range < 0.0f ? x - 0.3f : x;
}

// The lists run in parallel: the same index in each describes the same link. Entries are appended,
// so lists that are not empty keep what they hold.
void midimap_list_links(const t_midimap* map, t_midimap_link_lists& lists) {
  for_each_link(map, [&](const t_midimap_link* link, int channel, int controller) {
    const ModuleRecord* module = link->module;
    lists.type_keys.emplace_back(module->type_key ? module->type_key : "");
    std::vector<std::string> path;
    // Runs from the module up to and including the root, the opposite direction to the levels that
    // midimap_write puts out.
    for (const ModuleRecord* up = module; up; up = up->parent)
      path.emplace_back(up->name ? up->name : "");
    lists.paths.push_back(std::move(path));
    lists.parameters.push_back(link->parameter);
    lists.controllers.push_back(controller);
    lists.channels.push_back(channel);
    lists.minimums.push_back(link->minimum);
    lists.maximums.push_back(link->maximum);
  });
}

void midimap_write(const t_midimap* map, std::ostream& stream) {
  for_each_link(map, [&](const t_midimap_link* link, int channel, int controller) {
    const std::vector<std::string> levels = enclosing_names_below_root(link->module);
    // Every link carries its whole path on its own line. For osc inside A, parameter 3, channel 1
    // and controller 7, the line opens with { A osc 3 1 7, then come the two ends and one closing
    // brace per level.
    for (const std::string& level : levels) stream << "{ " << level << ' ';
    stream << (link->module->name ? link->module->name : "") << ' ' << link->parameter << ' '
           << channel << ' ' << controller << ' ' << number_text(link->minimum) << ' '
           << number_text(link->maximum) << ' ';
    for (std::size_t i = 0; i < levels.size(); ++i) stream << "} ";
    stream << '\n';
  });
}

bool midimap_read(t_midimap* map, ModuleRecord* root, std::istream& stream, int* channel_mask) {
  int mask = 0;
  // The old links go before anything is read, so they are lost even if the text proves damaged. No
  // state is passed, so this call gives back no channel uses.
  midimap_clear(map);
  std::vector<std::string> path;
  bool clean = true;
  for (int c = next_visible_char(stream); c != std::char_traits<char>::eof();
       c = next_visible_char(stream)) {
    if (c == '{') {
      stream.get();
      const std::string level = read_link_word(stream);
      if (level.empty()) {
        clean = false;
        break;
      }
      path.push_back(level);
    } else if (c == '}') {
      stream.get();
      if (path.empty()) {
        clean = false;
        break;
      }
      path.pop_back();
    } else {
      LinkLine line;
      if (!read_link_line(stream, line)) {
        clean = false;
        break;
      }
      // The module's name joins the open levels just for the lookup and comes off again, leaving
      // the path to the braces.
      path.push_back(line.name);
      ModuleRecord* record = module_find_by_path(path, root);
      path.pop_back();
      // A line whose module is not found, or whose channel or controller is out of range, is
      // skipped without making the text count as damaged. The mask has bit 0 for link channel 1,
      // and since the add succeeded first, the shift sees valid channels only.
      if (record && midimap_add_link(map, record, line.parameter, line.channel,
                                     line.controller, line.minimum, line.maximum))
        mask |= 1 << midimap_link_channel_record(line.channel);
    }
  }
  // Also runs after an early break, so links read before the damage stay in the map, in the text's
  // order.
  reverse_buckets(map);
  if (channel_mask) *channel_mask = mask;
  // A text cut inside a level is as damaged as a malformed line.
  return clean && path.empty();
}
