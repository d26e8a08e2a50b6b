// The hosted VST 2 plug-in as an AAX instrument: its parameters behind a master bypass, its
// chunk as the one AAX chunk 'VST ', and every host block as MIDI events, time information and
// one processReplacing call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/aax/aax_instrument.h"
#include "platform/vst2/vst2_abi.h"

class VSTAAXWrapper;

// A plug-in parameter as an AAX parameter: the host's values go on to the plug-in.
class ZUB_AAX_CParameter : public AAX_CParameter<float> {
 public:
  ZUB_AAX_CParameter(VSTAAXWrapper* wrapper, int32_t index, std::string identifier,
                     std::string name, float defaultValue);
  void UpdateNormalizedValue(double value) override;

 private:
  VSTAAXWrapper* wrapper;
  int32_t index;
};

class VSTAAXWrapper : public AAX_CInstrumentParameters {
 public:
  static constexpr int32_t kMaxEvents = 10000;
  static constexpr size_t kNameBufferSize = 2048;
  static constexpr AAX_CTypeID kChunkID = aax_four_characters("VST ");
  static constexpr AAX_CTypeID kManufacturerID = aax_four_characters("ZUB ");
  static constexpr AAX_CTypeID kPluginID = aax_four_characters("ZUBN");

  // The factory the description registers for the instance's parameters.
  static void* Create();

  VSTAAXWrapper();
  ~VSTAAXWrapper() override;

  AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkId) const override;
  AAX_Result GetChunkSize(AAX_CTypeID chunkId, uint32_t* size) override;
  AAX_Result GetChunk(AAX_CTypeID chunkId, AAX_SPlugInChunk* chunk) override;
  AAX_Result SetChunk(AAX_CTypeID chunkId, const AAX_SPlugInChunk* chunk) override;
  AAX_Result EffectInit() override;
  AAX_Result RenderAudio(const AAX_SInstrumentRenderInfo& info) override;

  // For the host callback and the GUI.
  t_vst_effect* hostedEffect() const { return effect; }
  const t_vst_time_info* hostTimeInfo() const { return &timeInfo; }
  // The plug-in changed parameter index: the AAX parameter takes the plug-in's value.
  void reportAutomation(int32_t index);
  void touchParameter(int32_t index);
  void releaseParameter(int32_t index);

 private:
  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0) const;
  // The identifier of plug-in parameter index, or null outside the parameters.
  const char* parameterId(int32_t index) const;
  std::string parameterName(int32_t index);
  void addPluginParameters();
  void switchOff();
  int32_t fillEvents(const AAX_IMIDINode* node);
  void followTransport(const AAX_ITransport* transport);

  t_vst_effect* effect = nullptr;
  bool isSynth = false;
  bool hasEditor = false;
  bool resumed = false;
  std::unique_ptr<intptr_t[]> eventListStorage;
  std::unique_ptr<t_vst_midi_event[]> eventStorage;
  t_vst_events* midiEvents = nullptr;
  AAX_CParameter<bool>* bypassParameter = nullptr;
  std::vector<AAX_IParameter*> parameters;
  std::vector<std::string> parameterIds;
  std::vector<std::string> parameterNames;
  t_vst_time_info timeInfo = {};
  double sampleRate = 44100;
  uint32_t chunkSize = 0;
};
