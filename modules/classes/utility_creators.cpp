// The bridge creators of the utility and modulation class modules and their table rows.
#include "modules/classes/utility_creators.h"

#include "modules/classes/band_filter.h"
#include "modules/classes/envelope_module.h"
#include "modules/classes/gain_mixers.h"
#include "modules/classes/level_meter.h"
#include "modules/classes/lfo_modules.h"
#include "modules/classes/modulation_hub.h"
#include "modules/classes/param_proxy.h"
#include "modules/classes/partner_sources.h"

// Makes utility and modulation classes available as module records, either through a named
// function for one class or through the shared row table. The named functions only pass the
// creation text to the bridge for their class, so parsing and setup happen there and in the
// class's own initialize. The two classes with such a function are also the two whose rows carry a
// reach other than kReachCustom.
ModuleRecord* create_micro_delay(const char* creation_text) {
  return StandardModuleBridge<MicroDelay>::create(creation_text);
}

ModuleRecord* create_mv_stereo_lfo(const char* creation_text) {
  return StandardModuleBridge<MvStereoLfoModule>::create(creation_text);
}

// Adding a class here takes its header above and a row below. The quoted name is independent of
// the class's typeKey: DirectParamProxy is listed under that name while its key is
// "direct_param_proxy".
ClassCreatorRows utility_class_creator_rows() {
  // Being static, the array outlives the call, as it must if the returned rows point into it.
  static constexpr ClassCreatorRow kRows[] = {
      class_creator_row<OmbrelGain>("OmbrelGain", 15, kReachCustom),
      class_creator_row<MicroDelay>("MicroDelay", 15, kReachEffects),
      class_creator_row<ScalerModule>("ScalerModule", 15, kReachCustom),
      class_creator_row<MixerWithGain3>("MixerWithGain3", 15, kReachCustom),
      class_creator_row<MixerWithGain4>("MixerWithGain4", 15, kReachCustom),
      class_creator_row<ResMixerModule>("ResMixerModule", 15, kReachCustom),
      class_creator_row<Res2InputModModule>("Res2InputModModule", 15, kReachCustom),
      class_creator_row<KaspinStereoAmp>("KaspinStereoAmp", 15, kReachCustom),
      class_creator_row<SmoothStereoSelector>("SmoothStereoSelector", 15, kReachCustom),
      class_creator_row<OmbrelStereoCrossfade>("OmbrelStereoCrossfade", 15, kReachCustom),
      class_creator_row<LevelModule>("LevelModule", 15, kReachCustom),
      class_creator_row<OmbrelFilter>("OmbrelFilter", 15, kReachCustom),
      class_creator_row<DirectSyncLFO>("DirectSyncLFO", 15, kReachCustom),
      class_creator_row<MvStereoLfoModule>("MvStereoLfoModule", 15, kReachGenerators),
      class_creator_row<VnVadsr2Module>("VnVadsr2Module", 15, kReachCustom),
      class_creator_row<DirectParamProxy>("DirectParamProxy", 15, kReachCustom),
      class_creator_row<OmbrelModulationHub>("OmbrelModulationHub", 15, kReachCustom),
      class_creator_row<KaspinNoiseSource>("KaspinNoiseSource", 15, kReachCustom),
      class_creator_row<KaspinPitchModule>("KaspinPitchModule", 15, kReachCustom),
  };
  return class_creator_rows(kRows);
}
