// The bridge creators of the mallet voice (5 in / 1 out, 5 / 4, 3 / 2) and their table rows.
#include "modules/modal/mallet_voice_creators.h"

#include "modules/modal/mallet_noise_source.h"
#include "modules/modal/mallet_voice_mixing.h"

// Connects the three mallet voice modules to the record system: each creator hands its text to the
// bridge for one class, and the row table offers the same classes by name. A new module needs both
// a creator and a row.
ModuleRecord* create_mallet_noise_source(const char* creation_text) {
  return StandardModuleBridge<MalletNoiseSource>::create(creation_text);
}

ModuleRecord* create_mallet_pitch_modulator(const char* creation_text) {
  return StandardModuleBridge<MalletPitchModulator>::create(creation_text);
}

ModuleRecord* create_mallet_post_polyphony_mixer(const char* creation_text) {
  return StandardModuleBridge<MalletPostPolyphonyMixer>::create(creation_text);
}

ClassCreatorRows modal_class_creator_rows() {
  // Static, so the rows still exist after the function has returned.
  static constexpr ClassCreatorRow kRows[] = {
      class_creator_row<MalletNoiseSource>("MalletNoiseSource", 4, kReachCustom),
      class_creator_row<MalletPitchModulator>("MalletPitchModulator", 4, kReachCustom),
      class_creator_row<MalletPostPolyphonyMixer>("MalletPostPolyphonyMixer", 4, kReachCustom),
  };
  return class_creator_rows(kRows);
}
