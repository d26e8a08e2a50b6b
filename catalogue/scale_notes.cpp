// The parameters a module takes on one scale only, or stores without hearing, by type key: one
// row each, a trailing '*' naming every parameter that starts so.
#include "catalogue/scale_notes.h"

#include <cstring>

namespace {

enum Scales { kPhysicalOnly = 1, kMidiOnly = 2, kNeither = 3 };

struct ScaleNote {
  const char* key;
  const char* parameter;
  Scales ignored;  // the scales a value set on is taken and changes nothing
  const char* text;
};

constexpr const char* kMidiStepsOnly = "takes MIDI steps only; use scale = 'midi' "
                                       "(g.setOldSchoolValue)";
constexpr const char* kPhysicalOnlyText = "takes its physical value only; use scale = 'physical' "
                                          "(g.setInternalValue)";

const ScaleNote kNotes[] = {
    {"electric_guitar_string", "semitone_offset", kMidiOnly,
     "is the open string of the creation text: a physical value (semitones) sets it and resets "
     "the string; a MIDI step does nothing"},
    {"guitar_soundboard", "__body_amp_*", kMidiOnly, kPhysicalOnlyText},
    {"guitar_string", "__body_filter_*", kMidiOnly, kPhysicalOnlyText},
    {"guitar_string", "body_Q", kNeither,
     "is kept and saved but not heard: the body peaks' qualities are __body_filter_Q_1 and _2"},
    {"guitar_string", "body_attenuation_dB", kNeither,
     "is kept and saved but not heard: the body peaks' levels are __body_filter_amp_1 and _2"},
    {"guitar_string", "semitone_offset", kMidiOnly,
     "is the open string of the creation text: a physical value (semitones) sets it and resets "
     "the string; a MIDI step does nothing"},
    {"stereo_audio_out", "on", kPhysicalOnly, kMidiStepsOnly},
    {"sync_ping_pong_delay", "delay", kPhysicalOnly, kMidiStepsOnly},
    {"sync_ping_pong_delay", "dry", kPhysicalOnly, kMidiStepsOnly},
    {"sync_ping_pong_delay", "wet", kPhysicalOnly, kMidiStepsOnly},
    {"vn_sync_chorus", "alt_tempo", kPhysicalOnly, kMidiStepsOnly},
    {"vn_sync_chorus", "mix", kPhysicalOnly, kMidiStepsOnly},
    {"vn_sync_lfo", "once", kPhysicalOnly, kMidiStepsOnly},
};

bool names(const char* pattern, const char* name) {
  const std::size_t length = std::strlen(pattern);
  if (length > 0 && pattern[length - 1] == '*') return std::strncmp(pattern, name, length - 1) == 0;
  return std::strcmp(pattern, name) == 0;
}

int bit(ParameterScale scale) { return scale == ParameterScale::Physical ? kPhysicalOnly : kMidiOnly; }

}  // namespace

const char* parameter_scale_note(const char* typeKey, const char* parameterName,
                                 ParameterScale scale) {
  if (!typeKey || !parameterName) return nullptr;
  for (const ScaleNote& note : kNotes)
    if ((note.ignored & bit(scale)) && std::strcmp(note.key, typeKey) == 0 &&
        names(note.parameter, parameterName))
      return note.text;
  return nullptr;
}

std::string parameter_scale_notes_text(const char* typeKey) {
  std::string text;
  for (const ScaleNote& note : kNotes) {
    if (!typeKey || std::strcmp(note.key, typeKey) != 0) continue;
    const char* scales = note.ignored == kNeither        ? "on either scale"
                         : note.ignored == kMidiOnly     ? "on the MIDI scale"
                                                         : "on the physical scale";
    text += std::string("- `") + note.parameter + "`, set " + scales + ", " + note.text +
            "; a script is warned at its line.\n";
  }
  return text;
}
