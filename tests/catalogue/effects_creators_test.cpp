// The delays and modulation effects are created by key from their default creation texts.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/categories.h"
#include "catalogue/creation.h"
#include "modular/module_record.h"
#include "modular/module_tree.h"
#include "modular/type_repository.h"

// The synth's creation text for a type (creators_test.cpp).
std::string default_creation_text(const ZUBModuleTypeUse& type, const char* name);

// Each key goes the whole way from type lookup to default text to a live ModuleRecord, with "fx"
// as the instance name. The record must carry the key and name it was created with, the table's
// port counts, such as 3 inputs and 2 outputs for "stereo_chorus", and a tick function.
TEST(CatalogueCreators, TimeEffectsAreCreatedByKeyFromTheirDefaultCreationTexts) {
  CTypeRepository repository;
  register_all_module_types(repository);
  const struct {
    const char* key;
    int inputs, outputs;
  } built[] = {{"delay", 1, 1}, {"static_delay", 1, 1}, {"sync_delay", 2, 1},
               {"sync_ping_pong_delay", 3, 2}, {"reverberator", 2, 2},
               {"spring_reverb", 1, 1}, {"flanger", 2, 1}, {"stereo_chorus", 3, 2},
               {"shifter", 4, 1}, {"vn_sync_chorus", 3, 2}, {"zub_chorus", 2, 1},
               {"zub_stereo_chorus", 2, 2}, {"zub_flanger", 2, 1}, {"phaser", 2, 1},
               {"tremolo", 1, 2}, {"auto_wah", 1, 1}, {"wah", 3, 1}};
  for (const auto& row : built) {
    const ZUBModuleTypeUse* type = repository.findModuleType(row.key);
    // Stops the whole test, since the next line dereferences the type.
    ASSERT_NE(type, nullptr) << row.key;
    const std::string text = default_creation_text(*type, "fx");
    std::string error;
    // On failure the text and the reported error are both printed, so a rejected field can be
    // traced.
    ModuleRecord* record = create_registered_module(repository, row.key, text.c_str(), error);
    ASSERT_NE(record, nullptr) << row.key << " from \"" << text << "\": " << error;
    EXPECT_STREQ(record->type_key, row.key);
    EXPECT_STREQ(record->name, "fx");
    EXPECT_EQ(record->input_count, row.inputs) << row.key;
    EXPECT_EQ(record->output_count, row.outputs) << row.key;
    EXPECT_NE(record->tick, nullptr) << row.key;
    // Freed last, because the checks above read the record.
    module_free(record);
  }
}
