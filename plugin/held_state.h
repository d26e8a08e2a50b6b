// The chunk of an instance whose controller script a budget stopped. The script can say its state
// no more, yet the host keeps setting parameters: the plug-in hands over the script's last state
// text (the one it made or took last, empty when none) together with every host-visible value as
// the host last set it. The same instrument reads it back: the text goes to the controller script,
// then the values to the parameters.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct HeldState {
  std::vector<float> values;  // host-visible values in the script's units, by index
  std::string scriptText;     // the controller's own state text, possibly empty
};

std::string held_state_text(const HeldState& state);

enum class HeldStateReading { kNotHeld, kRead, kDamaged };
// kNotHeld when the bytes do not begin as a held state does (they are the script's own text);
// kDamaged, with the reason, for one that does but cannot be read whole.
HeldStateReading read_held_state(const char* bytes, size_t length, HeldState& state,
                                 std::string& problem);
