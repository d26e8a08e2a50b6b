// A record's own 15-bit noise source, seeded from where the record stands: the id, name and
// voice of the record and of each record above it in its graph, and the place of the record
// that runs that graph as a sub-synth. Two voices, or two records of one graph, play unrelated
// noise, while the same patch built again, reloaded or opened in a second instance plays the
// same noise. A graph gives its records their ids and places only after creating them, so the
// source seeds itself at its first use after its creation and after each restart (a reset; a
// voice woken from sleep for a new note draws on instead).
#pragma once

#include <cstdint>

#include "platform/random15.h"

struct ModuleRecord;

uint32_t record_noise_seed(const ModuleRecord* record);

class RecordNoise {
public:
  // Before the draws of each block.
  void begin(const ModuleRecord* record);
  // The next block starts the sequence again, unless a voice is being woken.
  void restart();
  int next() { return source_.next(); }
  // A draw of its own outside a block's loop: at a note, a strike or a new cycle.
  int draw(const ModuleRecord* record) {
    begin(record);
    return next();
  }

private:
  Random15 source_;
  bool seeded_ = false;
};

// While it lives, the resets on this thread wake sleeping voices for new notes: their noise
// draws on, so the notes of one voice do not all play the same numbers.
class VoiceWake {
public:
  VoiceWake();
  ~VoiceWake();
  VoiceWake(const VoiceWake&) = delete;
  VoiceWake& operator=(const VoiceWake&) = delete;
};

// While it lives, the graph run on this thread is the sub-synth of `host`: the seeds of its
// records take in the host's place, so two sub-synths built alike play unrelated noise.
class InnerGraphPlace {
public:
  explicit InnerGraphPlace(const ModuleRecord* host);
  ~InnerGraphPlace();
  InnerGraphPlace(const InnerGraphPlace&) = delete;
  InnerGraphPlace& operator=(const InnerGraphPlace&) = delete;

private:
  uint32_t outer_;
};
