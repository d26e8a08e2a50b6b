// The library entry points a host binds by name, and the description routine that the plug-in
// library itself supplies and the entry points call while the host scans.
#pragma once

#include <cstdint>

#include "platform/aax/aax_instrument.h"

// Defined by the plug-in: describes its effects into the host's collection.
AAX_Result GetEffectDescriptions(AAX_ICollection* collection);

#define KESTREL_AAX_EXPORT extern "C" __attribute__((visibility("default")))

// The layer's own version, answered to ACFGetSDKVersion.
constexpr uint64_t kAAXLayerVersion = 0x0001000000000000ull;

KESTREL_AAX_EXPORT AAX_Result ACFStartup();
KESTREL_AAX_EXPORT AAX_Result ACFShutdown();
KESTREL_AAX_EXPORT AAX_Result ACFGetSDKVersion(uint64_t* version);
// Describes the library's effects: GetEffectDescriptions.
KESTREL_AAX_EXPORT AAX_Result ACFRegisterPlugin(AAX_ICollection* collection);
// Everything is described by ACFRegisterPlugin: no further component, no separate factory.
KESTREL_AAX_EXPORT AAX_Result ACFRegisterComponent(AAX_ICollection* collection, int32_t index);
KESTREL_AAX_EXPORT AAX_Result ACFGetClassFactory(int32_t procId, AAX_CreateProc* create);
// 0 when no instance or GUI of the library is alive, else 1.
KESTREL_AAX_EXPORT AAX_Result ACFCanUnloadNow();

// The entry points' types, for hosts that bind them.
typedef AAX_Result (*AAX_StartupProc)();
typedef AAX_Result (*AAX_RegisterPluginProc)(AAX_ICollection* collection);
typedef AAX_Result (*AAX_CanUnloadNowProc)();
typedef AAX_Result (*AAX_GetSDKVersionProc)(uint64_t* version);
