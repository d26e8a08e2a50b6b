// Every utility and modulation class type created by key from the creator table: its ports, its
// reach, silence without input, and its default state saved and loaded back unchanged.
#include <gtest/gtest.h>

#include <string>

#include "modules/classes/utility_creators.h"
#include "tests/modules/classes/class_rig.h"
#include "tests/support/signal.h"

namespace {

// Builds a module for each key in a list written out here and compares its port counts, then
// renders it without input and moves its state text into a second module of the same type. The
// second test checks the reach of two table rows and calls their creator functions directly.
TEST(UtilityCreators, EveryTypeIsCreatedByKeyWithItsPorts) {
  const struct {
    const char* key;
    int inputs, outputs;
  } types[] = {{"ombrel_gain", 1, 1},       {"micro_delay", 1, 1},
               {"scaler_module", 1, 1},     {"mixer_with_gain_3", 3, 1},
               {"mixer_with_gain_4", 4, 1}, {"res_mixer", 5, 2},
               {"res_2_input_mod", 2, 1},   {"kaspin_stereo_amp", 3, 2},
               {"smooth_stereo_selector", 20, 2}, {"ombrel_stereo_crossfade", 2, 2},
               {"level_rms", 1, 0},         {"ombrel_filter", 1, 1},
               {"direct_sync_lfo", 3, 1},   {"mv_stereo_lfo", 0, 2},
               {"vn_vadsr2", 2, 3},         {"direct_param_proxy", 1, 0},
               {"ombrel_modulation_hub", 2, 3}, {"kaspin_noise_source", 4, 1},
               {"kaspin_pitch_module", 4, 1}};
  // Ties the list to the creator table, so a row added there without an entry here fails the test.
  EXPECT_EQ(utility_class_creator_rows().count, std::size(types));
  for (const auto& t : types) {
    auto rig = class_rig(t.key);
    // Must be an ASSERT, since the next lines read through the pointer.
    ASSERT_NE(rig->record(), nullptr) << t.key;
    EXPECT_STREQ(rig->record()->type_key, t.key);
    EXPECT_EQ(rig->record()->input_count, t.inputs) << t.key;
    EXPECT_EQ(rig->record()->output_count, t.outputs) << t.key;
    // Outputs count from 1, and a type with none, such as level_rms, skips the rendering.
    for (int n = 1; n <= t.outputs; ++n) {
      const auto out = render_held(*rig, 1024, {}, n);
      EXPECT_TRUE(all_finite(out)) << t.key;
      EXPECT_EQ(count_denormals(out), 0) << t.key;
    }
    const std::string saved = rig->saveState();
    auto copy = class_rig(t.key);
    // The saved text lacks its closing brace, which the loader needs to find the end of the block.
    EXPECT_EQ(copy->loadState(saved + "}\n"), 0) << t.key;
    EXPECT_EQ(copy->saveState(), saved) << t.key;
    EXPECT_EQ(copy->loadState(saved), -1) << t.key;  // a block cut short fails, no loop
  }
}

TEST(UtilityCreators, CatalogueCreatorsAreTheTableRows) {
  for (const ClassCreatorRow& row : utility_class_creator_rows()) {
    if (std::string(row.typeKey) == "micro_delay") {
      // Equality rather than a bit test, so a second reach flag on the row would fail too.
      EXPECT_EQ(row.reachedThrough, unsigned{kReachEffects});
    }
    if (std::string(row.typeKey) == "mv_stereo_lfo") {
      EXPECT_EQ(row.reachedThrough, unsigned{kReachGenerators});
    }
  }
  // No key is passed here, yet the record must carry the same type key as its table row.
  auto delay = std::make_unique<RecordRig>(create_micro_delay("48000 1024 d"));
  EXPECT_STREQ(delay->record()->type_key, "micro_delay");
  auto lfo = std::make_unique<RecordRig>(create_mv_stereo_lfo("48000 1024 l"));
  EXPECT_STREQ(lfo->record()->type_key, "mv_stereo_lfo");
}

}  // namespace
