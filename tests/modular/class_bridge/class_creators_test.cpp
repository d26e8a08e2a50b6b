// The creator table gathered from the row lists of several libraries: look-up by key (the first
// registration of a key wins), selection by the way a creator is reached, creation from a row.
#include <gtest/gtest.h>

#include "modular/class_bridge/class_creators.h"
#include "modular/module_tree.h"
#include "modular/wires.h"

namespace {

// Builds creator rows for a few empty module classes, gathers them into a table and creates
// records through the rows. The base template supplies the port counts and each concrete class its
// key, and the row arrays are constant expressions made from both. Two classes share a key but
// differ in their inputs, so a record's port count tells which of them made it. Records made here
// are handed back with module_free.
template <int In, int Out>
class Ports : public StandardModule {
public:
  static constexpr int numInputs = In;
  static constexpr int numOutputs = Out;
  void process(int) override {}
};

struct Mixer : Ports<6, 1> { static constexpr char typeKey[] = "drevik_string_mixer"; };
// Repeats Mixer's key with seven inputs instead of six, to set up the duplicate that look-up has
// to resolve.
struct Mixer2 : Ports<7, 1> { static constexpr char typeKey[] = "drevik_string_mixer"; };
struct Meter : Ports<1, 0> { static constexpr char typeKey[] = "level_rms"; };
struct Shaper : Ports<1, 1> { static constexpr char typeKey[] = "dist_waveshaper_with_tone"; };

constexpr ClassCreatorRow kFamilyA[] = {
    class_creator_row<Mixer>("Mixer", 16, kReachCustom),
    class_creator_row<Mixer2>("Mixer2", 16, kReachCustom),
};
// Shaper combines two reach flags and must be selected by either one, while Meter has just the
// custom flag.
constexpr ClassCreatorRow kFamilyB[] = {
    class_creator_row<Meter>("Meter", 15, kReachCustom),
    class_creator_row<Shaper>("Shaper", 15, kReachMultiEffect | kReachCustom),
};

TEST(ClassCreatorTable, GathersRowListsInOrder) {
  const ClassCreatorTable table{class_creator_rows(kFamilyA), class_creator_rows(kFamilyB)};
  ASSERT_EQ(table.rows().size(), 4u);
  // Index 2 is the first row of the second list: the duplicate key in the first list is kept as a
  // row of its own.
  EXPECT_STREQ(table.rows()[2].typeKey, "level_rms");
  EXPECT_EQ(table.find("no_such_key"), nullptr);
  EXPECT_EQ(table.find(nullptr), nullptr);
  EXPECT_EQ(table.creator("no_such_key"), nullptr);
  const auto direct = table.reachedThrough(kReachMultiEffect);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_STREQ(direct[0]->className, "Shaper");
  // Selection works on rows, not on keys, so both rows with the shared key are counted.
  EXPECT_EQ(table.reachedThrough(kReachCustom).size(), 4u);
  EXPECT_TRUE(table.reachedThrough(kReachMidi).empty());
}

TEST(ClassCreatorTable, FirstRowOfAKeyCreates) {
  ClassCreatorTable table;
  table.add(class_creator_rows(kFamilyA));
  const ClassCreatorRow* row = table.find("drevik_string_mixer");
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->className, "Mixer");
  ModuleRecord* record = row->creator("44100 1024 strings");
  ASSERT_NE(record, nullptr);
  // Six inputs prove that Mixer's creator ran; Mixer2 would have given seven.
  EXPECT_EQ(record->input_count, 6);
  EXPECT_EQ(record->output_count, 1);
  EXPECT_STREQ(record->type_key, "drevik_string_mixer");
  module_free(record);
}

TEST(ClassCreatorTable, RowsCarryTheClassPortCounts) {
  struct Case {
    const ClassCreatorRow& row;
    int inputs, outputs;
  };
  // Taking kFamilyA[1] straight from the array reaches Mixer2, which a look-up by key would hide
  // behind Mixer.
  const Case cases[] = {{kFamilyA[1], 7, 1}, {kFamilyB[0], 1, 0}, {kFamilyB[1], 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row.className);
    EXPECT_EQ(c.row.inputs, c.inputs);
    EXPECT_EQ(c.row.outputs, c.outputs);
    ModuleRecord* record = c.row.creator("48000 256 x");
    EXPECT_EQ(record->input_count, c.inputs);
    EXPECT_EQ(record->output_count, c.outputs);
    module_free(record);
  }
}

// Port counts from the creation text replace the class's 0 and 0.
struct Matrix : Ports<0, 0> {
  static constexpr char typeKey[] = "DirectModulationMatrixModule";
  void initialize(std::istream& text) override {
    int inputs = 0, outputs = 0;
    // The stream arrives here with the rate and buffer size already consumed. From "44100 1024 3 5
    // matrix" this takes 3 and 5 and leaves "matrix" to be read as the name afterwards. If either
    // number is missing, the class's own counts stay.
    if (text >> inputs >> outputs) module_set_port_counts(hostRecord, inputs, outputs);
  }
};

TEST(ClassCreatorTable, ClassMayRecreateItsSlotsFromTheText) {
  ModuleRecord* record = StandardModuleBridge<Matrix>::create("44100 1024 3 5 matrix");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->input_count, 3);
  EXPECT_EQ(record->output_count, 5);
  EXPECT_STREQ(record->name, "matrix");
  module_free(record);
}

}  // namespace
