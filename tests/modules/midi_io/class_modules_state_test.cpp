// Every class-based module of the family: its state text loads back to the same text, and
// sending each parameter's reported value straight back changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "modular/class_bridge/class_creators.h"
#include "modular/parameter.h"
#include "modules/midi_io/midi_file_player.h"
#include "modules/midi_io/midi_processing.h"
#include "modules/midi_io/midi_to_cv.h"
#include "tests/support/record_rig.h"

namespace {

TEST(MidiClassModules, StateTextsRoundTripAndGetThenSetChangesNothing) {
  const ClassCreatorTable table{midi_io_class_creator_rows(), midi_to_cv_class_creator_rows(),
                                midi_file_player_class_creator_rows()};
  ASSERT_EQ(table.rows().size(), 18u);
  for (const ClassCreatorRow& row : table.rows()) {
    SCOPED_TRACE(row.typeKey);
    RecordRig rig(row.creator("44100 1024 3 m"));
    ASSERT_NE(rig.record(), nullptr);
    // Move every parameter off its default where it can, so the texts say something.
    for (t_parameter_entry* e = rig.record()->parameters->first; e; e = e->next)
      rig.setInt(e->parameter->getId(), 1);
    // A smoothed value reports where its ramp stands: at rest it is its setting.
    rig.record()->reset(rig.record());
    const std::string text = rig.saveState();
    rig.echoEveryParameter();
    EXPECT_EQ(rig.saveState(), text);
    RecordRig loaded(row.creator("44100 1024 3 m"));
    ASSERT_EQ(loaded.loadState(text + "}"), 0);
    EXPECT_EQ(loaded.saveState(), text);
  }
}

}  // namespace
