// The modulation matrix: ports and parameter ids from its creation arguments, every gain of the
// largest matrix found by id and name, routing measured on rendered outputs, silence at zero
// gains, the empty sides, refused counts, and the state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modular/parameter.h"
#include "modules/classes/modulation_matrix.h"
#include "tests/modules/classes/class_rig.h"
#include "tests/support/signal.h"

namespace {

using Matrix = DirectModulationMatrixModule;

// The text gives the number of inputs first, then the number of outputs.
std::unique_ptr<RecordRig> matrix(const std::string& sides) {
  return class_rig(Matrix::typeKey, 44100, sides);
}

TEST(DirectModulationMatrix, PortsAndParameterIdsFollowTheArguments) {
  auto rig = matrix("2 3");
  EXPECT_EQ(rig->record()->input_count, 2);
  EXPECT_EQ(rig->record()->output_count, 3);
  // Ids run through all outputs of one input before the next input: with 3 outputs, mod_2_to_2 has
  // id (2 - 1) x 3 + 1 = 4.
  const char* names[] = {"mod_1_to_1", "mod_1_to_2", "mod_1_to_3",
                         "mod_2_to_1", "mod_2_to_2", "mod_2_to_3"};
  // Each gain gets a value of its own, id + 1, so two swapped names would show up in the saved
  // text.
  for (int id = 0; id < 6; ++id) rig->setPhysical(id, static_cast<float>(id + 1));
  const std::string saved = rig->saveState();
  for (int id = 0; id < 6; ++id) {
    // The space before and the newline after make the search match a whole entry, not part of a
    // longer name or number.
    EXPECT_NE(saved.find(std::string(" ") + names[id] + " " + std::to_string(id + 1) + "\n"),
              std::string::npos)
        << saved;
  }
}

// The largest matrix a creation text may ask for: every gain is found by its id and by its
// name, and nothing answers for a gain the matrix does not have.
TEST(DirectModulationMatrix, EachGainOfTheLargestMatrixIsFoundByIdAndName) {
  // That makes 65536 gains, with ids 0 to 65535.
  constexpr int kInputs = 64, kOutputs = 1024;
  auto rig = matrix(std::to_string(kInputs) + " " + std::to_string(kOutputs));
  const ModuleRecord* record = rig->record();
  ASSERT_EQ(record->parameters->count, kInputs * kOutputs);
  for (int i = 1; i <= kInputs; ++i) {
    for (int j = 1; j <= kOutputs; ++j) {
      const int id = (i - 1) * kOutputs + (j - 1);
      const std::string name = "mod_" + std::to_string(i) + "_to_" + std::to_string(j);
      const Parameter* byId = module_find_parameter(record, id);
      ASSERT_NE(byId, nullptr) << id;
      ASSERT_EQ(std::string(byId->getName()), name);
      // Compares pointers: both lookups must reach the same parameter object, not just equal ones.
      ASSERT_EQ(module_find_parameter_by_name(record, name.c_str()), byId) << name;
    }
  }
  // The ids just below and just above the range, and one far outside it.
  for (const int id : {-1, kInputs * kOutputs, 1 << 20})
    EXPECT_EQ(module_find_parameter(record, id), nullptr) << id;
  // Inputs and outputs count from 1, so 0 is no name, and 65 and 1025 lie one past the ends. The
  // last name differs from a real one only by a trailing space, so the match has to be exact.
  for (const char* name : {"mod_65_to_1", "mod_1_to_1025", "mod_0_to_1", "", "mod_1_to_1 "})
    EXPECT_EQ(module_find_parameter_by_name(record, name), nullptr) << name;
  // A state text reaches the gains it names, wherever they stand in the list.
  EXPECT_EQ(rig->loadState(" mod_64_to_1024 0.5\n mod_1_to_1 -3\n mod_33_to_517 2\n}\n"), 0);
  EXPECT_EQ(module_find_parameter(record, kInputs * kOutputs - 1)->getValue(), 0.5f);
  EXPECT_EQ(module_find_parameter(record, 0)->getValue(), -3.0f);
  // mod_33_to_517 stands at (33 - 1) x 1024 + (517 - 1) = 33284.
  EXPECT_EQ(module_find_parameter(record, 32 * kOutputs + 516)->getValue(), 2.0f);
  // A gain the text doesn't name keeps its 0.
  EXPECT_EQ(module_find_parameter(record, 1)->getValue(), 0.0f);
}

TEST(DirectModulationMatrix, RoutesEachInputByItsGainAndIsSilentAtZero) {
  auto rig = matrix("2 3");
  // Both inputs are at 1 and no gain has been set, so silence here shows that gains start at 0.
  EXPECT_EQ(peak_level(render_held(*rig, 256, {1, 1}, 1)), 0.0);
  rig->setPhysical(0, 0.5f);   // 1 -> 1
  rig->setPhysical(4, -2);     // 2 -> 2
  rig->setPhysical(5, 0.25f);  // 2 -> 3
  rig->setPhysical(2, 1);      // 1 -> 3
  const std::vector<float> inputs = {0.4f, 0.1f};
  // Each output is the sum of its routed inputs: 0.2, -0.2, and 0.4 x 1 + 0.1 x 0.25 = 0.425.
  const float expected[] = {0.4f * 0.5f, 0.1f * -2, 0.4f + 0.1f * 0.25f};
  for (int j = 1; j <= 3; ++j) {
    const std::vector<float> out = render_held(*rig, 512, inputs, j);
    for (float x : out) ASSERT_FLOAT_EQ(x, expected[j - 1]) << j;
  }
}

TEST(DirectModulationMatrix, AChangeActsAtTheNextBlockUnsmoothed) {
  auto rig = matrix("1 1");
  // Runs one block at gain 0 first, so that the change below meets a matrix already in use.
  render_held(*rig, 64, {1});
  rig->setPhysical(0, 0.75f);
  const std::vector<float> out = render_held(*rig, 64, {1});
  // A glide would start near 0; the first frame already has the full gain.
  EXPECT_EQ(out.front(), 0.75f);
  EXPECT_EQ(out.back(), 0.75f);
}

TEST(DirectModulationMatrix, EmptySidesAndRefusedCounts) {
  auto noOutputs = matrix("3 0");
  EXPECT_EQ(noOutputs->record()->output_count, 0);
  EXPECT_EQ(noOutputs->saveState(), "");
  auto noInputs = matrix("0 2");
  EXPECT_EQ(noInputs->record()->input_count, 0);
  EXPECT_EQ(peak_level(render_held(*noInputs, 128, {}, 2)), 0.0);
  // No number, a missing count, a negative count and two sizes that are too large. Each leaves a
  // module with no ports and no gains.
  for (const char* sides : {"x", "2", "-1 2", "2000 1", "1000 1000"}) {
    auto refused = matrix(sides);
    EXPECT_EQ(refused->record()->input_count, 0) << sides;
    EXPECT_EQ(refused->record()->output_count, 0) << sides;
    EXPECT_EQ(refused->saveState(), "") << sides;
    // A refused matrix still has to take a process call.
    refused->process(64);
  }
}

TEST(DirectModulationMatrix, StateRoundTrips) {
  auto rig = matrix("2 2");
  rig->setPhysical(3, 0.125f);
  const std::string saved = rig->saveState();
  // Sending each parameter its own value back must leave the saved text unchanged.
  rig->echoEveryParameter();
  EXPECT_EQ(rig->saveState(), saved);
  auto copy = matrix("2 2");
  // The saved text comes without its closing brace, which loading expects, so it is added here.
  EXPECT_EQ(copy->loadState(saved + "}\n"), 0);
  EXPECT_EQ(copy->saveState(), saved);
  EXPECT_NE(saved.find(" mod_2_to_2 0.125\n"), std::string::npos) << saved;
}

}  // namespace
