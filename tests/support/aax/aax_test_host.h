// A small AAX host for tests: binds a plug-in library's entry points (or takes a register
// routine in-process), collects its description, and drives instances as a host does:
// initialise at a rate, render blocks with MIDI packets and a transport, save and restore the
// chunks, move parameters, record the plug-in's automation, and open and close the view.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/aax/aax_entry.h"

// One loaded library with its entry points; never unloaded, as hosts keep plug-ins loaded.
class AaxLibrary {
public:
  explicit AaxLibrary(const std::string& path);
  // Null when the library did not load or lacks the entry.
  AAX_RegisterPluginProc registerPlugin() const { return registerPlugin_; }
  AAX_CanUnloadNowProc canUnloadNow() const { return canUnloadNow_; }
  const std::string& error() const { return error_; }

private:
  AAX_RegisterPluginProc registerPlugin_ = nullptr;
  AAX_CanUnloadNowProc canUnloadNow_ = nullptr;
  std::string error_;
};

class AaxTestDescriptor : public AAX_IEffectDescriptor {
public:
  AAX_Result AddName(const char* name) override;
  AAX_Result AddCategory(uint32_t category) override;
  AAX_Result AddProcPtr(AAX_CreateProc create, int32_t procId) override;
  AAX_Result AddInstrumentSetup(const AAX_SInstrumentSetupInfo& setup) override;

  std::vector<std::string> names;
  std::vector<uint32_t> categories;
  std::map<int32_t, AAX_CreateProc> procs;
  std::vector<AAX_SInstrumentSetupInfo> setups;
  // What AddCategory answers, to stand for a failing descriptor call.
  AAX_Result categoryAnswer = kAAXSuccess;
};

class AaxTestCollection : public AAX_ICollection {
public:
  AAX_IEffectDescriptor* NewDescriptor() override;
  AAX_Result AddEffect(const char* effectId, AAX_IEffectDescriptor* descriptor) override;
  AAX_Result SetManufacturerName(const char* name) override;
  AAX_Result AddPackageName(const char* name) override;
  AAX_Result SetPackageVersion(uint32_t version) override;

  // Null when no effect was added.
  const AaxTestDescriptor* effect() const { return effects.empty() ? nullptr : effects[0].second; }
  AAX_CreateProc proc(int32_t procId) const;

  bool givesDescriptors = true;
  AAX_Result categoryAnswer = kAAXSuccess;
  std::vector<std::unique_ptr<AaxTestDescriptor>> descriptors;
  std::vector<std::pair<std::string, const AaxTestDescriptor*>> effects;
  std::string manufacturer;
  std::vector<std::string> packageNames;
  uint32_t packageVersion = 0;
};

struct AaxTransportState {
  bool present = true;
  bool playing = false;
  double tempo = 120;
  // Quarter notes at the next block's start; moves on with every block while playing.
  double position = 0;
  bool givesPosition = true;
};

struct AaxSavedChunk {
  AAX_SPlugInChunk header;
  std::vector<char> bytes;
};

class AaxTestView : public AAX_IViewContainer {
public:
  AaxTestView(int32_t type, void* native) : type(type), native(native) {}
  int32_t GetType() const override { return type; }
  void* GetPtr() const override { return native; }

private:
  int32_t type;
  void* native;
};

class AaxTestInstance : public AAX_IController, public AAX_ITransport, public AAX_IMIDINode {
public:
  // Creates the instance's parameters object with the description's factory.
  AaxTestInstance(const AaxTestCollection& description, double rate, int32_t maxBlock);
  ~AaxTestInstance() override;
  AaxTestInstance(const AaxTestInstance&) = delete;
  AaxTestInstance& operator=(const AaxTestInstance&) = delete;

  AAX_CInstrumentParameters* parameters() const { return parameters_; }
  AAX_Result initialise();

  // A packet for the next block, at a frame of it.
  void midi(uint32_t frame, std::vector<uint8_t> bytes, bool immediate = false);
  void packet(const AAX_CMidiPacket& packet) { packets_.push_back(packet); }
  void noteOn(uint32_t frame, int note, int velocity = 100);
  // One block with the pending packets; the inputs feed an effect.
  AAX_Result renderBlock(int32_t frames);
  // The left and right outputs of a run in blocks; pending packets go with the first block.
  std::vector<std::vector<float>> render(int64_t frames, int32_t block);
  float* input(int channel) { return channels_[channel].data(); }
  const float* output(int channel) const { return channels_[2 + channel].data(); }
  AaxTransportState& transport() { return transport_; }
  // Renders without the host's input node buffers (null input array).
  bool withoutInputs = false;

  // Parameters by identifier; a host's move of a control or automation playback.
  const AAX_IParameter* parameter(const char* id) const;
  AAX_Result move(const char* id, double normalized);
  bool setBypass(bool on);

  // Every chunk the instance names, through count, identifier, size and data.
  AAX_Result save(std::vector<AaxSavedChunk>& chunks);
  AAX_Result restore(const std::vector<AaxSavedChunk>& chunks);

  // The GUI through its factory: initialise, size, then the view; close removes the view.
  AAX_Result openView(int32_t type, void* native, AAX_Point* size);
  void closeView();
  bool hasGui() const { return gui_ != nullptr; }

  // What the plug-in reported to the host.
  std::vector<std::pair<std::string, double>> setRequests;
  std::vector<std::string> touches;
  std::vector<std::string> releases;

  // AAX_IController, AAX_ITransport, AAX_IMIDINode
  AAX_Result GetSampleRate(double* rate) const override;
  AAX_Result PostSetValueRequest(const char* parameterId, double normalized) override;
  AAX_Result PostTouchRequest(const char* parameterId) override;
  AAX_Result PostReleaseRequest(const char* parameterId) override;
  AAX_Result IsTransportPlaying(bool* playing) const override;
  AAX_Result GetCurrentTempo(double* beatsPerMinute) const override;
  AAX_Result GetCurrentQuarterPosition(double* quarters) const override;
  const AAX_CMidiStream* GetNodeBuffer() const override { return &stream_; }

private:
  const AaxTestCollection& description_;
  double rate_;
  int32_t maxBlock_;
  AAX_CInstrumentParameters* parameters_ = nullptr;
  AAX_CEffectGUI* gui_ = nullptr;
  std::unique_ptr<AaxTestView> view_;
  std::vector<std::vector<float>> channels_;
  std::vector<AAX_CMidiPacket> packets_;
  AAX_CMidiStream stream_;
  AaxTransportState transport_;
};
