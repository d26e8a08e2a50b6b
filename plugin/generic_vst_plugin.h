// GenericVSTPlugin: the instrument as a VST 2.4 plug-in. One object per instance owns the engine,
// the controller host running synth_controller, the host-visible parameter values, the message
// channel, three small script states that convert and display values, and the host's MIDI.
#pragma once

#include <lua.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modular/midi_events.h"
#include "platform/threads.h"
#include "platform/vst2/plugin_base.h"
#include "plugin/gui_communication.h"
#include "plugin/held_state.h"
#include "plugin/host_description.h"
#include "plugin/parameter_storage.h"
#include "plugin/plugin_engine.h"
#include "script/runtime/lua_evaluator.h"
#include "script/runtime/script_failures.h"

class GenericVSTPlugin;
class SynthControllerHost;

// Builds the editor shell of a new plug-in object; the library that holds the editor installs it
// before the first instance. Without one the plug-in has no editor.
using PluginEditorFactory = std::unique_ptr<VstEditorBase> (*)(GenericVSTPlugin& plugin);
void set_plugin_editor_factory(PluginEditorFactory factory);

// 'Kst1', the first character in the most significant byte.
inline constexpr int32_t kKestrelmoorUniqueId = vst_four_characters("Kst1");
inline constexpr int32_t kKestrelmoorVendorVersion = 0x10008;
// Vendor requests: the short product name (into 32 bytes), a parameter's full name.
inline constexpr int32_t kVendorShortName = 0x6000;
inline constexpr int32_t kVendorParameterFullName = 0x6010;
inline constexpr intptr_t kCockosViewAsConfig = 0xbeef0000;

class GenericVSTPlugin : public VstPluginBase,
                         public SimpleParameterStorage,
                         public PluginHostReports {
public:
  explicit GenericVSTPlugin(vst_host_callback host);
  ~GenericVSTPlugin() override;

  // The editor closes and the idle thread ends; false when the thread runs on (in a C call that
  // nothing stops), so that the close keeps everything it may reach.
  bool stopThreads() override;

  void suspend() override;
  void resume() override;
  void setSampleRate(float rate) override;
  void processReplacing(float** inputs, float** outputs, int32_t frames) override;
  void setParameter(int32_t index, float normalized) override;
  float getParameter(int32_t index) override;
  void setProgramName(const char* name) override;
  void getProgramName(char* name) override;
  void getParameterDisplay(int32_t index, char* text) override;
  void getParameterName(int32_t index, char* text) override;
  int32_t getChunk(void** data, bool isPreset) override;
  int32_t setChunk(const void* data, int32_t size, bool isPreset) override;
  bool canParameterBeAutomated(int32_t index) override;
  bool getParameterProperties(int32_t index, t_vst_parameter_properties* properties) override;
  bool getInputProperties(int32_t index, t_vst_pin_properties* properties) override;
  bool getOutputProperties(int32_t index, t_vst_pin_properties* properties) override;
  int32_t getNumMidiInputChannels() override { return 1; }
  int32_t processEvents(const t_vst_events* events) override;
  bool getEffectName(char* name) override;
  bool getVendorString(char* text) override;
  bool getProductString(char* text) override;
  int32_t getVendorVersion() override { return kKestrelmoorVendorVersion; }
  intptr_t vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) override;
  intptr_t canDo(const char* text) override;

  // The conversion scripts between the host's 0..1 and the stored script values.
  virtual float toNormal(uint64_t index);
  virtual void fromNormal(uint64_t index, float normalized);

  // The GUI-side controller reaches the conversions through the storage.
  float getNormalized(uint64_t index) override { return toNormal(index); }
  void setNormalized(uint64_t index, float value) override { fromNormal(index, value); }

  // What the controllers and the host library ask of the host.
  void beginEdit(uint64_t index) override;
  void endEdit(uint64_t index) override;
  void automate(uint64_t index, float normalized) override;
  void updateDisplay() override;

  uint64_t parameterCount() const { return count(); }
  // What the editor shell needs: the controller script's default size, the scripts' folder and
  // start-up text, and the message channel.
  int editorWidth() const { return editorWidth_; }
  int editorHeight() const { return editorHeight_; }
  const std::string& supportPath() const { return supportPath_; }
  const std::string& editorEnvironmentText() const { return editorEnvironment_; }
  GUICommunicationBuffer& guiChannel() { return channel_; }
  SynthControllerHost* controllerHost() const { return host_.get(); }
  // Why the instance plays silence (its scripts failed to start, or a loaded state's script was
  // stopped), and which of its scripts the callback budget stopped, as the standard error was
  // told; empty while all is well. The count grows with each new report, so an open editor can
  // show it. Safe on any thread.
  std::string scriptProblem() const;
  int scriptProblemCount() const { return problemCount_.load(); }

private:
  struct ScriptState {
    lua_State* state = nullptr;
    t_mutex* lock = nullptr;
    // Its errors other than stops, offered under the lock.
    ScriptErrorSlot errors;
  };

  void declareParameters(uint64_t count);
  void startControllerHost(const std::string& supportPath, const std::string& environment,
                           const HostDescription& description);
  ScriptFailures startParameterStates(const std::string& supportPath,
                                      const std::string& environment,
                                      const HostDescription& description);
  void playSilence(float** outputs, int32_t frames);
  void dropStaleEvents();
  void readParameterTables();
  void readEditorSize();
  // The scripts' first failures and where the scripts were looked for, on the standard error;
  // from then on the instance plays silence.
  void reportScriptProblem(const ScriptFailures& failures, const std::string& consequence);
  // Told as the problems are, but the instrument plays on.
  void reportScriptWarnings(const std::vector<std::string>& warnings);
  // A script the callback budget stopped (its error with file and line), told the same way;
  // the instance plays on.
  void reportScriptStop(const std::string& error);
  // The errors kept where they could not be told: the engine's converter's (a row's value
  // function that raised, at start-up or for a value the host set), the controller's idle
  // tick's, and the conversions' (on a host's audio thread); told the same way, each text once;
  // the instance plays on. Runs on the constructing thread, then on the controller host's idle
  // thread and after a conversion on a host's other threads.
  void reportKeptErrors();
  // The "Error: ..." lines of the text not told before, with the support folder line.
  void addUntoldLines(const std::string& lines);
  void addProblem(const std::string& text);
  void closeScriptState(ScriptState& script);
  bool onBlockThread() const;
  double conversionBudget() const;
  // After a conversion, outside its state's lock: its stop (given, or empty) and kept errors.
  void tellConversion(const std::string& stop);
  // What a stopped controller's chunk holds: its last text and every host-visible value.
  HeldState heldState(std::string scriptText) const;
  void takeHeldValues(const std::vector<float>& values);
  // Result `position` (1-based) of the parameter's info when it is a text, else empty.
  std::string infoText(uint64_t index, size_t position) const;
  bool infoFlag(uint64_t index, size_t position) const;
  std::string fullName(uint64_t index, const char* separator) const;
  void labelDisplay(uint64_t index, char* text) const;

  PluginSupport support_;
  std::string supportPath_;
  // Taken alone, for the problem text the editor reads.
  t_mutex* problemLock_;
  std::string problem_;
  std::atomic<int> problemCount_{0};
  std::atomic<bool> silenced_{false};
  std::atomic<bool> started_{false};
  std::string environment_;
  std::string editorEnvironment_;
  int editorWidth_ = 0;
  int editorHeight_ = 0;
  std::unique_ptr<char[]> chunk_;
  // A loaded held state's values past this instance's parameters (one whose scripts failed may
  // have none): handed back at the next save as they came.
  std::vector<float> valuesBeyond_;
  ScriptState fromNormal_, toNormal_, display_;
  std::unique_ptr<std::atomic<float>[]> normalized_;
  std::unique_ptr<std::atomic<float>[]> converted_;
  char programName_[kVstProgramNameLength + 1] = {};
  GUICommunicationBuffer channel_;
  std::unique_ptr<SynthControllerHost> host_;
  std::unique_ptr<ZubVSTParameterController> controller_;
  std::unique_ptr<ZubSimpleGUICommunicationForSynth> synthEnd_;
  PluginEngine* engine_ = nullptr;
  std::vector<LuaValueList> info_;
  std::vector<LuaValueList> labels_;
  // The host's events, touched only by the thread that sends them and runs the blocks.
  MidiEventBuffer midi_{MidiEventBuffer::inlineCapacity};
  // Set by a resume: that thread empties the buffer at its next call, since a bypassing host's
  // audio thread may still be filling it while the GUI thread resumes.
  std::atomic<bool> staleEvents_{false};
  // The thread that ran the last block.
  std::atomic<std::thread::id> blockThread_{};
  // Whether the host may be asked for its time: asked once, and not of a host that says it
  // cannot give it.
  bool timeOffered_ = false;
};
