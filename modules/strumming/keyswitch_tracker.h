// The keyswitch notes of the keyswitch channel as the strumming modules follow them, and the
// reordering that lets a keyswitch struck with a played note take effect before that note.
#pragma once

#include <cstdint>

#include "modular/midi_events.h"
#include "modules/strumming/string_channels.h"

class KeyswitchTracker {
public:
  // One byte per keyswitch note: 0 off, else the velocity of its note on.
  using State = uint8_t[strings::kKeyswitchCount];
  static constexpr int kSeveralChanged = strings::kKeyswitchCount;

  // The keyswitch note whose state the event changed, kSeveralChanged when an all-notes-off or
  // all-sound-off cleared more than one, -1 when nothing changed or the event is not of the
  // keyswitch channel.
  static int update(State& state, const MidiEvent& event);
  // Within each run of equal time, moves the keyswitch notes that stand behind the run's first
  // higher note to just before it, in their order.
  static void moveKeyswitchNotesFirst(MidiEventBuffer& events);
};
