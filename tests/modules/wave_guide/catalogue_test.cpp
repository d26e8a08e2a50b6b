// Every waveguide type is created by key from its catalogue default creation text.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/categories.h"
#include "catalogue/creation.h"
#include "modular/module_record.h"
#include "modular/module_tree.h"
#include "modular/type_repository.h"
#include "tests/support/creation_text.h"

namespace {

TEST(WaveguideCatalogue, TypesAreCreatedByKeyFromTheirDefaultCreationTexts) {
  CTypeRepository repository;
  register_all_module_types(repository);
  const struct {
    const char* key;
    int inputs, outputs;
  } types[] = {{"tube", 1, 1}, {"tube4", 1, 1}, {"reverb", 1, 1}, {"organ", 3, 1},
               {"flute_resonator", 3, 1}};
  for (const auto& row : types) {
    SCOPED_TRACE(row.key);
    const ZUBModuleTypeUse* type = repository.findModuleType(row.key);
    ASSERT_NE(type, nullptr);
    std::string error;
    const std::string text = default_creation_text(*type, "voice");
    ModuleRecord* record = create_registered_module(repository, row.key, text.c_str(), error);
    ASSERT_NE(record, nullptr) << text << ": " << error;
    EXPECT_STREQ(record->type_key, row.key);
    EXPECT_STREQ(record->name, "voice");
    EXPECT_EQ(record->input_count, row.inputs);
    EXPECT_EQ(record->output_count, row.outputs);
    module_free(record);
  }
}

}  // namespace
