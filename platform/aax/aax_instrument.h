// The AAX instrument side of a plug-in: the setup, chunk and render records, the description
// interfaces a host offers while it scans, the instrument parameters base that an instance
// derives from, and the effect GUI base that shows an instance in the host's view.
#pragma once

#include <cstdint>
#include <string>

#include "platform/aax/aax_base.h"
#include "platform/aax/aax_parameter.h"

// What an instrument asks of the host; what a description leaves alone keeps these defaults.
struct AAX_SInstrumentSetupInfo {
  bool needsInputMIDI = false;
  std::string inputMIDINodeName = "MIDI In";
  uint32_t inputMIDIChannelMask = kAAXMIDIChannelMaskAll;
  bool needsGlobalMIDI = false;
  bool needsTransport = false;
  std::string transportMIDINodeName = "Transport";
  uint32_t inputStemFormat = kAAXStemFormatStereo;
  uint32_t outputStemFormat = kAAXStemFormatStereo;
  bool useHostGeneratedGUI = false;
  bool canBypass = false;
  AAX_CTypeID manufacturerID = 0;
  AAX_CTypeID productID = 0;
  AAX_CTypeID pluginID = 0;
};

constexpr int32_t kAAXChunkNameCapacity = 32;

// One saved state; data is the host's buffer of at least `size` bytes.
struct AAX_SPlugInChunk {
  int32_t size = 0;
  int32_t version = 0;
  AAX_CTypeID manufacturerID = 0;
  AAX_CTypeID productID = 0;
  AAX_CTypeID pluginID = 0;
  AAX_CTypeID chunkID = 0;
  char name[kAAXChunkNameCapacity] = {};
  char* data = nullptr;
};

// One audio block; inputs and outputs hold the stems' channels, null where a node is absent.
struct AAX_SInstrumentRenderInfo {
  float* const* inputs = nullptr;
  float* const* outputs = nullptr;
  int32_t frameCount = 0;
  const AAX_IMIDINode* inputMIDINode = nullptr;
  const AAX_ITransport* transport = nullptr;
};

typedef void* (*AAX_CreateProc)();

class AAX_IEffectDescriptor {
 public:
  virtual ~AAX_IEffectDescriptor() = default;
  virtual AAX_Result AddName(const char* name) = 0;
  virtual AAX_Result AddCategory(uint32_t category) = 0;
  virtual AAX_Result AddProcPtr(AAX_CreateProc create, int32_t procId) = 0;
  virtual AAX_Result AddInstrumentSetup(const AAX_SInstrumentSetupInfo& setup) = 0;
};

class AAX_ICollection {
 public:
  virtual ~AAX_ICollection() = default;
  // Null when the host has none to give; the collection owns it.
  virtual AAX_IEffectDescriptor* NewDescriptor() = 0;
  virtual AAX_Result AddEffect(const char* effectId, AAX_IEffectDescriptor* descriptor) = 0;
  virtual AAX_Result SetManufacturerName(const char* name) = 0;
  virtual AAX_Result AddPackageName(const char* name) = 0;
  virtual AAX_Result SetPackageVersion(uint32_t version) = 0;
};

// How many instance and GUI objects of this library are alive, for ACFCanUnloadNow.
int32_t aax_live_objects();

class AAX_CInstrumentParameters {
 public:
  static constexpr const char* kMasterBypassID = "MasterBypassID";

  AAX_CInstrumentParameters();
  virtual ~AAX_CInstrumentParameters();
  AAX_CInstrumentParameters(const AAX_CInstrumentParameters&) = delete;
  AAX_CInstrumentParameters& operator=(const AAX_CInstrumentParameters&) = delete;

  // Describes an instrument into the host's descriptor.
  static AAX_Result StaticDescribe(AAX_IEffectDescriptor* descriptor,
                                   const AAX_SInstrumentSetupInfo& setup);

  // The host's calls.
  AAX_Result Initialize(AAX_IController* controller);
  int32_t GetNumberOfParameters() const { return parameterManager.NumParameters(); }
  const AAX_IParameter* GetParameterByIndex(int32_t index) const;
  const char* GetMasterBypassParameter() const { return kMasterBypassID; }
  AAX_Result UpdateParameterNormalizedValue(const char* parameterId, double normalized);
  virtual AAX_Result GetNumberOfChunks(int32_t* count) const;
  virtual AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkId) const;
  virtual AAX_Result GetChunkSize(AAX_CTypeID chunkId, uint32_t* size);
  virtual AAX_Result GetChunk(AAX_CTypeID chunkId, AAX_SPlugInChunk* chunk);
  virtual AAX_Result SetChunk(AAX_CTypeID chunkId, const AAX_SPlugInChunk* chunk);
  virtual AAX_Result EffectInit() = 0;
  virtual AAX_Result RenderAudio(const AAX_SInstrumentRenderInfo& info) = 0;

 protected:
  // The plug-in's own changes and gestures, reported to the host.
  AAX_Result SetParameterNormalizedValue(const char* parameterId, double normalized);
  AAX_Result TouchParameter(const char* parameterId);
  AAX_Result ReleaseParameter(const char* parameterId);
  AAX_IController* Controller() const { return controller; }

  AAX_CParameterManager parameterManager;

 private:
  AAX_Result applyValue(const char* parameterId, double normalized,
                        void (AAX_IParameter::*apply)(double));

  AAX_IController* controller = nullptr;
};

class AAX_CEffectGUI {
 public:
  AAX_CEffectGUI();
  virtual ~AAX_CEffectGUI();
  AAX_CEffectGUI(const AAX_CEffectGUI&) = delete;
  AAX_CEffectGUI& operator=(const AAX_CEffectGUI&) = delete;

  // The host's calls: the instance it belongs to, then a view to fill (null: the view goes).
  AAX_Result Initialize(AAX_CInstrumentParameters* effectParameters);
  AAX_Result SetViewContainer(AAX_IViewContainer* container);
  virtual AAX_Result GetViewSize(AAX_Point* size) const = 0;

 protected:
  virtual void CreateViewContents() = 0;
  virtual void CreateViewContainer() = 0;
  virtual void DeleteViewContainer() = 0;
  AAX_CInstrumentParameters* GetEffectParameters() const { return effectParameters; }
  AAX_IViewContainer* GetViewContainer() const { return viewContainer; }

 private:
  AAX_CInstrumentParameters* effectParameters = nullptr;
  AAX_IViewContainer* viewContainer = nullptr;
};
