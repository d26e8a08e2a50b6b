// The library entry points: start and stop have nothing to do, the scan asks the plug-in's
// description, and the library may go when none of its objects lives.
#include "platform/aax/aax_entry.h"

AAX_Result ACFStartup() { return kAAXSuccess; }

AAX_Result ACFShutdown() { return kAAXSuccess; }

AAX_Result ACFGetSDKVersion(uint64_t* version) {
  if (!version) return kAAXErrorNullObject;
  *version = kAAXLayerVersion;
  return kAAXSuccess;
}

AAX_Result ACFRegisterPlugin(AAX_ICollection* collection) {
  if (!collection) return kAAXErrorNullObject;
  return GetEffectDescriptions(collection);
}

AAX_Result ACFRegisterComponent(AAX_ICollection*, int32_t) { return kAAXSuccess; }

AAX_Result ACFGetClassFactory(int32_t, AAX_CreateProc* create) {
  if (create) *create = nullptr;
  return kAAXErrorNullObject;
}

AAX_Result ACFCanUnloadNow() { return aax_live_objects() == 0 ? 0 : 1; }
