// The deliverable as an AAX host meets it: kestrelmoor_aax bound by its entry points, hosting
// VST 2 libraries installed at the product's place: our tone plug-in and a synth of another
// maker (dpf's Kars, which exports "main" only). Notes come out at their pitch, the chunk
// round-trips, and a missing library gives the null-object result and no effect.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/aax/aax_test.h"
#include "tests/platform/vst2/plugin/tone_protocol.h"
#include "tests/support/signal.h"

namespace {

constexpr double kRate = 48000;
constexpr int32_t kBlock = 512;
constexpr const char* kKars = "/usr/lib/vst/Kars-vst.so";

double note_frequency(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

class Deliverable : public testing::Test {
 protected:
  // Describes the installed plug-in through the library's own entry point.
  AAX_Result describe() {
    if (!library.registerPlugin()) return kAAXErrorNullObject;
    return library.registerPlugin()(&collection);
  }

  // The strongest partial of a note held for a second, in cents from the note's pitch.
  double pitch_error(AaxTestInstance& instance, int note) {
    instance.noteOn(0, note, 100);
    const std::vector<float> left = instance.render(static_cast<int64_t>(kRate), kBlock)[0];
    EXPECT_TRUE(all_finite(left));
    EXPECT_GT(peak_level(left), 0.01);
    const std::vector<SpectralPeak> peaks = spectral_peaks(left, kRate, 8);
    if (peaks.empty()) return 1e9;
    return cents_between(peaks[0].frequency, note_frequency(note));
  }

  AaxLibrary library{KESTREL_AAX_LIBRARY};
  AaxTestCollection collection;
};

TEST_F(Deliverable, ExportsTheEntryPointsOnly) {
  ASSERT_NE(library.registerPlugin(), nullptr) << library.error();
  EXPECT_EQ(library.canUnloadNow()(), 0);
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
    EXPECT_NEAR(pitch_error(instance, 69), 50.0, 5.0);
  }
  EXPECT_EQ(library.canUnloadNow()(), 0);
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
