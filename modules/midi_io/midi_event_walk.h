// What the class-based MIDI modules ask of an event (channel message, type) and their walk over
// an input wire's events of the block: those at or after its end wait for the next block.
#pragma once

#include <cstdint>

#include "modular/midi_events.h"

inline bool is_channel_message(const MidiEvent& e) { return e.status >= 0x80 && e.status < 0xF0; }
inline int type_of(const MidiEvent& e) { return e.status & 0xF0; }

template <class Handle>
void walk_block_events(const MidiEventBuffer* input, int frames, Handle handle) {
  if (!input) return;
  const uint32_t end = static_cast<uint32_t>(frames < 0 ? 0 : frames);
  for (uint64_t i = 0; i < input->size() && input->at(i).time < end; ++i) handle(input->at(i));
}
