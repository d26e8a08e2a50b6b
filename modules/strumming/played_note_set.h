// The held notes of a chord detector reduced to what a chord lookup needs: the lowest note, the
// other pitch classes folded into the octave above it, their mean velocity and the interval
// mask that indexes the voicing tables. Plain arithmetic on small arrays; nothing allocates.
#pragma once

#include <cstdint>

struct PlayedNoteSet {
  static constexpr int capacity = 12;

  // From a velocity per MIDI note 0-127 (0 = not held).
  static PlayedNoteSet fromHeld(const uint8_t velocities[128]);
  // The source's pitch classes other than lowest's, folded above lowest; empty for a lowest
  // note above 127.
  static PlayedNoteSet rerooted(const PlayedNoteSet& source, uint8_t lowest);

  // Removes entries by the musical rules until at most four remain; the mask is left as it was.
  void reduceToFour();
  void removeAt(int i);
  void updateMask();

  uint8_t notes[capacity] = {};
  int count = 0;
  uint8_t velocity = 0;
  int mask = 0;
};
