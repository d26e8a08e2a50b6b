// The bridge creators of the equaliser, reverb, modulation and gain class modules.
#include "modules/classes/partner_creators.h"

#include "modules/classes/custom_lfo.h"
#include "modules/classes/delay_fade_envelope.h"
#include "modules/classes/dist_waveshaper_with_tone.h"
#include "modules/classes/equalisers.h"
#include "modules/classes/midi_modulation_source.h"
#include "modules/classes/modulation_matrix.h"
#include "modules/classes/spring_reverb.h"
#include "modules/classes/volume_modules.h"

// Ties module classes to the record bridge in two ways: named functions that build one module's
// record from its creation text, and a table with a row for each class. Both rest on the class
// type given as the template argument, so each class has to be fully declared by the headers
// above.
ModuleRecord* create_eq_band(const char* creation_text) {
  return StandardModuleBridge<EqBand>::create(creation_text);
}

ModuleRecord* create_magic_eq(const char* creation_text) {
  return StandardModuleBridge<MagicEq>::create(creation_text);
}

// A row's quoted name is separate from the class's typeKey: PlainGain is listed as "PlainGain"
// while its key is "plain_gain", so changing one leaves the other as it was.
ClassCreatorRows partner_class_creator_rows() {
  // Static storage keeps the rows alive after the return, which matters if the result refers to
  // them instead of copying them.
  static constexpr ClassCreatorRow kRows[] = {
      class_creator_row<EqBand>("EqBand", 15, kReachEffects),
      class_creator_row<MagicEq>("MagicEq", 15, kReachEffects),
      class_creator_row<EffectEq3>("EffectEq3", 15, kReachMultiEffect),
      class_creator_row<GuitarSpringReverbModule>("GuitarSpringReverbModule", 15, kReachCustom),
      class_creator_row<KaspinCustomLfoModule>("KaspinCustomLfoModule", 15, kReachCustom),
      class_creator_row<DirectModulationMatrixModule>("DirectModulationMatrixModule", 15,
                                                      kReachCustom),
      class_creator_row<DirectDelayFadeEnvelope>("DirectDelayFadeEnvelope", 15, kReachCustom),
      class_creator_row<DistWaveshaperWithToneModule>("DistWaveshaperWithToneModule", 15,
                                                      kReachCustom),
      class_creator_row<KaspinMidiModulationSource>("KaspinMidiModulationSource", 15,
                                                    kReachCustom),
      class_creator_row<StereoVolumeWithSideChain>("StereoVolumeWithSideChain", 15, kReachCustom),
      class_creator_row<KaspinStereoVolumeModule>("KaspinStereoVolumeModule", 15, kReachCustom),
      class_creator_row<PlainGain>("PlainGain", 15, kReachCustom),
  };
  return class_creator_rows(kRows);
}
