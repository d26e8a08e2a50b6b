// A small VST 2 host for tests: loads a plug-in library by path and binds its entry, answers
// the host callback as a real host does (version, product, vendor, time, process level, canDo),
// records what the plug-in reports (automation, edit gestures, display updates, every request),
// and drives the plug-in through its dispatcher, event lists and processReplacing in blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vst2/vst2_abi.h"

struct t_library;

// One loaded library; the entry is "VSTPluginMain", or else "main" (older libraries).
class VstLibrary {
public:
  explicit VstLibrary(const std::string& path);
  ~VstLibrary();
  VstLibrary(const VstLibrary&) = delete;
  VstLibrary& operator=(const VstLibrary&) = delete;

  // Null when the library did not load or exports neither name.
  vst_plugin_entry entry() const { return entry_; }
  // The entry under one name only; null when it is not exported.
  vst_plugin_entry entryNamed(const char* name) const;
  bool exports(const char* name) const;
  const std::string& error() const { return error_; }

private:
  std::string error_;
  t_library* library_ = nullptr;
  vst_plugin_entry entry_ = nullptr;
};

struct VstHostSettings {
  int32_t version = kVstVersion;
  // Null leaves the product request unanswered (answer 0, nothing written).
  const char* product = "Kestrelmoor Test Host";
  const char* vendor = "Kestrelmoor";
  int32_t vendorVersion = 1;
  int32_t processLevel = kVstProcessLevelRealtime;
  bool answersTime = true;
  std::vector<std::string> canDo = {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo",
                                    "receiveVstEvents", "receiveVstMidiEvent"};
  // Answered "cannot" (-1); any other text not in canDo is answered "do not know" (0).
  std::vector<std::string> cannotDo;
};

// The transport the host reports; the position moves with every processed block.
struct VstTransport {
  double tempo = 120;
  double ppq = 0;
  bool playing = true;
};

// A MIDI event of a host's event list, with its delta frames and three bytes as given.
t_vst_midi_event vst_midi_event(int32_t delta, uint8_t status, uint8_t data1, uint8_t data2);

struct VstAutomation {
  int32_t index;
  float value;
};

class VstTestHost {
public:
  // At most this many events go to the plug-in with one block; later ones wait a block.
  static constexpr int kMaxEventsPerBlock = 512;

  explicit VstTestHost(VstHostSettings settings = {});
  ~VstTestHost();
  VstTestHost(const VstTestHost&) = delete;
  VstTestHost& operator=(const VstTestHost&) = delete;

  // Calls the entry with this host's callback. False, with no plug-in, when it answers null
  // or a record without the magic number.
  bool create(vst_plugin_entry entry);
  // Each of start's host calls, by name, given to a caller that wraps it (to time it, say).
  using StartCall = std::function<void(const char* call, const std::function<void()>& dispatch)>;
  // Open, sample rate, block size, then mains on. Sizes the channel buffers for maxBlock.
  void start(double rate, int32_t maxBlock, const StartCall& around = {});
  // Mains off when on.
  void stop();
  // Mains off when on, then the close request (the plug-in deletes itself).
  void close();

  t_vst_effect* effect() const { return effect_; }
  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0);
  // A text query into a zeroed buffer far larger than any the interface documents.
  std::string text(int32_t opcode, int32_t index = 0);
  intptr_t canDo(const char* text);
  void setParameter(int32_t index, float value);
  float getParameter(int32_t index);
  std::vector<uint8_t> getChunk(bool onePreset = false);
  intptr_t setChunk(const std::vector<uint8_t>& bytes, bool onePreset = false);

  // Events at an absolute frame of the run; each goes with the block that holds its frame.
  void midi(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2);
  void noteOn(int64_t frame, int note, int velocity, int channel = 0);
  void noteOff(int64_t frame, int note, int channel = 0);

  // One block of at most the start's maxBlock frames: the due events (effProcessEvents), then
  // processReplacing; then the position and the transport move on.
  void processBlock(int32_t frames);
  // Every output channel of a run of frames in blocks; input, when given, feeds the inputs.
  std::vector<std::vector<float>> render(int64_t frames, int32_t block,
                                         const std::vector<std::vector<float>>* input = nullptr);
  float* input(int channel) { return inputs_[channel]; }
  const float* output(int channel) const { return outputs_[channel]; }
  int64_t position() const { return position_; }
  double rate() const { return rate_; }
  VstTransport& transport() { return transport_; }
  VstHostSettings& settings() { return settings_; }

  // What the plug-in reported; safe to read while another thread runs blocks.
  std::vector<VstAutomation> automations() const;
  std::vector<int32_t> beginEdits() const;
  std::vector<int32_t> endEdits() const;
  // How often the plug-in made each host request.
  int requests(int32_t opcode) const;
  void clearRecords();

private:
  struct ScheduledEvent {
    int64_t frame;
    uint8_t bytes[3];
  };
  static intptr_t callback(t_vst_effect* effect, int32_t opcode, int32_t index, intptr_t value,
                           void* ptr, float opt);
  intptr_t answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
  void fillTimeInfo();
  void sendDueEvents(int32_t frames);

  VstHostSettings settings_;
  t_vst_effect* effect_ = nullptr;
  bool running_ = false;
  double rate_ = 44100;
  int32_t maxBlock_ = 0;
  int64_t position_ = 0;
  VstTransport transport_;
  t_vst_time_info timeInfo_ = {};

  std::vector<std::vector<float>> channelStorage_;
  std::vector<float*> inputs_;
  std::vector<float*> outputs_;
  std::vector<ScheduledEvent> schedule_;
  size_t nextEvent_ = 0;
  std::unique_ptr<intptr_t[]> eventListStorage_;
  std::vector<t_vst_midi_event> eventStorage_;

  mutable std::mutex recordsLock_;
  std::vector<VstAutomation> automations_;
  std::vector<int32_t> beginEdits_;
  std::vector<int32_t> endEdits_;
  static constexpr int kRecordedOpcodes = 64;
  std::atomic<int> requests_[kRecordedOpcodes] = {};
};
