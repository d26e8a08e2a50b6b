// The bytes of a MIDI message as a wire carries them, for every place outside MIDI comes in
// (a host's events, a device's messages, a file's tracks).
#pragma once

#include <cstdint>

// A data byte held to 7 bits, except in system exclusive messages (status 0xF0 or 0xF7), whose
// bytes, like those of the engine's special events, pass whole: held so where they enter, no
// receiver indexes a 128-entry table past its end.
inline uint8_t midi_data_byte(uint8_t status, uint8_t data) {
  return status == 0xF0 || status == 0xF7 ? data : static_cast<uint8_t>(data & 0x7F);
}
