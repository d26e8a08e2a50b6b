// The description a host reads from the library, taken from a probe instance of the installed
// plug-in, and the GUI that shows the plug-in's editor in the host's view.
#include <string>
#include <vector>

#include "tests/aax/aax_test.h"
#include "tests/support/tree_paths.h"

namespace {

// What GetEffectDescriptions must put into the collection for one probe library. The cases fill it
// by position, so a new field has to go at the same place in both. hostGui and guiProc are
// opposites: the synth has an editor and gets a GUI procedure, the effect has none and leaves its
// controls to the host.
struct Described {
  const char* library;
  std::string effectId;
  uint32_t category;
  std::string midiNode;
  AAX_CTypeID productId;
  bool hostGui;
  bool guiProc;
  std::vector<std::string> packageNames;
};

// The texts derive from the product string: "Probe Synth" becomes the effect identifier
// "com.orvane.Probe Synth AAX" and the node name "Probe Synth MIDI In". packageNames holds the
// full name first and the short one second.
TEST(Description, ComesFromTheProbeInstance) {
  const Described cases[] = {
      {KESTREL_PROBE_SYNTH, "com.orvane.Probe Synth AAX", 0x800, "Probe Synth MIDI In",
       static_cast<AAX_CTypeID>(probe::kSynthId), false, true,
       {"Probe Synth", "ProbeSynthShortN"}},
      // No short-name answer: the product string, cut to 16 characters.
      {KESTREL_PROBE_EFFECT, "com.orvane.Probe Effect Without Short Name AAX", 0x2000,
       "Probe Effect Without Short Name MIDI In", static_cast<AAX_CTypeID>(probe::kEffectId),
       true, false, {"Probe Effect Without Short Name", "Probe Effect Wit"}},
  };
  for (const Described& expected : cases) {
    SCOPED_TRACE(expected.library);
    // Has to stand before the description is asked for, since the adapter looks for the library
    // under the folder this object puts into the environment.
    InstalledPlugin installed(expected.library);
    AaxTestCollection collection;
    ASSERT_EQ(GetEffectDescriptions(&collection), kAAXSuccess);
    // Asserted rather than expected, because the lines below index the first effect and
    // dereference its descriptor.
    ASSERT_EQ(collection.effects.size(), 1u);
    EXPECT_EQ(collection.effects[0].first, expected.effectId);
    const AaxTestDescriptor& effect = *collection.effect();
    EXPECT_EQ(effect.names, std::vector<std::string>{expected.packageNames[0]});
    EXPECT_EQ(effect.categories, std::vector<uint32_t>{expected.category});
    EXPECT_EQ(effect.procs.count(kAAXProcEffectParameters), 1u);
    EXPECT_EQ(effect.procs.count(kAAXProcEffectGUI), expected.guiProc ? 1u : 0u);
    ASSERT_EQ(effect.setups.size(), 1u);
    const AAX_SInstrumentSetupInfo& setup = effect.setups[0];
    EXPECT_TRUE(setup.needsInputMIDI);
    EXPECT_EQ(setup.inputMIDINodeName, expected.midiNode);
    EXPECT_EQ(setup.inputMIDIChannelMask, 1u);
    EXPECT_FALSE(setup.needsGlobalMIDI);
    EXPECT_TRUE(setup.needsTransport);
    EXPECT_EQ(setup.transportMIDINodeName, "Transport");
    EXPECT_EQ(setup.inputStemFormat, 0x10002u);
    EXPECT_EQ(setup.outputStemFormat, 0x10002u);
    EXPECT_EQ(setup.useHostGeneratedGUI, expected.hostGui);
    EXPECT_TRUE(setup.canBypass);
    EXPECT_EQ(setup.manufacturerID, aax_four_characters("ZUB "));
    EXPECT_EQ(setup.productID, expected.productId);
    EXPECT_EQ(setup.pluginID, aax_four_characters("ZUBN"));
    EXPECT_EQ(collection.manufacturer, probe::kVendor);
    EXPECT_EQ(collection.packageNames, expected.packageNames);
    EXPECT_EQ(collection.packageVersion, 1u);
  }
}

// A scan creates a plug-in of its own and closes it again; the instance made afterwards is a
// second one. The reports stay in the probe library's static memory, so the closed probe can still
// be examined through the living one.
TEST(Description, TheProbeIsClosedAndTheHostIsNamed) {
  InstalledPlugin installed(KESTREL_PROBE_SYNTH);
  AaxTestCollection collection;
  ASSERT_EQ(GetEffectDescriptions(&collection), kAAXSuccess);
  AaxTestInstance instance(collection, 44100, 64);
  ASSERT_EQ(instance.initialise(), kAAXSuccess);
  const probe::Report& report = probe_report(instance);
  // The probe asks for this text in its constructor, before VSTPluginMain has returned an effect,
  // so the host callback must answer it without knowing a wrapper.
  EXPECT_STREQ(report.hostProduct, "ZUB AAX2 Host");
  // The probe made just before it: opened once, closed once, never switched on.
  t_vst_effect* effect = hosted_effect(instance);
  // Instance numbers rise by one with each creation, so the scan's probe is the number before this
  // one. Were this instance number 0, the request would be for -1 and answer null, which the
  // assertion catches.
  const auto* before = reinterpret_cast<const probe::Report*>(effect->dispatcher(
      effect, kPluginVendorSpecific, probe::kReportOf, report.instance - 1, nullptr, 0));
  ASSERT_NE(before, nullptr);
  const probe::Report& probeReport = *before;
  EXPECT_STREQ(probeReport.hostProduct, "ZUB AAX2 Host");
  EXPECT_EQ(probeReport.opens, 1);
  EXPECT_EQ(probeReport.closes, 1);
  EXPECT_EQ(probeReport.resumes, 0);
}

// The first three cases stop before the package is named, the last one after it. In none of them
// may a half-described effect remain in the collection.
TEST(Description, FailuresAddNoEffect) {
  struct Case {
    const char* what;
    Installed installed;
    bool givesDescriptors;
    AAX_Result categoryAnswer;
    AAX_Result expected;
    bool packageDescribed;
  } cases[] = {
      {"library missing", Installed::Nothing, true, kAAXSuccess, kAAXErrorNullObject, false},
      {"library not loadable", Installed::Junk, true, kAAXSuccess, kAAXErrorNullObject, false},
      {"no descriptor", Installed::Library, false, kAAXSuccess, kAAXErrorNullObject, false},
      // A failing descriptor call: the answer carries its bits, the package is still named.
      {"descriptor call fails", Installed::Library, true, -20001, -20001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledPlugin installed(KESTREL_PROBE_SYNTH, c.installed);
    AaxTestCollection collection;
    // The collection gives these answers while the description runs, so both are set before the
    // call.
    collection.givesDescriptors = c.givesDescriptors;
    collection.categoryAnswer = c.categoryAnswer;
    EXPECT_EQ(GetEffectDescriptions(&collection), c.expected);
    EXPECT_TRUE(collection.effects.empty());
    EXPECT_EQ(collection.manufacturer.empty(), !c.packageDescribed);
    EXPECT_EQ(collection.packageNames.size(), c.packageDescribed ? 2u : 0u);
  }
}

TEST(Description, TheLibraryWithoutEitherEntryGivesNoPlugin) {
  // A shared library that exports neither "VSTPluginMain" nor "main".
  InstalledPlugin installed(KESTREL_AAX_LIBRARY);
  // The adapter's own library is a file that loads, so the null comes from the search for an entry
  // point and not from a failed load.
  EXPECT_EQ(LoadVSTPlugin(), nullptr);
  InstalledPlugin emptyFolder("", Installed::Nothing);
  // Declared last, so this value of the variable is the one in force for the two checks below; the
  // settings are undone in reverse order of declaration.
  EnvironmentSetting noFolder("PROGRAMFILES(X86)", "");
  EXPECT_EQ(vst_plugin_path(), "");
  EXPECT_EQ(LoadVSTPlugin(), nullptr);
}

TEST(Description, TwoInstancesAreTwoPluginsFromOneLibrary) {
  InstalledPlugin installed(KESTREL_PROBE_SYNTH);
  t_vst_effect* first = LoadVSTPlugin();
  t_vst_effect* second = LoadVSTPlugin();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->dispatcher, second->dispatcher);
  // No wrapper owns these two effects, so the test closes them itself.
  for (t_vst_effect* effect : {first, second}) effect->dispatcher(effect, kPluginClose, 0, 0, nullptr, 0);
}

class ProbeView : public AdapterTest {
 protected:
  ProbeView() : AdapterTest(KESTREL_PROBE_SYNTH) {}
  probe::Report& report() { return probe_report(*instance); }
};

TEST_F(ProbeView, TheEditorOpensInNativeViewsOnly) {
  // Serves as a distinct non-null address to recognise in the report.
  int window = 0;
  struct Case {
    int32_t type;
    void* native;
    bool opens;
  } cases[] = {
      {kAAXViewContainerHWND, &window, true},
      {kAAXViewContainerNSView, &window, true},
      {2, &window, false},
      {0, &window, false},
      {kAAXViewContainerHWND, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The report keeps the pointer of the case before. Without this reset, type 2 would still show
    // the address left by the NSView case and look as if the editor had opened.
    report().editorParent = nullptr;
    const int32_t closes = report().editorCloses;
    AAX_Point size;
    ASSERT_EQ(instance->openView(c.type, c.native, &size), kAAXSuccess);
    // The editor rectangle 0, 0, 600, 800 is 800 wide and 600 high.
    EXPECT_EQ(size.horz, 800.0f);
    EXPECT_EQ(size.vert, 600.0f);
    EXPECT_EQ(report().editorParent, c.opens ? c.native : nullptr);
    instance->closeView();
    // The close reaches the editor even when the view was refused, so the count rises by one in
    // the cases that did not open too.
    EXPECT_EQ(report().editorCloses, closes + 1);
  }
}

class EffectView : public AdapterTest {
 protected:
  EffectView() : AdapterTest(KESTREL_PROBE_EFFECT) {}
};

TEST_F(EffectView, APluginWithoutEditorHasNoViewSize) {
  EXPECT_EQ(description.proc(kAAXProcEffectGUI), nullptr);
  AAX_Point size;
  // The description offers no GUI procedure for this probe, so the test calls the factory directly
  // and owns the object until the delete below.
  AAX_CEffectGUI* gui = static_cast<AAX_CEffectGUI*>(VSTAAXWrapperGUI::Create());
  ASSERT_EQ(gui->Initialize(instance->parameters()), kAAXSuccess);
  EXPECT_EQ(gui->GetViewSize(&size), kAAXErrorNullObject);
  delete gui;
}

}  // namespace
