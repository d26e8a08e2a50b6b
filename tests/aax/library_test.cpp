// The deliverable as an AAX host meets it: kestrelmoor_aax bound by its entry points, hosting
// VST 2 libraries installed at the product's place: our plug-in library with the example
// instrument, our tone plug-in and a synth of another maker (dpf's Kars, which exports "main"
// only). Notes come out at their pitch, chunks round-trip, and a missing library gives the
// null-object result and no effect.
#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "tests/aax/aax_test.h"
#include "tests/platform/vst2/plugin/tone_protocol.h"
#include "tests/support/peers.h"
#include "tests/support/signal.h"
#include "tests/support/tree_paths.h"

namespace {

constexpr double kRate = 48000;
constexpr int32_t kBlock = 512;
const std::string kKars = peer_path("/usr/lib/vst/Kars-vst.so");
// The example instrument's resonator at note 60.
constexpr double kExampleBase = kMiddleCHzTwoPlaces;

double note_frequency(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

class Deliverable : public testing::Test {
 protected:
  // Describes the installed plug-in through the library's own entry point.
  AAX_Result describe() {
    if (!library.registerPlugin()) return kAAXErrorNullObject;
    return library.registerPlugin()(&collection);
  }

  // Of the partials within 30 dB of the strongest, the one nearest a note's pitch (raised by
  // some cents) while the note is held for a second, in cents from that pitch.
  double pitch_error(AaxTestInstance& instance, int note, double cents = 0) {
    const double expected = note_frequency(note) * std::pow(2.0, cents / 1200);
    instance.noteOn(0, note, 100);
    const std::vector<float> left = instance.render(static_cast<int64_t>(kRate), kBlock)[0];
    EXPECT_TRUE(all_finite(left));
    EXPECT_GT(peak_level(left), 0.01);
    const std::vector<SpectralPeak> peaks = spectral_peaks(left, kRate, 30, -30);
    const SpectralPeak* partial = nearest_peak(peaks, expected);
    return partial ? cents_between(partial->frequency, expected) : 1e9;
  }

  AaxLibrary library{KESTREL_AAX_LIBRARY};
  AaxTestCollection collection;
};

TEST_F(Deliverable, ExportsTheEntryPointsOnly) {
  ASSERT_NE(library.registerPlugin(), nullptr) << library.error();
  EXPECT_EQ(library.canUnloadNow()(), 0);
  void* handle = dlopen(KESTREL_AAX_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  // The adapter's own routines stay inside, so a host's copies never meet them.
  for (const char* inner : {"_Z13LoadVSTPluginv", "_Z21GetEffectDescriptionsP15AAX_ICollection"})
    EXPECT_EQ(dlsym(handle, inner), nullptr) << inner;
  auto version = reinterpret_cast<AAX_GetSDKVersionProc>(dlsym(handle, "ACFGetSDKVersion"));
  ASSERT_NE(version, nullptr);
  uint64_t answer = 0;
  EXPECT_EQ(version(&answer), kAAXSuccess);
  EXPECT_EQ(answer, kAAXLayerVersion);
  EXPECT_EQ(version(nullptr), kAAXErrorNullObject);
  dlclose(handle);
}

TEST_F(Deliverable, PlaysOurPluginAtTheNotesPitchAndRoundTripsItsChunk) {
  InstalledPlugin installed(KESTREL_TONE_PLUGIN);
  ASSERT_EQ(describe(), kAAXSuccess);
  ASSERT_NE(collection.effect(), nullptr);
  EXPECT_EQ(collection.effects[0].first, "com.orvane.Kestrelmoor Tone AAX");
  {
    AaxTestInstance instance(collection, kRate, kBlock);
    ASSERT_EQ(instance.initialise(), kAAXSuccess);
    EXPECT_EQ(library.canUnloadNow()(), 1);
    ASSERT_EQ(instance.parameters()->GetNumberOfParameters(), tone::kParameters + 1);
    EXPECT_EQ(instance.parameter("0")->Name(), tone::kDescription);
    for (int note : {57, 69, 76}) {
      SCOPED_TRACE(note);
      EXPECT_LT(std::fabs(pitch_error(instance, note)), 5.0);
    }
    instance.move("1", 0.75);  // a quarter tone up, then saved
    std::vector<AaxSavedChunk> saved;
    ASSERT_EQ(instance.save(saved), kAAXSuccess);
    instance.move("1", 0.5);
    ASSERT_EQ(instance.restore(saved), kAAXSuccess);
    // The restored tune plays the note 50 cents high.
    EXPECT_LT(std::fabs(pitch_error(instance, 69, 50)), 5.0);
  }
  EXPECT_EQ(library.canUnloadNow()(), 0);
}

TEST_F(Deliverable, PlaysTheInstrumentThroughOurPluginLibrary) {
  InstalledPlugin installed(KESTREL_VST_LIBRARY, Installed::Library, KESTREL_EXAMPLE_SUPPORT);
  ASSERT_EQ(describe(), kAAXSuccess);
  ASSERT_NE(collection.effect(), nullptr);
  EXPECT_EQ(collection.effects[0].first, "com.orvane.Kestrelmoor AAX");
  EXPECT_EQ(collection.manufacturer, "Orvane");
  EXPECT_EQ(collection.packageNames, (std::vector<std::string>{"Kestrelmoor", "Kestrelmoor"}));
  const AaxTestDescriptor& effect = *collection.effect();
  EXPECT_EQ(effect.categories, std::vector<uint32_t>{kAAXCategorySoftwareInstrument});
  ASSERT_EQ(effect.setups.size(), 1u);
  EXPECT_EQ(effect.setups[0].inputMIDINodeName, "Kestrelmoor MIDI In");
  EXPECT_EQ(effect.setups[0].productID, aax_four_characters("Kst1"));
  // A GUI procedure exactly when the plug-in has its own editor.
  EXPECT_NE(effect.procs.count(kAAXProcEffectGUI), effect.setups[0].useHostGeneratedGUI ? 1u : 0u);

  AaxTestInstance instance(collection, kRate, kBlock);
  ASSERT_EQ(instance.initialise(), kAAXSuccess);
  ASSERT_GT(instance.parameters()->GetNumberOfParameters(), 1);
  for (int note : {48, 60, 67}) {
    SCOPED_TRACE(note);
    instance.noteOn(0, note, 100);
    const std::vector<float> left = instance.render(static_cast<int64_t>(kRate / 2), kBlock)[0];
    ASSERT_TRUE(all_finite(left));
    EXPECT_GT(peak_level(left), 0.05);
    const double expected = kExampleBase * std::pow(2.0, (note - 60) / 12.0);
    const std::vector<SpectralPeak> peaks = spectral_peaks(left, kRate, 30, -50);
    const SpectralPeak* partial = nearest_peak(peaks, expected);
    ASSERT_NE(partial, nullptr);
    EXPECT_NEAR(cents_between(partial->frequency, expected), 0, 5);
    EXPECT_GT(partial->level, -40);
    instance.midi(0, {0x80, static_cast<uint8_t>(note), 0});
    instance.render(static_cast<int64_t>(kRate / 2), kBlock);
  }

  // The chunk brings back a parameter moved after it was saved.
  const AAX_IParameter* first = instance.parameter("0");
  const double saved = first->GetNormalizedValue();
  std::vector<AaxSavedChunk> chunks;
  ASSERT_EQ(instance.save(chunks), kAAXSuccess);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_GT(chunks[0].header.size, 0);
  instance.move("0", saved > 0.5 ? 0.1 : 0.9);
  ASSERT_EQ(instance.restore(chunks), kAAXSuccess);
  std::vector<AaxSavedChunk> again;
  ASSERT_EQ(instance.save(again), kAAXSuccess);
  EXPECT_EQ(again[0].bytes, chunks[0].bytes);

  instance.setBypass(true);
  instance.noteOn(0, 60, 100);
  const std::vector<float> bypassed = instance.render(static_cast<int64_t>(kRate / 10), kBlock)[0];
  EXPECT_EQ(peak_level(bypassed), 0.0);
}

TEST_F(Deliverable, HostsAPluginOfAnotherMaker) {
  if (!std::filesystem::exists(kKars)) GTEST_SKIP() << "dpf-plugins-vst is not installed";
  InstalledPlugin installed(kKars);
  ASSERT_EQ(describe(), kAAXSuccess);
  ASSERT_NE(collection.effect(), nullptr);
  EXPECT_EQ(collection.effect()->categories, std::vector<uint32_t>{kAAXCategorySoftwareInstrument});
  AaxTestInstance instance(collection, kRate, kBlock);
  ASSERT_EQ(instance.initialise(), kAAXSuccess);
  EXPECT_GT(instance.parameters()->GetNumberOfParameters(), 1);
  EXPECT_LT(std::fabs(pitch_error(instance, 57)), 20.0);
  std::vector<AaxSavedChunk> saved;
  EXPECT_EQ(instance.save(saved), kAAXSuccess);
}

TEST_F(Deliverable, AMissingOrBrokenLibraryGivesNoEffect) {
  for (Installed what : {Installed::Nothing, Installed::Junk}) {
    InstalledPlugin installed(KESTREL_TONE_PLUGIN, what);
    AaxTestCollection scan;
    ASSERT_NE(library.registerPlugin(), nullptr);
    EXPECT_EQ(library.registerPlugin()(&scan), kAAXErrorNullObject);
    EXPECT_TRUE(scan.effects.empty());
    EXPECT_TRUE(scan.packageNames.empty());
  }
}

}  // namespace
