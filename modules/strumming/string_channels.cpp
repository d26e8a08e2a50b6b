// The order of a chord detector's events at one instant.
#include "modules/strumming/string_channels.h"

#include <utility>

namespace strings {

namespace {
bool travels_with_strings(const MidiEvent& e) {
  const int type = e.status & 0xF0;
  if (type == 0x80 || type == 0x90) return true;
  return type == 0xB0 && e.data1 > kLastCommandController;
}
}  // namespace

// A stable insertion sort: controller 16, note A and note B at one time come out as A, B, 16.
void sort_string_output(MidiEventBuffer& events) {
  for (uint64_t i = 1; i < events.size(); ++i) {
    if (!travels_with_strings(events.at(i))) continue;
    for (uint64_t j = i; j > 0; --j) {
      MidiEvent& before = events.at(j - 1);
      MidiEvent& moving = events.at(j);
      // Stopping at another time or another string event keeps both the time order and the
      // strings' own order.
      if (before.time != moving.time || travels_with_strings(before)) break;
      std::swap(before, moving);
    }
  }
}

}  // namespace strings
