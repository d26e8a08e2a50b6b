// Mallet into dual resonator inside a synth graph, gate and pitch from a test source: the note's
// fundamental and second partial, its decay, and the graph's state text of both records.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "dsp/constants.h"
#include "modular/state_text.h"
#include "modular/wires.h"
#include "modules/modal/mode_sets.h"
#include "modules/modal/stiff_mallet.h"
#include "modules/modal/zub_resonator.h"
#include "tests/support/graph_rig.h"
#include "tests/support/signal.h"

namespace {

// Builds the patch through a callback that GraphRig receives, then plays it once per sample rate.
// The gate fans out to the mallet and to the resonator's damper input, while the mallet's output
// drives the resonator's force input. The resonator pointer stays null until the callback has run,
// so parameters can be set only after initialization. The tap writes into a fixture member, which
// outlives the graph local to the test body.
class StruckGraph : public ::testing::TestWithParam<int> {
protected:
  // Source outputs: 1 gate (struck at frame 100, held), 2 pitch (octaves).
  bool build(GraphRig& g) {
    const std::string head = std::to_string(GetParam()) + " 1024 ";
    // The lambda captures the fixture, so pitch is read at each call instead of being fixed when
    // the graph is built.
    ModuleRecord* source = g.add(create_test_source(2, [this](long frame, int output) {
      return output == 1 ? (frame >= 100 ? 1.0f : 0.0f) : pitch;
    }));
    ModuleRecord* mallet = g.add(create_zub_mallet((head + "mallet").c_str()));
    resonator = g.add(create_zub_resonator((head + "body").c_str()));
    ModuleRecord* tap = g.add(create_test_tap(&track));
    // The null checks come first: && stops at a failed creation before its pointer reaches
    // module_connect.
    return source && mallet && resonator && tap &&
           module_connect(source, 1, mallet, 1) == 1 &&
           module_connect(source, 1, resonator, 1) == 1 &&
           module_connect(source, 2, resonator, 3) == 1 &&
           module_connect(mallet, 1, resonator, 2) == 1 &&
           module_connect(resonator, 1, tap, 1) == 1;
  }
  void set(int id, int value) {
    t_parameter_message message{};
    // Kind 1 goes with the integer member of the value union.
    message.kind = 1;
    message.parameter_id = id;
    message.value.as_int = value;
    resonator->set_parameter(resonator, &message);
  }

  float pitch = 0.5f;
  ModuleRecord* resonator = nullptr;
  std::vector<float> track;
};

TEST_P(StruckGraph, BeamNoteSoundsItsModesAndDecays) {
  const int rate = GetParam();
  GraphRig graph([this](GraphRig& g) { return build(g); });
  ASSERT_TRUE(graph.initialize(rate, nullptr, nullptr, nullptr, nullptr));
  set(kResonatorTypeASelectorId + 1, 1);  // beam
  graph.run(2 * rate);
  ASSERT_TRUE(all_finite(track));
  const auto peaks = spectral_peaks(track, rate, 20, -60);
  ModeSet beam;
  build_beam_mode_set(beam, 4);
  // Pitch counts octaves above middle C, so 0.5 multiplies its frequency by about 1.414.
  const double fundamental = kMiddleCHzTwoPlaces * std::pow(2.0, pitch);
  for (int k = 0; k < 2; ++k) {
    const double expected = fundamental * beam.ratios[k];
    EXPECT_NEAR(cents_between(nearest_peak(peaks, expected)->frequency, expected), 0, 3) << k;
  }
  EXPECT_GT(decay_time_t60(track, rate, 30), 0.4);  // decay 1 s, highest modes faster

  std::ostringstream state;
  ASSERT_EQ(module_save_state_text(graph.modules()[0], &state), 0);
  EXPECT_NE(state.str().find("zub_mallet mallet"), std::string::npos) << state.str();
  // Selector ids double as the stored value: type_a's start at 50, so beam, choice 1, is saved as
  // 51.
  EXPECT_NE(state.str().find(" type_a 51"), std::string::npos) << state.str();
}

INSTANTIATE_TEST_SUITE_P(Rates, StruckGraph, ::testing::Values(44100, 48000));

}  // namespace
