// The description a host reads when it scans the library, taken from a probe instance of the
// hosted plug-in: names, maker, identifiers, category, MIDI and transport, and the factories.
#include <algorithm>
#include <cstring>
#include <string>

#include "aax/vst_aax_wrapper.h"
#include "aax/vst_aax_wrapper_gui.h"
#include "aax/vst_loader.h"
#include "platform/aax/aax_entry.h"

namespace {

// The maker's reverse-domain prefix of the effect identifier.
constexpr const char* kEffectIdPrefix = "com.orvane.";
constexpr const char* kEffectIdSuffix = " AAX";
constexpr const char* kMidiNodeSuffix = " MIDI In";
constexpr size_t kTextBufferSize = 80;
constexpr size_t kShortNameBufferSize = 32;
constexpr size_t kShortNameLength = 16;
constexpr int32_t kShortNameRequest = 0x6000;
constexpr uint32_t kPackageVersion = 1;
constexpr uint32_t kLowestMidiChannel = 1;

// Value and opt go out as 0 on each call from here, so an opcode that needs either of them cannot
// use this helper. The effect must not be null.
intptr_t dispatch(t_vst_effect* effect, int32_t opcode, int32_t index, void* ptr) {
  return effect->dispatcher(effect, opcode, index, 0, ptr, 0);
}

// A text the plug-in writes into a cleared buffer, read no further than the buffer.
std::string plugin_text(t_vst_effect* effect, int32_t opcode, int32_t index, size_t capacity,
                        intptr_t* answer = nullptr) {
  std::string buffer(capacity, '\0');
  const intptr_t result = dispatch(effect, opcode, index, buffer.data());
  // The raw answer lets a caller tell a request the plug-in ignored from one it answered with an
  // empty text.
  if (answer) *answer = result;
  return std::string(buffer.c_str(), strnlen(buffer.c_str(), capacity));
}

AAX_SInstrumentSetupInfo instrument_setup(const t_vst_effect* probe, const std::string& product,
                                          bool hasEditor) {
  AAX_SInstrumentSetupInfo setup;
  setup.needsInputMIDI = true;
  setup.inputMIDINodeName = product + kMidiNodeSuffix;
  setup.inputMIDIChannelMask = kLowestMidiChannel;
  setup.needsGlobalMIDI = false;
  setup.needsTransport = true;
  setup.inputStemFormat = kAAXStemFormatStereo;
  setup.outputStemFormat = kAAXStemFormatStereo;
  // The host draws its own controls just when the plug-in has no editor. describe_effect registers
  // the GUI factory under the opposite condition, so the two must change together.
  setup.useHostGeneratedGUI = !hasEditor;
  setup.canBypass = true;
  setup.manufacturerID = VSTAAXWrapper::kManufacturerID;
  // GetChunk writes the same unique_id as the chunk's product, so the described effect and its
  // saved chunks carry matching identifiers.
  setup.productID = static_cast<AAX_CTypeID>(probe->unique_id);
  setup.pluginID = VSTAAXWrapper::kPluginID;
  return setup;
}

// Results are joined with OR, so each step runs even after an earlier one failed. The sum may mix
// several codes, so it is good only for a comparison with kAAXSuccess.
AAX_Result describe_effect(AAX_IEffectDescriptor* descriptor, t_vst_effect* probe,
                           const std::string& product) {
  const bool isSynth = (probe->flags & kVstFlagIsSynth) != 0;
  const bool hasEditor = (probe->flags & kVstFlagHasEditor) != 0;
  AAX_Result results = descriptor->AddName(product.c_str());
  results |= descriptor->AddCategory(isSynth ? kAAXCategorySoftwareInstrument : kAAXCategoryEffect);
  results |= AAX_CInstrumentParameters::StaticDescribe(
      descriptor, instrument_setup(probe, product, hasEditor));
  results |= descriptor->AddProcPtr(&VSTAAXWrapper::Create, kAAXProcEffectParameters);
  if (hasEditor) results |= descriptor->AddProcPtr(&VSTAAXWrapperGUI::Create, kAAXProcEffectGUI);
  return results;
}

void describe_package(AAX_ICollection* collection, t_vst_effect* probe,
                      const std::string& vendor, const std::string& product) {
  collection->SetManufacturerName(vendor.c_str());
  collection->AddPackageName(product.c_str());
  intptr_t answered = 0;
  std::string shortName =
      plugin_text(probe, kPluginVendorSpecific, kShortNameRequest, kShortNameBufferSize, &answered);
  // An answer of 0 means the plug-in does not know the request, and the product name stands in.
  if (answered == 0) shortName = product;
  // The min keeps resize from padding: an 11-character name stays whole, a 20-character one loses
  // its last 4.
  shortName.resize(std::min(shortName.size(), kShortNameLength));
  collection->AddPackageName(shortName.c_str());
  collection->SetPackageVersion(kPackageVersion);
}

}  // namespace

// Null checks on the collection and descriptor come before the load, so those early returns leave
// no probe open. Vendor and product are copied into strings while the probe is open, and the probe
// is closed on the path of a failed description too.
AAX_Result GetEffectDescriptions(AAX_ICollection* collection) {
  AAX_IEffectDescriptor* descriptor = collection ? collection->NewDescriptor() : nullptr;
  if (!descriptor) return kAAXErrorNullObject;
  t_vst_effect* probe = LoadVSTPlugin();
  if (!probe) return kAAXErrorNullObject;
  dispatch(probe, kPluginOpen, 0, nullptr);
  const std::string vendor = plugin_text(probe, kPluginGetVendorString, 0, kTextBufferSize);
  const std::string product = plugin_text(probe, kPluginGetProductString, 0, kTextBufferSize);
  AAX_Result answer = describe_effect(descriptor, probe, product);
  // An effect is added only when its whole description succeeded. A product text of "Synth" gives
  // the identifier "com.orvane.Synth AAX". The package names below are set either way.
  if (answer == kAAXSuccess) {
    const std::string effectId = kEffectIdPrefix + product + kEffectIdSuffix;
    answer = collection->AddEffect(effectId.c_str(), descriptor);
  }
  describe_package(collection, probe, vendor, product);
  dispatch(probe, kPluginClose, 0, nullptr);
  return answer;
}
