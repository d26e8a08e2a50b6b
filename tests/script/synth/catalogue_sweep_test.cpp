// Every type a graph script can create by key (the catalogue's and the builder's custom types),
// made from its default creation text at each supported rate and played for two seconds with
// gates, notes and noise on its inputs: its output stays finite, free of denormals and bounded,
// its state text saves again the same after loading, and a second record made from the saved
// text plays the same. Only the types described as having no creator lack one.
#include <gtest/gtest.h>
#include <valgrind/valgrind.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/creation.h"
#include "modular/module_factory.h"
#include "modular/module_record.h"
#include "modular/module_tree.h"
#include "modular/type_repository.h"
#include "script/synth/lua_synth_interface.h"
#include "tests/script/synth/sweep/swept_types.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/stress_play.h"

namespace {

constexpr int kSweepBlock = 1024;
// Far above any sound or control value a module gives.
constexpr float kBound = 1.0e6f;

// The first fault in one output track, or empty. Resonators driven by noise on every input ring
// far above 1 while excited, so the bound applies to how the track ends: below it, and not
// growing once the excitation has stopped.
std::string track_fault(const std::vector<float>& track, int rate) {
  for (size_t i = 0; i < track.size(); ++i) {
    const float x = track[i];
    if (!std::isfinite(x)) return "non-finite sample at frame " + std::to_string(i);
    if (is_denormal(x)) return "denormal sample at frame " + std::to_string(i);
  }
  const auto excited = track.begin() + std::min<size_t>(track.size(), rate);
  const auto last = track.end() - std::min<size_t>(track.size(), rate / 10);
  const auto magnitude = [](float a, float b) { return std::fabs(a) < std::fabs(b); };
  const float peakExcited = std::fabs(*std::max_element(track.begin(), excited, magnitude));
  const float peakLast = last == track.end() ? 0.0f : std::fabs(*std::max_element(last, track.end(), magnitude));
  if (peakLast > kBound) return "ends at a peak of " + std::to_string(peakLast);
  if (peakLast > 1.0f && peakLast > 2.0f * peakExcited)
    return "grows after the excitation stops: peak " + std::to_string(peakLast) + " at the end, " +
           std::to_string(peakExcited) + " while excited";
  return {};
}

struct Played {
  std::vector<std::vector<float>> tracks;
  std::string state;  // as made (and loaded), before it played
};

// Plays the record for `length` frames, two seconds when 0.
Played play(ModuleRecord* record, int rate, const std::string* loadState, std::string& fault,
            int length = 0) {
  RecordRig rig(record, kSweepBlock);
  Played played;
  if (loadState && rig.loadState(*loadState + "}") != 0) {
    fault = "its saved state does not load";
    return played;
  }
  played.state = rig.saveState();
  // As the engine readies a graph it has built or loaded.
  record->reset(record);
  record->start(record);
  rig.render(length > 0 ? length : 2 * rate, kSweepBlock,
             [&](int offset, int frames) { fill_sweep_inputs(rig, offset, frames, rate); });
  for (int n = 1; n <= record->output_count; ++n) played.tracks.push_back(rig.track(n));
  // The state it saves after playing loads and saves again the same text.
  const std::string after = rig.saveState();
  if (rig.loadState(after + "}") != 0) fault = "its saved state does not load";
  else if (rig.saveState() != after)
    fault = "its state saves differently after loading:\n" + after + "---\n" + rig.saveState();
  return played;
}

// Two plays sound the same when every output has the same level; records with noise of their own
// differ sample by sample, so the level is what is compared.
std::string sound_difference(const Played& first, const Played& second, double tolerance = 0.05) {
  for (size_t n = 0; n < first.tracks.size(); ++n) {
    const auto& a = first.tracks[n];
    const auto& b = second.tracks[n];
    const double levelA = rms(a, 0, static_cast<int>(a.size()));
    const double levelB = rms(b, 0, static_cast<int>(b.size()));
    if (std::fabs(levelA - levelB) > 1e-6 + tolerance * std::max(levelA, levelB))
      return "output " + std::to_string(n + 1) + " level " + std::to_string(levelA) +
             " the first time, " + std::to_string(levelB) + " from the saved text";
  }
  return {};
}

using RecordMaker = std::function<ModuleRecord*(std::string& error)>;

// Sweeps the records `make` gives at one rate; the answer is empty when they play clean.
std::string sweep_made(const RecordMaker& make, int rate) {
  std::string error;
  ModuleRecord* record = make(error);
  if (!record) return error;
  if (!record->process) {
    module_free(record);
    return "no block routine";
  }
  std::string fault;
  const Played first = play(record, rate, nullptr, fault);
  if (!fault.empty()) return fault;
  for (size_t n = 0; n < first.tracks.size(); ++n) {
    const std::string bad = track_fault(first.tracks[n], rate);
    if (!bad.empty()) return "output " + std::to_string(n + 1) + ": " + bad;
  }
  ModuleRecord* again = make(error);
  if (!again) return "not created a second time: " + error;
  // Under valgrind, which checks the memory of the code the records run, the second record plays
  // only while its gates are held: that reaches every line and branch of the records' code its
  // whole render does (measured at every rate), in a quarter of the time. Whether the two sound
  // alike is the native run's check.
  const bool memoryOnly = RUNNING_ON_VALGRIND;
  const Played second = play(again, rate, &first.state, fault, memoryOnly ? rate / 2 : 0);
  if (!fault.empty()) return "second record: " + fault;
  if (memoryOnly) return {};
  const std::string difference = sound_difference(first, second);
  if (difference.empty()) return {};
  // Tells a state text that loses something from a record that never plays the same twice.
  ModuleRecord* fresh = make(error);
  if (!fresh) return "not created a third time: " + error;
  const Played third = play(fresh, rate, nullptr, fault);
  // A record with noise of its own plays a little differently every time it is made.
  if (first.tracks != third.tracks)
    return sound_difference(first, second, 1.0).empty()
               ? std::string()
               : "two records made from the same text play differently: " + difference;
  return "the record made from the saved state text plays differently: " + difference;
}

// The swept types a script creates by key, or else the classes made only inside another.
std::vector<const SweptType*> swept_by_key(bool byKey) {
  static const std::vector<SweptType> types = swept_types();
  std::vector<const SweptType*> chosen;
  for (const SweptType& type : types)
    if ((sweep_repository().findModuleType(type.key.c_str()) != nullptr) == byKey)
      chosen.push_back(&type);
  return chosen;
}

// Each of them sweeps clean at the rate.
void expect_all_sweep_clean(bool byKey, int rate) {
  const std::vector<const SweptType*> types = swept_by_key(byKey);
  for (const SweptType* type : types) {
    const std::string fault =
        sweep_made([&](std::string& error) { return type->make(rate, error); }, rate);
    EXPECT_TRUE(fault.empty()) << type->key << " at " << rate << " Hz: " << fault;
  }
  EXPECT_GT(types.size(), 0u);
}

class CatalogueSweep : public testing::TestWithParam<int> {};

TEST_P(CatalogueSweep, EveryTypePlaysCleanAndKeepsItsState) {
  expect_all_sweep_clean(true, GetParam());
}

TEST_P(CatalogueSweep, EveryClassMadeOnlyInsideAnotherPlaysClean) {
  expect_all_sweep_clean(false, GetParam());
}

// From the lowest rate a creation text may give to the high ones: at the low rates fixed corners
// (3500 Hz, 6400 Hz, 10 kHz) lie at or past half the rate.
INSTANTIATE_TEST_SUITE_P(Rates, CatalogueSweep,
                         testing::Values(static_cast<int>(kLowestCreationRate), 8822, 11025, 12000,
                                         22050, 44100, 48000, 96000));

// The types the catalogue describes (ports, constants, parameters) but gives no creator: the
// Default category's three, the polar-to-rectangular converter, the frequency divider, and the
// inlets and outlets, which only a container's ports stand for.
constexpr const char* kDescribedWithoutCreator[] = {
    "mover",     "mult",      "audio_send", "pr",        "divider",   "inlet_1",   "inlet_2",
    "inlet_3",   "inlet_4",   "inlet_5",    "inlet_6",   "inlet_7",   "inlet_8",   "inlet_9",
    "inlet_10",  "inlet_11",  "inlet_12",   "outlet_1",  "outlet_2",  "outlet_3",  "outlet_4",
    "outlet_5",  "outlet_6",  "outlet_7",   "outlet_8",  "outlet_9",  "outlet_10", "outlet_11",
    "outlet_12"};

bool described_without_creator(const std::string& key) {
  for (const char* described : kDescribedWithoutCreator)
    if (key == described) return true;
  return false;
}

TEST(SweptCreators, OnlyTheTypesDescribedWithoutACreatorLackOne) {
  const CTypeRepository& repository = sweep_repository();
  std::vector<std::string> missing;
  for (uint32_t i = 0; i < repository.moduleTypeCount(); ++i) {
    const ZUBModuleTypeUse* type = repository.moduleTypeAt(i);
    if (!type->creator() && !described_without_creator(type->key())) missing.push_back(type->key());
  }
  // Custom types whose class module is not in the creator table are not registered at all.
  for (const std::string& key : lua_synth_custom_type_keys())
    if (!repository.findModuleType(key.c_str())) missing.push_back(key);
  std::string names;
  for (const std::string& key : missing) names += " " + key;
  EXPECT_TRUE(missing.empty()) << missing.size() << " types have no creator:" << names;
  for (const char* key : kDescribedWithoutCreator) {
    SCOPED_TRACE(key);
    const ZUBModuleTypeUse* type = repository.findModuleType(key);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->creator(), nullptr);
    std::string error;
    const std::string text = creation_text_at(*type, 44100);
    EXPECT_EQ(create_registered_module(repository, key, text.c_str(), error), nullptr);
  }
}

// The same text with one blank between its fields.
std::string single_blanks(std::string text) {
  for (size_t at = text.find("  "); at != std::string::npos; at = text.find("  ", at))
    text.erase(at, 1);
  return text;
}

// What a record took from its creation text: its names, ports and state.
std::string made_from(const ZUBModuleTypeUse& type, const std::string& text) {
  std::string error;
  ModuleRecord* record = create_registered_module(sweep_repository(), type.key(), text.c_str(), error);
  if (!record) return "not created from \"" + text + "\": " + error;
  RecordRig rig(record, kSweepBlock);
  return std::string(record->type_key ? record->type_key : "") + " " +
         (record->name ? record->name : "") + " " + std::to_string(record->input_count) + "/" +
         std::to_string(record->output_count) + "\n" + rig.saveState();
}

// The builder's texts stand two blanks before the name after a default text; every creator reads
// the same record from them as from single blanks.
TEST(SweptCreators, TheBlankBeforeTheNameChangesNoRecord) {
  const CTypeRepository& repository = sweep_repository();
  int doubled = 0;
  for (uint32_t i = 0; i < repository.moduleTypeCount(); ++i) {
    const ZUBModuleTypeUse* type = repository.moduleTypeAt(i);
    if (!type->creator() || is_inner_type(type->key())) continue;
    const std::string text = creation_text_at(*type, 44100);
    if (text.find("  sweep") == std::string::npos) continue;
    ++doubled;
    EXPECT_EQ(made_from(*type, text), made_from(*type, single_blanks(text))) << type->key();
  }
  EXPECT_GT(doubled, 200);
}

// Renders the records block by block in turn, as two instances in one host share a thread; each
// answers its output tracks.
std::vector<std::vector<std::vector<float>>> play_interleaved(const std::vector<ModuleRecord*>& records,
                                                              int rate) {
  std::vector<std::unique_ptr<RecordRig>> rigs;
  for (ModuleRecord* record : records) {
    rigs.push_back(std::make_unique<RecordRig>(record, kSweepBlock));
    record->reset(record);
    record->start(record);
  }
  for (int offset = 0; offset < 2 * rate; offset += kSweepBlock)
    for (auto& rig : rigs)
      rig->render(kSweepBlock, kSweepBlock,
                  [&](int, int frames) { fill_sweep_inputs(*rig, offset, frames, rate); });
  std::vector<std::vector<std::vector<float>>> played;
  for (size_t k = 0; k < rigs.size(); ++k) {
    played.emplace_back();
    for (int n = 1; n <= records[k]->output_count; ++n) played.back().push_back(rigs[k]->track(n));
  }
  return played;
}

// Types with noise of their own: two instances played interleaved sound exactly as each alone.
// A record's noise depends only on where it stands, so each pair is made again alike.
TEST(InstanceIndependence, InterleavedRecordsPlayAsEachAlone) {
  constexpr int kRate = 44100;
  for (const char* key : {"brass", "noise_mallet", "noise_damper"}) {
    SCOPED_TRACE(key);
    const ZUBModuleTypeUse* type = sweep_repository().findModuleType(key);
    ASSERT_NE(type, nullptr);
    const std::string text = creation_text_at(*type, kRate);
    const auto make = [&] {
      std::string error;
      ModuleRecord* record = create_registered_module(sweep_repository(), key, text.c_str(), error);
      EXPECT_NE(record, nullptr) << error;
      return record;
    };
    ModuleRecord* first = make();
    ModuleRecord* second = make();
    const auto alone = play_interleaved({first}, kRate).front();
    const auto secondAlone = play_interleaved({second}, kRate).front();
    ASSERT_FALSE(alone.empty());
    EXPECT_GT(rms(alone[0], 0, static_cast<int>(alone[0].size())), 1e-6);
    first = make();
    second = make();
    const auto together = play_interleaved({first, second}, kRate);
    EXPECT_EQ(together[0], alone);
    EXPECT_EQ(together[1], secondAlone);
  }
}

}  // namespace
