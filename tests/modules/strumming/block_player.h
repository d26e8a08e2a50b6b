// Plays timed events through a MIDI module's record in blocks: input at absolute frame times,
// output answered in absolute frame times.
#pragma once

#include "tests/modules/strumming/event_lists.h"
#include "tests/support/record_rig.h"

struct BlockPlayer {
  Events play(const Events& in, unsigned frames) {
    Events all;
    for (unsigned end = now + frames; now < end; now += block) {
      Events part;
      for (const auto& [t, s, d1, d2] : in)
        if (t >= now && t < now + block) part.emplace_back(t - now, s, d1, d2);
      fill(rig->inputEvents(1), part);
      rig->clearOutputs();
      rig->process(static_cast<int>(block));
      for (const auto& [t, s, d1, d2] : events_of(rig->outputEvents(1)))
        all.emplace_back(t + now, s, d1, d2);
    }
    return all;
  }

  RecordRig* rig = nullptr;
  unsigned now = 0;
  unsigned block = 256;
};

inline Events only(const Events& events, int status) {
  Events kept;
  for (const Event& e : events)
    if (std::get<1>(e) == status) kept.push_back(e);
  return kept;
}

inline Events notes_on(const Events& events) {
  Events kept;
  for (const Event& e : events)
    if ((std::get<1>(e) & 0xF0) == 0x90) kept.push_back(e);
  return kept;
}

// The command-channel controllers from `first` to `last`.
inline Events commands(const Events& events, int first, int last) {
  Events kept;
  for (const Event& e : events)
    if (std::get<1>(e) == 0xB6 && std::get<2>(e) >= first && std::get<2>(e) <= last)
      kept.push_back(e);
  return kept;
}
