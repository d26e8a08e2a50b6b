// Every waveguide type is created by key from its catalogue default creation text.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/categories.h"
#include "catalogue/creation.h"
#include "modular/module_record.h"
#include "modular/module_tree.h"
#include "modular/type_repository.h"

namespace {

// Going through the repository checks the registration, the parsing of the default text and the
// port counts together. The repository is shared by all rows, while each record lives for one
// pass.
TEST(WaveguideCatalogue, TypesAreCreatedByKeyFromTheirDefaultCreationTexts) {
  CTypeRepository repository;
  register_all_module_types(repository);
  const struct {
    const char* key;
    // The last word is the record's name; the two spaces before it must not end up in it, as the
    // name check below shows.
    const char* text;  // as the builder writes the type's defaults
    int inputs, outputs;
  } types[] = {
      {"tube", "44100 1024 0.01 1 1  voice", 1, 1},
      {"tube4", "44100 1024 0.01 0.5 0.01 0.5 0.01 0.5 0.01 0.5 1  voice", 1, 1},
      {"reverb", "44100 1024 0.01 3 0.01 5 0.01 7  voice", 1, 1},
      {"organ", "44100 1024  voice", 3, 1},
      {"flute_resonator", "44100 1024  voice", 3, 1}};
  for (const auto& row : types) {
    SCOPED_TRACE(row.key);
    std::string error;
    ModuleRecord* record = create_registered_module(repository, row.key, row.text, error);
    // Stops here on a failed creation, since the checks below dereference the record.
    ASSERT_NE(record, nullptr) << row.text << ": " << error;
    EXPECT_STREQ(record->type_key, row.key);
    EXPECT_STREQ(record->name, "voice");
    EXPECT_EQ(record->input_count, row.inputs);
    EXPECT_EQ(record->output_count, row.outputs);
    // The caller owns the created record and has to free it.
    module_free(record);
  }
}

}  // namespace
