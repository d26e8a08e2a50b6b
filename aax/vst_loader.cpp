// The plug-in library's place (the program-files folder, then the maker's and product's folders
// and bin64), its loading and entry, and the host callback's answers.
#include "aax/vst_loader.h"

#include <dlfcn.h>

#include <cstring>

#include "aax/vst_aax_wrapper.h"
#include "platform/process.h"

#ifndef KESTREL_INSTALL_PREFIX
#define KESTREL_INSTALL_PREFIX "/opt"
#endif

namespace {

// The 32-bit program-files folder: its variable when set, else the install prefix.
std::string program_files_folder() {
  std::string folder;
  if (!environment_variable("PROGRAMFILES(X86)", folder)) folder = KESTREL_INSTALL_PREFIX;
  return folder;
}

vst_plugin_entry plugin_entry(void* library) {
  // Libraries of other makers may export the older name only.
  for (const char* name : {"VSTPluginMain", "main"})
    if (void* entry = dlsym(library, name)) return reinterpret_cast<vst_plugin_entry>(entry);
  return nullptr;
}

VSTAAXWrapper* wrapper_of(t_vst_effect* effect) {
  return effect ? reinterpret_cast<VSTAAXWrapper*>(effect->reserved1) : nullptr;
}

}  // namespace

std::string vst_plugin_path() {
  const std::string folder = program_files_folder();
  if (folder.empty()) return folder;
  return folder + "/" + kVstMakerFolder + "/" + kVstProductFolder + "/" + kVstLibraryFolder +
         "/" + kVstLibraryName;
}

t_vst_effect* LoadVSTPlugin() {
  const std::string path = vst_plugin_path();
  if (path.empty()) return nullptr;
  // Every load of the same path counts up the one loaded library; it is never released.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  const vst_plugin_entry entry = plugin_entry(library);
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
