// The stand-alone's device settings file: location, reading and writing.
#include "standalone/settings_file.h"

namespace {

const char* const kSettingsElement = "DEVICESETUP";

void addMidiInputs(const juce::AudioDeviceManager& manager, juce::XmlElement& settings) {
  for (const auto& input : juce::MidiInput::getAvailableDevices()) {
    if (!manager.isMidiInputDeviceEnabled(input.identifier)) continue;
    auto* child = settings.createNewChildElement("MIDIINPUT");
    child->setAttribute("name", input.name);
    child->setAttribute("identifier", input.identifier);
  }
}

}  // namespace

juce::String executableBaseName() {
  return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
      .getFileNameWithoutExtension();
}

juce::File settingsFileFor(const juce::String& applicationName) {
  const auto folder = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                          .getChildFile("Orvane")
                          .getChildFile(applicationName);
  folder.createDirectory();
  return folder.getChildFile("AudioSettings.xml");
}

std::unique_ptr<juce::XmlElement> readDeviceSettings(const juce::File& file) {
  auto settings = juce::parseXML(file);
  if (settings == nullptr || !settings->hasTagName(kSettingsElement)) return nullptr;
  return settings;
}

std::unique_ptr<juce::XmlElement> currentDeviceSettings(const juce::AudioDeviceManager& manager) {
  auto settings = std::make_unique<juce::XmlElement>(kSettingsElement);
  const auto setup = manager.getAudioDeviceSetup();
  settings->setAttribute("deviceType", manager.getCurrentAudioDeviceType());
  settings->setAttribute("audioOutputDeviceName", setup.outputDeviceName);
  settings->setAttribute("audioInputDeviceName", setup.inputDeviceName);
  if (auto* device = manager.getCurrentAudioDevice()) {
    settings->setAttribute("audioDeviceRate", device->getCurrentSampleRate());
    if (device->getDefaultBufferSize() != device->getCurrentBufferSizeSamples())
      settings->setAttribute("audioDeviceBufferSize", device->getCurrentBufferSizeSamples());
    if (!setup.useDefaultOutputChannels)
      settings->setAttribute("audioDeviceOutChans", setup.outputChannels.toString(2));
  }
  addMidiInputs(manager, *settings);
  return settings;
}

void writeDeviceSettings(const juce::AudioDeviceManager& manager, const juce::File& file) {
  auto settings = manager.createStateXml();
  if (settings == nullptr) settings = currentDeviceSettings(manager);
  settings->writeTo(file, juce::XmlElement::TextFormat());
}
