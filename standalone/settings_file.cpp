// The stand-alone's device settings file: location, reading and writing.
#include "standalone/settings_file.h"

namespace {

// Turns the audio manager's device choices into a small XML file and back. At quit,
// writeDeviceSettings takes the manager's own element or builds one of the same form, then adds
// the awaited MIDI inputs it lacks, so an unplugged input is still remembered at the next start.
// At start, readDeviceSettings accepts only a DEVICESETUP root and answers null for anything else.
const char* const kSettingsElement = "DEVICESETUP";
const char* const kMidiInputElement = "MIDIINPUT";

void addMidiInput(juce::XmlElement& settings, const juce::MidiDeviceInfo& input) {
  auto* child = settings.createNewChildElement(kMidiInputElement);
  child->setAttribute("name", input.name);
  child->setAttribute("identifier", input.identifier);
}

// Lists only inputs that are present and enabled; enabled ones that are absent are left to
// keepAwaitedInputs.
void addMidiInputs(const juce::AudioDeviceManager& manager, juce::XmlElement& settings) {
  for (const auto& input : juce::MidiInput::getAvailableDevices())
    if (manager.isMidiInputDeviceEnabled(input.identifier)) addMidiInput(settings, input);
}

// The manager forgets an enabled input that was absent when it read the settings.
void keepAwaitedInputs(juce::XmlElement& settings,
                       const juce::Array<juce::MidiDeviceInfo>& awaitedInputs) {
  for (const auto& input : awaitedInputs) {
    // Inputs are compared by identifier, so two devices of the same name both stay. The children
    // are searched afresh for each input, so one given twice is added once.
    bool listed = false;
    for (auto* child : settings.getChildWithTagNameIterator(kMidiInputElement))
      listed = listed || child->getStringAttribute("identifier") == input.identifier;
    if (!listed) addMidiInput(settings, input);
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
  // Rate, buffer size and channels belong to an open device; without one they are left out and
  // only the type and names are kept.
  if (auto* device = manager.getCurrentAudioDevice()) {
    settings->setAttribute("audioDeviceRate", device->getCurrentSampleRate());
    // The size is written only when it differs from the device's default: with a default of 512, a
    // present 256 is written and 512 is not.
    if (device->getDefaultBufferSize() != device->getCurrentBufferSizeSamples())
      settings->setAttribute("audioDeviceBufferSize", device->getCurrentBufferSizeSamples());
    // The channel set is written in base 2 with channel 0 rightmost, so the first two channels
    // give "11".
    if (!setup.useDefaultOutputChannels)
      settings->setAttribute("audioDeviceOutChans", setup.outputChannels.toString(2));
  }
  addMidiInputs(manager, *settings);
  return settings;
}

void writeDeviceSettings(const juce::AudioDeviceManager& manager, const juce::File& file,
                         const juce::Array<juce::MidiDeviceInfo>& awaitedInputs) {
  auto settings = manager.createStateXml();
  // createStateXml answers null while the manager holds no explicit settings; the fallback must
  // come before keepAwaitedInputs, which needs an element.
  if (settings == nullptr) settings = currentDeviceSettings(manager);
  keepAwaitedInputs(*settings, awaitedInputs);
  settings->writeTo(file, juce::XmlElement::TextFormat());
}
