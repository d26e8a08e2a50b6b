// The stand-alone's one window: the hosted plug-in's editor, and below it a 35 px bar with the
// "Audio Setup" button, what became of the audio device and the CPU meter with its caption.
#pragma once

#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "standalone/device_restarter.h"

class HostedPlugin;

// What the CPU meter shows for a load (fraction of the block time): "12%" and its colour.
struct CpuMeterReading {
  juce::String text;
  juce::Colour colour;
};
CpuMeterReading cpuMeterReading(double load);

class StandaloneWindow : public juce::DocumentWindow,
                         public juce::Timer,
                         public juce::FileDragAndDropTarget {
public:
  static constexpr int kBarHeight = 35;

  // `plugin` may be null (none could be made): the editor area then says why, in `failure`. A
  // plug-in without an editor is named there instead.
  StandaloneWindow(const juce::String& title, int editorWidth, int editorHeight,
                   HostedPlugin* plugin, juce::AudioDeviceManager& manager, bool firstRun,
                   const juce::String& failure);
  ~StandaloneWindow() override;

  void mouseDoubleClick(const juce::MouseEvent& event) override;
  void filesDropped(const juce::StringArray& files, int x, int y) override;
  int getDesktopWindowStyleFlags() const override;
  void closeButtonPressed() override;
  void timerCallback() override;
  bool isInterestedInFileDrag(const juce::StringArray& files) override;

  juce::TextButton& audioSetupButton() { return *audioSetupButton_; }
  juce::Label& cpuLabel() { return *cpuLabel_; }
  juce::Label& deviceStatusLabel() { return *deviceStatusLabel_; }

private:
  bool showsEditor() const;
  void openEditor();
  void closeEditor();
  void showDeviceStatus();

  void* editorHandle_ = nullptr;
  HostedPlugin* plugin_;
  int editorWidth_;
  int editorHeight_;
  std::unique_ptr<juce::Label> cpuLabel_;
  juce::AudioDeviceManager& deviceManager_;
  bool openSetupOnFirstTick_;
  std::unique_ptr<juce::TextButton> audioSetupButton_;
  std::unique_ptr<juce::Label> cpuCaption_;
  std::unique_ptr<juce::Label> messageLabel_;  // in the editor's place when there is none
  // Says so while no audio device is open, or while one that stopped is waited for.
  std::unique_ptr<juce::Label> deviceStatusLabel_;
  AudioDeviceRestarter restarter_;
};
