// Our VST 2.4 plug-in base: it owns the effect record handed to the host, decodes the host's
// dispatcher requests into virtual operations with safe defaults, bounds every text it hands
// back, and wraps the host-callback requests a plug-in makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/vst2/vst2_abi.h"

class VstPluginBase;

// The editor as the host sees it; a plug-in with an editor installs one with setEditor.
class VstEditorBase {
public:
  explicit VstEditorBase(VstPluginBase* plugin) : plugin_(plugin) {}
  virtual ~VstEditorBase() = default;
  VstEditorBase(const VstEditorBase&) = delete;
  VstEditorBase& operator=(const VstEditorBase&) = delete;

  // Hands out the editor's rectangle, which stays valid while the editor lives.
  virtual bool getRect(t_vst_rect** rect) = 0;
  virtual bool open(void* parentWindow) {
    systemWindow_ = parentWindow;
    return true;
  }
  virtual void close() { systemWindow_ = nullptr; }
  virtual void idle() {}
  // True when the key was used.
  virtual bool keyDown(int32_t /*character*/, intptr_t /*virtualKey*/, float /*modifiers*/) {
    return false;
  }
  virtual bool keyUp(int32_t /*character*/, intptr_t /*virtualKey*/, float /*modifiers*/) {
    return false;
  }

  bool isOpen() const { return systemWindow_ != nullptr; }
  void* systemWindow() const { return systemWindow_; }
  VstPluginBase* plugin() const { return plugin_; }

private:
  VstPluginBase* plugin_;
  void* systemWindow_ = nullptr;
};

class VstPluginBase {
public:
  // Texts a query operation writes go into a zeroed scratch buffer of this size; the dispatcher
  // then copies at most the request's length to the host.
  static constexpr size_t kScratchTextSize = 256;
  // Parameter names may be longer than the 8 characters hosts assume: the hosts that show long
  // names give 64 bytes or more, which the name and its terminator fit.
  static constexpr size_t kParameterNameLength = 63;

  VstPluginBase(vst_host_callback host, int32_t programCount, int32_t parameterCount);
  virtual ~VstPluginBase();
  VstPluginBase(const VstPluginBase&) = delete;
  VstPluginBase& operator=(const VstPluginBase&) = delete;

  t_vst_effect* effect() { return &effect_; }
  vst_host_callback hostCallback() const { return host_; }
  static VstPluginBase* of(t_vst_effect* effect);
  // The host's version answer, asked before any plug-in exists (0: too old, or no host).
  static int32_t askHostVersion(vst_host_callback host);

  // Set-up, normally from the constructor.
  void setParameterCount(int32_t count) { effect_.num_params = count; }
  void setNumInputs(int32_t count) { effect_.num_inputs = count; }
  void setNumOutputs(int32_t count) { effect_.num_outputs = count; }
  void setUniqueId(int32_t id) { effect_.unique_id = id; }
  void canProcessReplacing(bool state) { setFlag(kVstFlagCanReplace, state); }
  void isSynth(bool state) { setFlag(kVstFlagIsSynth, state); }
  void programsAreChunks(bool state) { setFlag(kVstFlagProgramChunks, state); }
  // Takes the editor and sets the has-editor flag; null deletes the editor and clears it.
  void setEditor(std::unique_ptr<VstEditorBase> editor);
  VstEditorBase* editor() const { return editor_.get(); }

  int32_t numPrograms() const { return effect_.num_programs; }
  int32_t numParams() const { return effect_.num_params; }
  int32_t numInputs() const { return effect_.num_inputs; }
  int32_t numOutputs() const { return effect_.num_outputs; }
  bool hasFlag(int32_t flag) const { return (effect_.flags & flag) != 0; }
  float sampleRate() const { return sampleRate_; }
  int32_t blockSize() const { return blockSize_; }

  // Requests to the host; each answers 0 (or false, or null) without a host callback.
  intptr_t callHost(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0);
  // Sets the parameter here, then reports the normalized value to the host; an index beyond
  // the parameters does neither.
  void setParameterAutomated(int32_t index, float value);
  bool beginEdit(int32_t index);
  bool endEdit(int32_t index);
  bool wantMidi();
  // The host's time record for the wanted kVstTime flags, or null when it gives none.
  const t_vst_time_info* getTimeInfo(int32_t filter);
  int32_t getCurrentProcessLevel();
  bool updateDisplay();
  // The host's answer cut to the capacity (in bytes, terminator included); false, with
  // nothing written, when the host answers 0.
  bool getHostProductString(char* text, size_t capacity);
  bool getHostVendorString(char* text, size_t capacity);
  int32_t getHostVendorVersion();
  intptr_t hostCanDo(const char* text);

  // Host requests, decoded. Defaults do nothing and answer 0 unless said.
  virtual void open() {}
  // The host's close, before the object is deleted: false when a thread of the plug-in could not
  // be ended and may still use the object, which is then kept, never freed.
  virtual bool stopThreads() { return true; }
  virtual void suspend() {}
  // Asks the host for MIDI when the plug-in is a synth.
  virtual void resume();
  virtual void setSampleRate(float rate) { sampleRate_ = rate; }
  virtual void setBlockSize(int32_t frames) { blockSize_ = frames; }
  virtual void processReplacing(float** inputs, float** outputs, int32_t frames) = 0;
  virtual void setParameter(int32_t /*index*/, float /*value*/) {}
  virtual float getParameter(int32_t /*index*/) { return 0; }
  // Stores an index within the program count.
  virtual void setProgram(int32_t program);
  virtual int32_t getProgram() { return program_; }
  virtual void setProgramName(const char* /*name*/) {}
  virtual void getProgramName(char* /*name*/) {}
  // The current program's name for the current program's index.
  virtual bool getProgramNameIndexed(int32_t index, char* name);
  virtual void getParameterLabel(int32_t /*index*/, char* /*label*/) {}
  virtual void getParameterDisplay(int32_t /*index*/, char* /*text*/) {}
  virtual void getParameterName(int32_t /*index*/, char* /*text*/) {}
  // The plug-in keeps the bytes until the next getChunk or its end.
  virtual int32_t getChunk(void** /*data*/, bool /*isPreset*/) { return 0; }
  virtual int32_t setChunk(const void* /*data*/, int32_t /*size*/, bool /*isPreset*/) { return 0; }
  virtual int32_t processEvents(const t_vst_events* /*events*/) { return 0; }
  virtual bool canParameterBeAutomated(int32_t /*index*/) { return false; }
  virtual bool stringToParameter(int32_t /*index*/, const char* /*text*/) { return false; }
  virtual bool getParameterProperties(int32_t /*index*/, t_vst_parameter_properties*) {
    return false;
  }
  virtual bool getInputProperties(int32_t /*index*/, t_vst_pin_properties*) { return false; }
  virtual bool getOutputProperties(int32_t /*index*/, t_vst_pin_properties*) { return false; }
  // Synth for a synth, else 0 (unknown).
  virtual int32_t getPlugCategory();
  virtual bool setBypass(bool /*state*/) { return false; }
  virtual bool getEffectName(char* /*name*/) { return false; }
  virtual bool getVendorString(char* /*text*/) { return false; }
  virtual bool getProductString(char* /*text*/) { return false; }
  virtual int32_t getVendorVersion() { return 0; }
  virtual intptr_t vendorSpecific(int32_t /*index*/, intptr_t /*value*/, void* /*ptr*/,
                                  float /*opt*/) {
    return 0;
  }
  virtual intptr_t canDo(const char* /*text*/) { return kVstCanDoUnknown; }
  virtual int32_t getTailSize() { return 0; }
  virtual int32_t startProcess() { return 0; }
  virtual int32_t stopProcess() { return 0; }
  virtual bool setProcessPrecision(int32_t /*precision*/) { return false; }
  virtual int32_t getNumMidiInputChannels() { return 0; }
  virtual int32_t getNumMidiOutputChannels() { return 0; }

  // The decoding of one dispatcher request (the effect record's dispatcher calls it).
  intptr_t dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

private:
  void setFlag(int32_t flag, bool state);
  intptr_t dispatchText(int32_t opcode, int32_t index, char* host);
  intptr_t dispatchEditor(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
  // Rate, block size and mains; values a host could not mean (not finite, not positive) are
  // ignored.
  void dispatchSetup(int32_t opcode, intptr_t value, float opt);
  // The label fields come back terminated whatever the plug-in wrote into them.
  bool parameterProperties(int32_t index, t_vst_parameter_properties* properties);
  bool pinProperties(bool input, int32_t index, t_vst_pin_properties* properties);

  t_vst_effect effect_ = {};
  vst_host_callback host_;
  std::unique_ptr<VstEditorBase> editor_;
  float sampleRate_ = 44100;
  int32_t blockSize_ = 1024;
  int32_t program_ = 0;
};
