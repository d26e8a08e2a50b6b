/*
 * Builds the table that ties class names, as text, to the strumming module types, for whoever
 * assembles the class creator table. Each row joins a module type, a name spelled like that type,
 * one shared subsystem number and a reach constant. The rows are constant data put together at
 * compile time, and the only function hands them out in one piece. No module is created here, and
 * the module headers are included because the rows name their types as template arguments.
 */
#include "modules/strumming/strumming_creators.h"

#include "modules/strumming/auto_chord.h"
#include "modules/strumming/chord_detector.h"
#include "modules/strumming/keyswitch_module.h"
#include "modules/strumming/mode_keyswitch.h"
#include "modules/strumming/second_chord_detector.h"
#include "modules/strumming/second_keyswitch.h"
#include "modules/strumming/string_midi_to_cv.h"
#include "modules/strumming/string_mixers.h"
#include "modules/strumming/strummer.h"
#include "modules/strumming/tone_modules.h"

namespace {
// Shared by all the rows below, so the whole family sits under one subsystem and a change here
// moves every module of it together.
constexpr int kSubsystem = 16;
}

// Takes no arguments and keeps no changing state, so each call describes the same rows.
ClassCreatorRows strumming_class_creator_rows() {
  // The name is a plain string that the compiler doesn't compare with the template argument, so
  // renaming a class leaves its row's text as it was. That text is also separate from the class's
  // typeKey: DrevikStrummerModule has the key "drevik_strummer".
  static constexpr ClassCreatorRow kRows[] = {
      class_creator_row<DrevikChordDetectorModule>("DrevikChordDetectorModule", kSubsystem,
                                                   kReachMidi),
      class_creator_row<Drevik2ChordDetectorModule>("Drevik2ChordDetectorModule", kSubsystem,
                                                    kReachCustom),
      class_creator_row<DrevikKeyswitchModule>("DrevikKeyswitchModule", kSubsystem, kReachMidi),
      class_creator_row<DrevikModeKeyswitchModule>("DrevikModeKeyswitchModule", kSubsystem,
                                                   kReachCustom),
      class_creator_row<DrevikSortKeyswitchModule>("DrevikSortKeyswitchModule", kSubsystem,
                                                   kReachCustom),
      class_creator_row<DrevikStrummerModule>("DrevikStrummerModule", kSubsystem, kReachMidi),
      class_creator_row<DrevikStrummerModuleTX4>("DrevikStrummerModuleTX4", kSubsystem,
                                                 kReachCustom),
      class_creator_row<DrevikStrummerModuleTX4Tolm>("DrevikStrummerModuleTX4Tolm", kSubsystem,
                                                     kReachCustom),
      class_creator_row<DrevikStrummerModuleTX4Vandry>("DrevikStrummerModuleTX4Vandry",
                                                       kSubsystem, kReachCustom),
      class_creator_row<Drevik2StrummerModule>("Drevik2StrummerModule", kSubsystem,
                                               kReachCustom),
      class_creator_row<DrevikMidiToCvModule>("DrevikMidiToCvModule", kSubsystem, kReachMidi),
      class_creator_row<Drevik2LowCut>("Drevik2LowCut", kSubsystem, kReachCustom),
      class_creator_row<DrevikEq>("DrevikEq", kSubsystem, kReachCustom),
      class_creator_row<DrevikVNToneModulationAmount>("DrevikVNToneModulationAmount", kSubsystem,
                                                      kReachCustom),
      class_creator_row<DrevikSlowRms>("DrevikSlowRms", kSubsystem, kReachCustom),
      class_creator_row<DrevikStringMixer>("DrevikStringMixer", kSubsystem, kReachCustom),
      // The seven-input mixer has a key of its own: the six-input one keeps the stored key.
      class_creator_row<Drevik2StringMixer>("Drevik2StringMixer", kSubsystem, kReachCustom),
      class_creator_row<DrevikStereoSideChainMixer>("DrevikStereoSideChainMixer", kSubsystem,
                                                    kReachCustom),
      class_creator_row<DrevikStringMapperModule>("DrevikStringMapperModule", kSubsystem,
                                                  kReachMidi),
      class_creator_row<DrevikAutoChordModule>("DrevikAutoChordModule", kSubsystem, kReachCustom),
      class_creator_row<DrevikAutoChordImmediateRefreshModule>(
          "DrevikAutoChordImmediateRefreshModule", kSubsystem, kReachCustom),
      class_creator_row<Drevik2KeyswitchModule>("Drevik2KeyswitchModule", kSubsystem,
                                                kReachCustom),
  };
  // The rows are static, so they outlive the call and the result may refer to them instead of
  // holding copies.
  return class_creator_rows(kRows);
}
