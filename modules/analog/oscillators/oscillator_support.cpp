// The VCOs' fine-tuning law, the tempo LFOs' tempo and their state reader.
#include "modules/analog/oscillators/oscillator_support.h"

#include <algorithm>
#include <cmath>

#include "modular/parameter.h"
#include "modular/tempo.h"
#include "platform/numbers.h"

// The square is always positive, so the lower half negates it: 96 gives x = 0.5 and 0.0625 octave,
// 32 gives -0.0625.
float fine_of_midi(float v) {
  const float x = (v - 64.0f) / 64.0f;
  return v >= 64.0f ? 0.25f * x * x : -0.25f * x * x;
}

int midi_of_fine(float fine) {
  if (fine < 0) return midi_limited(int_toward_zero(64.5 - 64 * std::sqrt(-4.0 * fine)));
  return midi_limited(int_toward_zero(64 * std::sqrt(4.0 * fine) + 64.5));
}

// The second setting counts tenths: 120 and 5 make 120.5.
float held_clock_tempo(int coarse, int fine) {
  const float tempo = static_cast<float>(coarse) + static_cast<float>(fine) * 0.1f;
  return clock_tempo_within_range(tempo);
}

void state_read_whole(const std::string& word, int& value) {
  double number = 0;
  if (number_parse_finite(word.c_str(), number)) value = int_toward_zero(number);
}
