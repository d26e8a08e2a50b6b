// The script's MIDI learn map: per controller id (0-127 controllers, 128 channel pressure, 129
// pitch bend) a list of links, each turning the 128 values of that controller on one channel (or
// any) into values of one parameter. The audio thread walks the lists without a lock; removed
// links are retired and freed only when the owner knows no walk is running.
#pragma once

#include <lua.hpp>

#include <atomic>
#include <cstdint>

struct MidiLearnLink {
  int32_t id = 0;
  int32_t channel = 0;  // 0-15, or kDefaultChannel
  int32_t target = 0;   // the parameter number as the script gave it (1-based)
  std::atomic<float> table[128];  // read by the audio thread while a reuse clears it
  std::atomic<MidiLearnLink*> next{nullptr};
  std::atomic<uint8_t> deleted{0};
  std::atomic<uint8_t> enabled{0};
  MidiLearnLink* retired_next = nullptr;

  static constexpr int32_t kDefaultChannel = 16;

  // True when the link takes the message and its table entry differs from value (a NaN counts
  // as equal); value then holds the entry.
  bool match(float& value, int defaultChannel, uint8_t status, uint8_t data1,
             uint8_t data2) const;
};

class MidiControllerMap {
public:
  static constexpr int32_t kIdCount = 130;
  static constexpr int32_t kChannelPressure = 128;
  static constexpr int32_t kPitchBend = 129;

  MidiControllerMap() { init(); }
  ~MidiControllerMap();
  MidiControllerMap(const MidiControllerMap&) = delete;
  MidiControllerMap& operator=(const MidiControllerMap&) = delete;

  void init();
  // Null for an id above 129 or when memory cannot be had. A link of the same channel and target
  // is reused, disabled with a zero table until its owner fills and enables it.
  MidiLearnLink* add(int32_t id, int32_t channel, int32_t target);
  void remove(int32_t id, int32_t channel, int32_t target);
  void removeByParameter(int32_t target);
  void markAllDeleted();
  // Unlinks deleted links; they stay in memory, retired, until reclaimRetired.
  void compact();
  // Frees the retired links. Only while no walk of the lists can be running.
  void reclaimRetired();
  void removeAll();

  const MidiLearnLink* first(int32_t id) const { return heads_[id].load(std::memory_order_acquire); }
  bool enabled() const { return enabled_.load() != 0; }
  void setEnabled(bool on) { enabled_.store(on ? 1 : 0); }
  uint64_t retiredCount() const;

private:
  std::atomic<MidiLearnLink*> heads_[kIdCount];
  std::atomic<uint8_t> enabled_{1};
  MidiLearnLink* retired_ = nullptr;
};

// Pushes a userdata of the type __ZUB_LUA_MIDI_MAP_TYPE__ for the map (nil for a null map).
void push_midi_map(lua_State* state, MidiControllerMap* map);
