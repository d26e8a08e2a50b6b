// The organ and the flute inside a synth graph, gate, pressure and pitch from a test source:
// the note at both engine rates, and their blocks in the graph's state text, saved and loaded.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/state_text.h"
#include "modular/wires.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"
#include "tests/support/graph_rig.h"
#include "tests/support/signal.h"

namespace {

struct FlueGraphCase {
  const char* key;
  ModuleRecord* (*creator)(const char*);
  int rate;
};

class FlueGraph : public ::testing::TestWithParam<FlueGraphCase> {
protected:
  // Source outputs: 1 gate and 2 pressure (from frame 100, held), 3 pitch (octaves).
  bool build(GraphRig& g) {
    const FlueGraphCase& c = GetParam();
    const std::string text = std::to_string(c.rate) + " 1024 pipe";
    ModuleRecord* source = g.add(create_test_source(3, [](long frame, int output) {
      return output == 3 ? 7.0f / 12 : (frame >= 100 ? 1.0f : 0.0f);
    }));
    instrument = g.add(c.creator(text.c_str()));
    ModuleRecord* tap = g.add(create_test_tap(&track));
    return source && instrument && tap && module_connect(source, 1, instrument, 1) == 1 &&
           module_connect(source, 2, instrument, 2) == 1 &&
           module_connect(source, 3, instrument, 3) == 1 &&
           module_connect(instrument, 1, tap, 1) == 1;
  }

  ModuleRecord* instrument = nullptr;
  std::vector<float> track;
};

TEST_P(FlueGraph, PlaysItsNoteAndKeepsItsStateInTheGraphText) {
  const FlueGraphCase& c = GetParam();
  GraphRig graph([this](GraphRig& g) { return build(g); });
  ASSERT_TRUE(graph.initialize(c.rate, nullptr, nullptr, nullptr, nullptr));
  t_parameter_message message{};
  message.kind = 1;
  message.parameter_id = kFlueNoiseId;
  message.value.as_int = 20;
  instrument->set_parameter(instrument, &message);
  graph.run(c.rate);
  ASSERT_TRUE(all_finite(track));
  const std::vector<float> steady(track.begin() + c.rate / 2, track.end());
  // G4: the pipes are cut in whole cells, so the tuning moves a little with the rate.
  const double g4 = 392.0;
  const std::vector<SpectralPeak> peaks = spectral_peaks(steady, c.rate, 10, -25);
  ASSERT_FALSE(peaks.empty());
  const SpectralPeak* fundamental = nearest_peak(peaks, g4);
  ASSERT_NE(fundamental, nullptr);
  EXPECT_LT(std::fabs(cents_between(fundamental->frequency, g4)), 10) << fundamental->frequency;

  std::ostringstream saved;
  ASSERT_EQ(module_save_state_text(graph.modules()[0], &saved), 0);
  const std::string text = saved.str();
  EXPECT_NE(text.find(std::string(c.key) + " pipe"), std::string::npos) << text;
  EXPECT_NE(text.find(" noise_ampli "), std::string::npos) << text;
  std::istringstream in(text);
  ASSERT_EQ(module_load_state_text(graph.modules()[0], &in), 0);
  std::ostringstream again;
  module_save_state_text(graph.modules()[0], &again);
  EXPECT_EQ(again.str(), text);
}

INSTANTIATE_TEST_SUITE_P(
    Instruments, FlueGraph,
    ::testing::Values(FlueGraphCase{"organ", create_organ, 44100},
                      FlueGraphCase{"organ", create_organ, 48000},
                      FlueGraphCase{"flute_resonator", create_flute_resonator, 44100},
                      FlueGraphCase{"flute_resonator", create_flute_resonator, 48000}),
    [](const auto& info) {
      return std::string(info.param.key) + "_" + std::to_string(info.param.rate);
    });

}  // namespace
