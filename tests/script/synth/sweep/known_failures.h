// The (type, condition) pairs the stress sweep skips until their mends land: empty it as they do.
// A condition stands as a failure report names it, or as its beginning before a '*'; a pair
// stands for every rate and block size. The full sweep found each (KESTREL_SWEEP=full
// KESTREL_SWEEP_KNOWN=run plays them).
#pragma once

struct KnownFailure {
  const char* key;
  const char* condition;
};

constexpr KnownFailure kKnownFailures[] = {
    // Finite but far past full scale at the parameter extremes.
    {"electric_guitar_string", "fast sweep, every parameter at 127"},
    {"electric_guitar_string", "gates 3, every parameter at 127"},
    {"electric_guitar_string", "gates 40, every parameter at 127"},
    {"electric_guitar_string", "slow sweep, every parameter at 127"},
    {"electric_guitar_string", "square 25 Hz, every parameter at 127"},
    // Past their own resonance peak with the cutoff modulated at audio rate at the top resonance.
    {"vlowpass2", "pitch noise 5 oct, every parameter at 127"},
    {"vhighpass2", "pitch noise 5 oct, every parameter at 127"},
    {"vbandpass2", "pitch noise 5 oct, every parameter at 127"},
    {"vlowpass4", "pitch noise 5 oct, every parameter at 127"},
    // No cause found yet.
    {"guitar_string", "fast sweep, every parameter at 127"},
    {"guitar_string", "slow sweep, every parameter at 127"},
    {"guitar_string", "square 440 Hz, every parameter at 127"},
    {"guitar_string_tx3", "fast sweep, every parameter at 127"},
    {"guitar_string_tx3", "gates 3, every parameter at 127"},
    {"guitar_string_tx3", "gates 40, every parameter at 127"},
    {"guitar_string_tx3", "noise, every parameter at 127"},
    {"guitar_string_tx3", "slow sweep, every parameter at 127"},
    {"guitar_string_tx3", "square 25 Hz, every parameter at 127"},
    {"guitar_string_tx3", "square 440 Hz, every parameter at 127"},
    {"mv_mallet", "noise, every parameter at 127"},
    {"mv_mallet", "noise, stiffness at 0"},
    {"shifter", "pitch noise 5 oct, every parameter at 127"},
    {"vn_amp", "slow sweep, every parameter at 127"},
};
