// The engine whose graph a script builds: it owns the script-built synth and what the synth runs
// with (GUI writer, message queue, MIDI state, sync port), binds the graph script and its
// library, keeps the sub-synth types scripts may nest, and answers the engine's special requests.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dsp/sample_fall.h"
#include "modular/message_queue.h"
#include "script/synth/zub_dsp_interface.h"

class BufferedGuiQueueWriter;
class CTypeRepository;
class LuaSynth;
class ZubSimpleSynthQueue;
class ZubSyncInputPort;
struct t_midi_state;

// Registry key of the interface a state's plain library functions belong to.
inline constexpr const char* kInterfaceRegistryKey = "LUA_SYNTH_INTERFACE_POINTER";
// Metatable of the script-run modules' buffers.
inline constexpr const char* kBufferTypeName = "LUA_SYNTH_BUFFER_TYPE";

class LuaSynthInterface : public ZubDSPInterface {
public:
  struct SubSynthFunctions {
    SubSynthCreator creator;
    SubSynthDestroyer destroyer;
  };

  // Null: the interface makes its own repository with the whole catalogue and the custom types.
  explicit LuaSynthInterface(CTypeRepository* repository = nullptr);
  // Releases a graph the owner left prepared.
  ~LuaSynthInterface() override;
  LuaSynthInterface(const LuaSynthInterface&) = delete;
  LuaSynthInterface& operator=(const LuaSynthInterface&) = delete;

  // False when the graph could not be built (script failure, nothing built): the engine then
  // renders silence until a rebuild succeeds.
  bool prepare(float samplingRate) override;
  void release() override;
  // A new whole-number rate rebuilds the graph and carries its state text over; then a reset.
  void reset(float samplingRate) override;
  bool process(MidiEventBuffer* inputEvents, MidiEventBuffer* outputEvents, float** inputs,
               float** outputs, uint64_t frames, uint64_t inputChannels, uint64_t outputChannels,
               const HostTimeInfo* timeInfo) override;
  int specialRequest(int code, void* data, uint64_t* size) override;
  // The owner's way to send the graph a message for its next block: one thread, never the audio
  // thread, and never while a block runs. A message it cannot queue is dropped, its text freed.
  void postMessage(const t_message& message);

  // The current graph, also while it is being built; null before prepare and after release.
  LuaSynth* synth() const { return synth_; }
  // Whether the current graph was built and runs.
  bool graphReady() const { return graphReady_; }
  lua_State* scriptState() const { return scriptState_; }
  CTypeRepository* typeRepository() const { return repository_; }
  // Null for a type request 1000 did not register.
  const SubSynthFunctions* findSubSynthType(const std::string& name) const;

private:
  int loadState(const char* text);
  int saveState(char* buffer, uint64_t* capacity);
  int setModuleParameter(const t_message* message);
  int getModuleParameter(t_message* message);
  int findParameter(const ModuleParameterQuery* query);
  int parameterScaleNote(ParameterScaleQuery* query);
  int reportedValues(const void** entries);
  int registerScriptLibrary(lua_State* state);
  int bindGraphLibrary(lua_State* state);
  int moduleData(const char* bytes, const uint64_t* count);
  // The events from frame `from` up to `to`, timed from `from`, walked on from index `next`
  // (left at the first event not fed).
  void feedEvents(const MidiEventBuffer& events, uint64_t& next, uint64_t from, uint64_t to);
  void silence(float** outputs, uint64_t frames) const;
  // The graph from rest, as a new instance starts: no voice sounding and no wheel, pedal,
  // controller or key left held (the next block lets the MIDI modules' keys and pedals go).
  void startFromRest();
  // All Sound Off: every voice and line of the graph starts from rest, and the outputs fall
  // from their last samples instead of jumping to it.
  void soundOff();
  // Frames `from` to `to` of the block, with their events from index `next` on.
  void renderPiece(const MidiEventBuffer& events, uint64_t& next, float** inputs,
                   float** outputs, uint64_t from, uint64_t to, uint64_t inputChannels);
  void fallFromLastSamples(float** outputs, uint64_t frames);

  LuaSynth* synth_ = nullptr;
  BufferedGuiQueueWriter* guiWriter_ = nullptr;
  ZubSimpleSynthQueue* synthQueue_ = nullptr;
  t_midi_state* midiState_ = nullptr;
  std::unique_ptr<ZubSyncInputPort> syncPort_;
  lua_State* scriptState_ = nullptr;
  CTypeRepository* repository_ = nullptr;
  bool ownsRepository_ = false;
  std::map<std::string, SubSynthFunctions> subSynthTypes_;
  bool graphReady_ = false;
  bool releasePending_ = false;
  float lastSample_[2] = {};
  SampleFall<2> fall_;
};

// The extra module types of the synth builder that exist, under "Lua Synth Custom Modules".
void register_lua_synth_custom_types(CTypeRepository& repository);
// The keys of every extra type the builder knows, whether its module exists yet or not.
std::vector<std::string> lua_synth_custom_type_keys();
