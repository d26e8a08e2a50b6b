// The class-based guitar effects, reached through the Effects category or the builder.
#include "modules/classes/guitar_effect_creators.h"

#include "modules/classes/dist_waveshaper.h"
#include "modules/classes/guitar_amplifier.h"
#include "modules/classes/guitar_cabinets.h"

// Lists four guitar effect modules in a compile-time table, each row tying a class to its type
// name and a reach flag. The table is static because the returned rows are used after the call
// ends.
ClassCreatorRows guitar_effect_class_creator_rows() {
  static constexpr ClassCreatorRow kRows[] = {
      class_creator_row<DistWaveshaperModule>("DistWaveshaperModule", 15, kReachEffects),
      class_creator_row<GuitarAmplifierModule>("GuitarAmplifierModule", 15, kReachEffects),
      class_creator_row<GuitarCabinetModule>("GuitarCabinetModule", 15, kReachEffects),
      class_creator_row<GuitarCabinet2Module>("GuitarCabinet2Module", 15, kReachCustom),
  };
  return class_creator_rows(kRows);
}
