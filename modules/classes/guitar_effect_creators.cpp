// The class-based guitar effects, reached through the Effects category.
#include "modules/classes/guitar_effect_creators.h"

#include "modules/classes/dist_waveshaper.h"

ClassCreatorRows guitar_effect_class_creator_rows() {
  static constexpr ClassCreatorRow kRows[] = {
      class_creator_row<DistWaveshaperModule>("DistWaveshaperModule", 15, kReachEffects),
  };
  return class_creator_rows(kRows);
}
