// Event lists of the strumming modules' tests: (time, status, data1, data2) rows in and out of
// event buffers.
#pragma once

#include <tuple>
#include <vector>

#include "modular/midi_events.h"

using Event = std::tuple<unsigned, int, int, int>;
using Events = std::vector<Event>;

inline Events events_of(const MidiEventBuffer& buffer) {
  Events all;
  for (uint64_t i = 0; i < buffer.size(); ++i) {
    const MidiEvent& e = buffer.at(i);
    all.emplace_back(e.time, e.status, e.data1, e.data2);
  }
  return all;
}

inline void fill(MidiEventBuffer& buffer, const Events& events) {
  buffer.clear();
  for (const auto& [time, status, d1, d2] : events)
    buffer.insert(time, static_cast<uint8_t>(status), static_cast<uint8_t>(d1),
                  static_cast<uint8_t>(d2));
}
