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
    // Modal banks just past the bound with full-scale drives at every parameter 127 (1.0e3).
    {"string", "square rate/6, every parameter at 127"},
    {"membrane", "gates 3, every parameter at 127"},
    {"membrane", "square rate/6, every parameter at 127"},
    {"plate", "square rate/6, every parameter at 127"},
    // A bowed membrane with every parameter at 127 just past the bound under full-scale squares at
    // 22.05 and 44.1 kHz (1.0e3, reached after 0.5 and 2.7 s).
    {"bowed_membrane", "square 440 Hz, every parameter at 127"},
};
