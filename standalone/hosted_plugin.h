// The plug-in the stand-alone hosts, reached only through its VST 2 dispatcher and
// processReplacing: made from the program's own entry or, given a path, from a library's.
#pragma once

#include <memory>

#include <juce_core/juce_core.h>

#include "platform/vst2/vst2_abi.h"
#include "standalone/midi_ring.h"

struct HostedPluginEvents;
struct HostedPluginLibrary;

class HostedPlugin {
public:
  // Events the list passed before each block holds at most (the ring's pending entries fit).
  static constexpr int kMaxEvents = 10000;

  // The plug-in from the library at `libraryPath` ("VSTPluginMain", else "main"). Null, with the
  // reason in `failure`, when no entry is found or it makes no plug-in.
  static std::unique_ptr<HostedPlugin> create(const juce::String& libraryPath,
                                              juce::String& failure);
  // The plug-in that `entry` (the program's own, or a library's) makes, called with the
  // stand-alone's host callback.
  static std::unique_ptr<HostedPlugin> fromEntry(vst_plugin_entry entry, juce::String& failure);
  ~HostedPlugin();  // closes the plug-in (it deletes itself), then its library
  HostedPlugin(const HostedPlugin&) = delete;
  HostedPlugin& operator=(const HostedPlugin&) = delete;

  void open();
  bool hasEditor() const;
  // The editor's size from its rectangle; false when the plug-in has or gives none.
  bool editorSize(int& width, int& height);
  void openEditor(void* parentWindow);
  void closeEditor();
  void setSampleRate(float rate);
  void setMains(bool on);
  // The plug-in's own name, else its product's, else its library's file name.
  juce::String name();
  // The channels processReplacing writes (another maker's plug-in may have one, or more than two).
  int numOutputs() const { return effect_->num_outputs; }

  // Audio thread: the block's events, sent (also when empty) before processReplacing.
  void clearEvents();
  void addMidiEvent(const MidiRingEntry& entry);
  void sendEvents();
  void processReplacing(float* const* outputs, int frames);

private:
  explicit HostedPlugin(t_vst_effect* effect);
  intptr_t dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

  std::unique_ptr<HostedPluginLibrary> library_;
  juce::String libraryName_;
  t_vst_effect* effect_;
  std::unique_ptr<HostedPluginEvents> events_;
};
