/*
 * Joins the row lists supplied by the separate module libraries into one constant table, built on
 * the first call and shared by reference afterwards.
 */
#include "catalogue/creator_table.h"

#include "modules/classes/guitar_effect_creators.h"
#include "modules/classes/partner_creators.h"
#include "modules/classes/utility_creators.h"
#include "modules/midi_io/midi_file_player.h"
#include "modules/midi_io/midi_processing.h"
#include "modules/midi_io/midi_to_cv.h"
#include "modules/modal/mallet_voice_creators.h"
#include "modules/strumming/strumming_creators.h"
#include "parameters/polyphony/polyphony_creators.h"
#include "script/synth/graph/multi_effect_module.h"

const ClassCreatorTable& class_creator_table() {
  // A function-local static is initialised once, even when threads race to the first call, and
  // does not depend on the initialisation order of globals elsewhere. The row functions therefore
  // run only once, and a library missing from this list contributes no creators.
  static const ClassCreatorTable table{polyphony_class_creator_rows(), modal_class_creator_rows(),
                                       midi_io_class_creator_rows(), midi_to_cv_class_creator_rows(),
                                       midi_file_player_class_creator_rows(),
                                       utility_class_creator_rows(),
                                       guitar_effect_class_creator_rows(),
                                       partner_class_creator_rows(),
                                       strumming_class_creator_rows(),
                                       multi_effect_class_creator_rows()};
  return table;
}
