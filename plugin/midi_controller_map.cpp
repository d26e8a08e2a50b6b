// The MIDI learn map, its links and the script type __ZUB_LUA_MIDI_MAP_TYPE__.
#include "plugin/midi_controller_map.h"

#include "dsp/ramp.h"
#include "plugin/parameter_storage.h"
#include "script/runtime/lua_support.h"
#include "script/runtime/script_capabilities.h"

namespace {

// Turns MIDI messages into parameter values through one linked list of links per controller id,
// and gives scripts the methods to edit those lists. Removing only marks a link; compact moves
// marked links to a retired list, and reclaimRetired frees them. An audio thread may walk the
// lists meanwhile, so a link is switched on only once its table is filled. Edits use plain loads
// and stores of the list pointers, so they must come from one thread at a time.
const char kMapType[] = "__ZUB_LUA_MIDI_MAP_TYPE__";
const char* const kControlNames[] = {"Channel Pressure", "Pitch Bend", nullptr};
const char kControllerError[] =
    "Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch Bend'.";
const char kChannelError[] = "Expected a MIDI channel between 1 and 16, or nil for the default channel";

// A link on the default channel (16) follows defaultChannel, and takes every channel when that is
// 16 too. With defaultChannel 2 it takes channel 2 only, while a link set to 5 still takes 5.
bool channel_matches(int32_t linkChannel, int defaultChannel, int channel) {
  if (linkChannel == channel) return true;
  return linkChannel == MidiLearnLink::kDefaultChannel &&
         (defaultChannel == channel || defaultChannel == MidiLearnLink::kDefaultChannel);
}

void clear_table(MidiLearnLink* link) {
  for (auto& entry : link->table) entry.store(0.0f, std::memory_order_relaxed);
}

// Null when the userdata holds no map; raises for a value of another type.
MidiControllerMap* check_map(lua_State* state) {
  return *static_cast<MidiControllerMap**>(luaL_checkudata(state, 1, kMapType));
}

// Numbers are cut to whole ones, so 127.9 gives 127; the negated test also turns NaN away. The
// string '7' fails as an unknown name.
int check_controller(lua_State* state, int index) {
  if (lua_type(state, index) == LUA_TNUMBER) {
    const lua_Number number = lua_tonumber(state, index);
    if (!(number >= 0 && number < 128)) luaL_argerror(state, index, kControllerError);
    return static_cast<int>(number);
  }
  return MidiControllerMap::kChannelPressure + luaL_checkoption(state, index, nullptr, kControlNames);
}

// Script channels 1 to 16 become 0 to 15, as in the status byte, so 10 gives 9. Only an explicit
// nil means the default; a missing argument raises.
int check_channel(lua_State* state, int index) {
  if (lua_isnil(state, index)) return MidiLearnLink::kDefaultChannel;
  const lua_Number number = luaL_checknumber(state, index);
  if (!(number >= 1 && number < 17)) luaL_argerror(state, index, kChannelError);
  return static_cast<int>(number) - 1;
}

// Spreads count values over the 128 entries in steps, without interpolation: with 2 values,
// entries 0-63 take the first and 64-127 the second. The count must be 1 to 128, which map_add
// checks.
void fill_table(lua_State* state, MidiLearnLink* link, int list) {
  const int count = static_cast<int>(lua_objlen(state, list));
  for (int k = 0; k < 128; ++k) {
    const int entry = k * count / 128 + 1;
    lua_rawgeti(state, list, entry);
    if (lua_type(state, -1) != LUA_TNUMBER)
      luaL_error(state, "Expected number at index %d of value list", entry);
    link->table[k].store(static_cast<float>(lua_tonumber(state, -1)), std::memory_order_relaxed);
    lua_pop(state, 1);
  }
}

int map_add(lua_State* state) {
  MidiControllerMap* map = check_map(state);
  if (!map) return 0;
  const int id = check_controller(state, 2);
  const int channel = check_channel(state, 3);
  const int target = check_script_int(state, 4);
  const size_t count = lua_istable(state, 5) ? lua_objlen(state, 5) : 0;
  if (count < 1 || count > 128) luaL_argerror(state, 5, "Expected list of 1 to 128 values");
  // Added only after the checks above, so a bad id, channel, target or list size raises with the
  // map unchanged.
  MidiLearnLink* link = map->add(id, channel, target);
  if (!link) luaL_error(state, "Internal error while creating new MIDI link");
  fill_table(state, link, 5);
  // Last, so a value that is not a number raises in fill_table while the link is still off. The
  // release pairs with the acquire in match, which then sees the whole table.
  link->enabled.store(1, std::memory_order_release);
  return 0;
}

int map_remove(lua_State* state) {
  MidiControllerMap* map = check_map(state);
  if (!map) return 0;
  const int id = check_controller(state, 2);
  const int channel = check_channel(state, 3);
  map->remove(id, channel, check_script_int(state, 4));
  return 0;
}

int map_remove_by_parameter(lua_State* state) {
  if (MidiControllerMap* map = check_map(state))
    map->removeByParameter(check_script_int(state, 2));
  return 0;
}

int map_remove_all(lua_State* state) {
  if (MidiControllerMap* map = check_map(state)) map->markAllDeleted();
  return 0;
}

int map_compact(lua_State* state) {
  if (MidiControllerMap* map = check_map(state)) map->compact();
  return 0;
}

int map_control_id_from_string(lua_State* state) {
  if (!check_map(state)) return 0;
  lua_pushinteger(state, MidiControllerMap::kChannelPressure +
                             luaL_checkoption(state, 2, nullptr, kControlNames));
  return 1;
}

int map_check_control_id(lua_State* state) {
  if (!check_map(state)) return 0;
  const int id = check_controller(state, 2);
  if (id < MidiControllerMap::kChannelPressure)
    lua_pushinteger(state, id);
  else
    lua_pushstring(state, kControlNames[id - MidiControllerMap::kChannelPressure]);
  return 1;
}

// Lua truth applies: nil or a missing argument turns the map off, while 0 turns it on.
int map_set_enabled(lua_State* state) {
  if (MidiControllerMap* map = check_map(state)) map->setEnabled(lua_toboolean(state, 2));
  return 0;
}

int map_is_enabled(lua_State* state) {
  MidiControllerMap* map = check_map(state);
  if (!map) return 0;
  lua_pushboolean(state, map->enabled());
  return 1;
}

const luaL_Reg kMapMethods[] = {{"Add", map_add},
                                {"RemoveAll", map_remove_all},
                                {"Remove", map_remove},
                                {"RemoveByParameter", map_remove_by_parameter},
                                {"Compact", map_compact},
                                {"ControlIdFromString", map_control_id_from_string},
                                {"CheckControlId", map_check_control_id},
                                {"SetEnabled", map_set_enabled},
                                {"IsEnabled", map_is_enabled},
                                {nullptr, nullptr}};

}  // namespace

bool MidiLearnLink::match(float& value, int defaultChannel, uint8_t status, uint8_t data1,
                          uint8_t data2) const {
  if (deleted.load(std::memory_order_relaxed) || !enabled.load(std::memory_order_acquire))
    return false;
  if (!channel_matches(channel, defaultChannel, status & 0x0F)) return false;
  int entry = -1;
  // Channel pressure carries its value in data1. Pitch bend uses only data2, its upper seven bits,
  // so the centre position 8192 picks entry 64.
  switch (status & 0xF0) {
    case 0xB0: entry = data1 == id ? data2 : -1; break;
    case 0xD0: entry = id == MidiControllerMap::kChannelPressure ? data1 : -1; break;
    case 0xE0: entry = id == MidiControllerMap::kPitchBend ? data2 : -1; break;
    default: break;
  }
  // Also turns away data bytes above 127, which would index past the table.
  if (entry < 0 || entry > 127) return false;
  const float taken = table[entry].load(std::memory_order_relaxed);
  const bool changed = !same_or_nan(taken, value);
  value = taken;
  return changed;
}

MidiControllerMap::~MidiControllerMap() {
  removeAll();
  reclaimRetired();
}

// Clears the heads without freeing what they hold, so it belongs before the first add.
void MidiControllerMap::init() {
  for (auto& head : heads_) head.store(nullptr);
  enabled_.store(1);
}

MidiLearnLink* MidiControllerMap::add(int32_t id, int32_t channel, int32_t target) {
  if (id < 0 || id >= kIdCount) return nullptr;
  // Deleted links match too, so adding the same link again before compact revives the old one, and
  // a list holds at most one link for each channel and target.
  for (MidiLearnLink* link = heads_[id].load(); link; link = link->next.load()) {
    if (link->channel != channel || link->target != target) continue;
    // Off before the deleted mark goes: a removed link still has its enabled flag and old table.
    link->enabled.store(0, std::memory_order_release);
    link->deleted.store(0);
    clear_table(link);
    return link;
  }
  auto* link = new (std::nothrow) MidiLearnLink;
  if (!link) return nullptr;
  link->id = id;
  link->channel = channel;
  link->target = target;
  link->next.store(heads_[id].load());
  // Published last, with release, so a walk that starts from first finds the link's fields and
  // next already set.
  heads_[id].store(link, std::memory_order_release);
  return link;
}

void MidiControllerMap::remove(int32_t id, int32_t channel, int32_t target) {
  if (id < 0 || id >= kIdCount) return;
  for (MidiLearnLink* link = heads_[id].load(); link; link = link->next.load()) {
    if (link->target == target && link->channel == channel && !link->deleted.load()) {
      link->deleted.store(1);
      return;
    }
  }
}

void MidiControllerMap::removeByParameter(int32_t target) {
  for (auto& head : heads_)
    for (MidiLearnLink* link = head.load(); link; link = link->next.load())
      if (link->target == target) link->deleted.store(1);
}

void MidiControllerMap::markAllDeleted() {
  for (auto& head : heads_)
    for (MidiLearnLink* link = head.load(); link; link = link->next.load()) link->deleted.store(1);
}

void MidiControllerMap::compact() {
  for (auto& head : heads_) {
    std::atomic<MidiLearnLink*>* before = &head;
    // After an unlink, before stays where it is, so a run of deleted links goes in one pass.
    while (MidiLearnLink* link = before->load()) {
      if (!link->deleted.load()) {
        before = &link->next;
        continue;
      }
      // A walker standing on the link still finds the rest of the list through it.
      before->store(link->next.load(), std::memory_order_release);
      link->retired_next = retired_;
      retired_ = link;
    }
  }
}

void MidiControllerMap::reclaimRetired() {
  while (MidiLearnLink* link = retired_) {
    retired_ = link->retired_next;
    delete link;
  }
}

void MidiControllerMap::removeAll() {
  markAllDeleted();
  compact();
}

uint64_t MidiControllerMap::retiredCount() const {
  uint64_t count = 0;
  for (const MidiLearnLink* link = retired_; link; link = link->retired_next) ++count;
  return count;
}

// The userdata holds only the pointer and kMapMethods has no __gc, so the map must outlive every
// script use of it.
void push_midi_map(lua_State* state, MidiControllerMap* map) {
  if (!map) return lua_pushnil(state);
  auto** holder = static_cast<MidiControllerMap**>(lua_newuserdata(state, sizeof(MidiControllerMap*)));
  *holder = map;
  // True only the first time in a Lua state; later calls find the filled metatable on the stack.
  if (luaL_newmetatable(state, kMapType)) {
    lua_pushvalue(state, -1);
    lua_setfield(state, -2, "__index");
    luaL_register(state, nullptr, kMapMethods);
    seal_script_state(state);
  }
  lua_setmetatable(state, -2);
}
