// The plug-in library's place (the program-files folder, then the maker's and product's folders
// and bin64), its loading and entry, and the host callback's answers.
#include "aax/vst_loader.h"

#include <cstring>

#include "aax/vst_aax_wrapper.h"
#include "platform/files.h"
#include "platform/vst2/plugin_library.h"

namespace {

VSTAAXWrapper* wrapper_of(t_vst_effect* effect) {
  return effect ? reinterpret_cast<VSTAAXWrapper*>(effect->reserved1) : nullptr;
}

}  // namespace

std::string vst_plugin_path() {
  // The 64-bit library lives under the 32-bit program-files folder, as on the original system.
  const std::string folder = program_files_folder("PROGRAMFILES(X86)");
  if (folder.empty()) return folder;
  return folder + "/" + kVstMakerFolder + "/" + kVstProductFolder + "/" + kVstLibraryFolder +
         "/" + kVstLibraryName;
}

t_vst_effect* LoadVSTPlugin() {
  const std::string path = vst_plugin_path();
  if (path.empty()) return nullptr;
  // Every load of the same path counts up the one loaded library; it is never released.
  t_library* library = library_open(path.c_str(), nullptr);
  if (!library) return nullptr;
  const vst_plugin_entry entry = library_plugin_entry(library);
  if (!entry) return nullptr;
  t_vst_effect* effect = entry(&VSTAAXHostCallback);
  return effect && effect->magic == kVstMagic ? effect : nullptr;
}

intptr_t VSTAAXHostCallback(t_vst_effect* effect, int32_t opcode, int32_t index, intptr_t,
                            void* data, float) {
  VSTAAXWrapper* wrapper = wrapper_of(effect);
  switch (opcode) {
    case kHostAutomate:
      if (wrapper) wrapper->reportAutomation(index);
      return 0;
    case kHostVersion:
      return 1;
    case kHostGetTime:
      return wrapper ? reinterpret_cast<intptr_t>(wrapper->hostTimeInfo()) : 0;
    case kHostGetProductString:
      if (!data) return 0;
      std::memcpy(data, kAaxHostProduct, std::strlen(kAaxHostProduct) + 1);
      return 1;
    case kHostBeginEdit:
      if (wrapper) wrapper->touchParameter(index);
      return 0;
    case kHostEndEdit:
      if (wrapper) wrapper->releaseParameter(index);
      return 0;
    default:
      return 0;
  }
}
