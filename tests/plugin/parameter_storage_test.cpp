// Parameter storage and controllers: what the GUI side reports to the host, what the
// suppression guard silences, and what syncToListener tells the editor.
#include "plugin/parameter_storage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "script/runtime/script_pool.h"
#include "tests/plugin/plugin_rig.h"
#include "tests/support/full_output.h"

namespace {

// Normalizes by halving, so the reported value shows the conversion ran.
class HalvingStorage : public SimpleParameterStorage {
public:
  using SimpleParameterStorage::SimpleParameterStorage;
  float getNormalized(uint64_t index) override { return value(index) / 2.0f; }
};

class Listener : public ZubParameterListener {
public:
  void parameterChanged(uint64_t index, float value) override { seen.emplace_back(index, value); }
  std::vector<std::pair<uint64_t, float>> seen;
};

// The members are public because the lambdas in WhatTheHostIsNotToldOf run inside a derived test
// class and reach them through a plain Controllers reference, which protected access would refuse.
// Both controllers share one storage and one host, so a change made through one is there for the
// other to find.
class Controllers : public testing::Test {
public:
  void SetUp() override {
    for (uint64_t i = 0; i < storage.count(); ++i) storage.automatable[i] = 1;
    // Index 5 is the one parameter that the host may not automate.
    storage.automatable[5] = 0;
  }
  // Storage and host come before the controllers, which are given their addresses. Ten parameters
  // make 9 the last valid index and 10 the first one beyond the count.
  HalvingStorage storage{10};
  RecordingHost host;
  ZubVSTParameterController gui{&host, &storage, true};
  ZubVSTParameterController plugin{&host, &storage, false};
};

TEST_F(Controllers, TheGuiSideReportsEachChangeOnceWithItsNormalizedValue) {
  gui.setParameter(2, 0.5f);
  // The value is unchanged, so nothing is logged a second time. The single report carries 0.25,
  // half of the stored 0.5.
  gui.setParameter(2, 0.5f);
  gui.beginEdit(2);
  gui.endEdit(2);
  EXPECT_EQ(host.log, (std::vector<std::string>{"automate 2 0.250000", "begin 2", "end 2"}));
  EXPECT_EQ(storage.value(2), 0.5f);
}

TEST_F(Controllers, WhatTheHostIsNotToldOf) {
  // The lambdas capture nothing, so they convert to plain function pointers and get the fixture as
  // an argument.
  const struct {
    const char* name;
    void (*act)(Controllers&);
  } cases[] = {
      {"plug-in side", [](Controllers& t) { t.plugin.setParameter(1, 3.0f); t.plugin.beginEdit(1); }},
      {"not automatable", [](Controllers& t) { t.gui.setParameter(5, 3.0f); t.gui.beginEdit(5); t.gui.endEdit(5); }},
      {"beyond the count", [](Controllers& t) { t.gui.setParameter(10, 3.0f); t.gui.beginEdit(10); }},
      {"NaN over NaN", [](Controllers& t) { t.storage.setValue(4, NAN); t.gui.setParameter(4, NAN); }},
      {"suppressed", [](Controllers& t) {
         // The guard lasts until the lambda returns, so both calls after it are silenced.
         ParameterSuppressionGuard quiet(&t.gui);
         t.gui.setParameter(3, 4.0f);
         t.gui.beginEdit(3);
       }},
  };
  for (const auto& c : cases) {
    host.log.clear();
    c.act(*this);
    EXPECT_TRUE(host.log.empty()) << c.name;
  }
  // Silence toward the host does not stop the write: the plug-in side's value and the suppressed
  // one are both stored.
  EXPECT_EQ(storage.value(1), 3.0f);
  EXPECT_EQ(storage.value(3), 4.0f);
  // With the guard gone, the same parameter is reported again, 6 halved to 3.
  gui.setParameter(3, 6.0f);
  EXPECT_EQ(host.log, (std::vector<std::string>{"automate 3 3.000000"}));
}

TEST_F(Controllers, SyncReportsExactlyTheChangesTheEditorHasNotSeen) {
  Listener listener;
  gui.listener = &listener;
  plugin.setParameter(7, 1.0f);
  plugin.setParameter(3, 2.0f);
  gui.syncToListener();
  // The changes come in index order, not in the order they were made, which was 7 and then 3.
  EXPECT_EQ(listener.seen, (std::vector<std::pair<uint64_t, float>>{{3, 2.0f}, {7, 1.0f}}));
  listener.seen.clear();
  gui.syncToListener();
  plugin.setParameter(4, 9.0f);
  // Reading parameter 4 through the GUI controller counts as having seen it, and parameter 6 is
  // the GUI's own change, so the last sync has nothing to tell.
  EXPECT_EQ(gui.getParameter(4), 9.0f);
  gui.setParameter(6, 8.0f);
  gui.syncToListener();
  EXPECT_TRUE(listener.seen.empty());
}

// Each call answers zero and says so, on whichever thread: a script's audio scope (the blocks'
// parameter sync) or a host's own audio thread without one. The line never waits for a
// standard output nobody reads.
TEST(ControllerWithoutStorage, AnswersZeroAndSaysSoEachCallWithoutWaitingForTheOutput) {
  ZubVSTParameterController controller(nullptr, nullptr, true);
  for (const bool scriptAudioScope : {true, false}) {
    SCOPED_TRACE(scriptAudioScope ? "in a script's audio scope" : "on a host's audio thread");
    bool stuck = false;
    std::string told;
    {
      FullOutput output;
      {
        // The optional lets one block run with or without the scope, which ends before the output
        // is drained.
        std::optional<ScriptAudioThreadScope> audioThread;
        if (scriptAudioScope) audioThread.emplace();
        EXPECT_EQ(controller.getParameter(0), 0.0f);
        controller.setParameter(0, 1.0f);
      }
      stuck = output.stuck();
      told = output.drain(1.0);
    }
    EXPECT_FALSE(stuck);
    // One line comes from the read and one from the write.
    EXPECT_EQ(told, "ERROR: NO PARAMETERS!\nERROR: NO PARAMETERS!\n");
  }
}

TEST(Storage, AResizeToZeroKeepsTheValues) {
  SimpleParameterStorage storage(2);
  storage.setValue(1, 4.0f);
  // A resize to zero is ignored, whereas the later resize to 3 starts all values from zero again.
  storage.resize(0);
  EXPECT_EQ(storage.count(), 2u);
  EXPECT_EQ(storage.value(1), 4.0f);
  storage.resize(3);
  EXPECT_EQ(storage.value(1), 0.0f);
  EXPECT_EQ(storage.getNormalized(1), 0.0f);
}

}  // namespace
