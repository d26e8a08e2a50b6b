// Playing a guitar string record offline: the left hand pressed at a fret pitch, the palm off,
// one pluck at a given frame, neutral velocity; `more` may change any input per frame.
#pragma once

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/record_rig.h"

// Inputs of the string records, counted from 1.
enum StringInput {
  kPalmGate = 1,
  kLeftHandGate = 2,
  kPluckTrigger = 3,
  kHammerTrigger = 4,
  kFretPitch = 5,
  kPitchModulation = 6,
  kVelocity = 7,
  kPalmControl = 8,
};

constexpr double kOpenPitchHz = 261.625;

// An E major chord: each string's open pitch in semitones from 261.625 Hz and its fret.
struct ChordCourse {
  int open, fret;
};
constexpr ChordCourse kEMajorChord[6] = {{-20, 0}, {-15, 2}, {-10, 2}, {-5, 1}, {-1, 0}, {4, 0}};

inline std::string string_creation(int semitones, int rate = 44100) {
  return std::to_string(rate) + " 1024 " + std::to_string(semitones) + " string";
}

// Renders frames with a pluck rising at `pluckAt` (held 200 frames; after the opening fret switch,
// so that a loss change it applies moves the finger too); answers output `output`.
inline std::vector<float> play_string(
    RecordRig& rig, float fret, int frames, int pluckAt = 1000, int output = 1,
    const std::function<void(int frame, int index)>& more = nullptr) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const int frame = offset + i;
      rig.input(kPalmGate)[i] = 1.0f;
      rig.input(kLeftHandGate)[i] = 1.0f;
      rig.input(kPluckTrigger)[i] = frame >= pluckAt && frame < pluckAt + 200 ? 1.0f : 0.0f;
      rig.input(kHammerTrigger)[i] = 0.0f;
      rig.input(kFretPitch)[i] = fret;
      rig.input(kPitchModulation)[i] = 0.0f;
      rig.input(kVelocity)[i] = 0.5f;
      if (rig.record()->input_count > 7) rig.input(kPalmControl)[i] = 0.0f;
      if (more) more(frame, i);
    }
  });
  return rig.track(output);
}

inline std::vector<float> slice(const std::vector<float>& s, int begin, int end) {
  return std::vector<float>(s.begin() + begin, s.begin() + end);
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The value a state line holds for its key, or NaN when the key is missing.
inline double state_value(const std::string& text, const std::string& key) {
  for (const std::string& line : lines_of(text)) {
    std::istringstream words(line);
    std::string name;
    double value = 0;
    if (words >> name >> value && name == key) return value;
  }
  return std::nan("");
}
