// Saved MIDI inputs that were absent at start, waited for.
#include "standalone/awaited_midi_inputs.h"

namespace {

// The identifier under which a saved input is there now: its own, else that of an input of its
// name (a sequencer numbers a keyboard anew when it is plugged in again); empty when it is absent.
juce::String identifierNow(const juce::MidiDeviceInfo& saved,
                           const juce::Array<juce::MidiDeviceInfo>& available) {
  for (const auto& input : available)
    if (input.identifier == saved.identifier) return input.identifier;
  for (const auto& input : available)
    if (input.name == saved.name) return input.identifier;
  return {};
}

}  // namespace

AwaitedMidiInputs::AwaitedMidiInputs(juce::AudioDeviceManager& manager,
                                     juce::MidiInputCallback* callback,
                                     const juce::XmlElement* settings)
    : manager_(manager), callback_(callback) {
  if (settings == nullptr) return;
  const auto available = juce::MidiInput::getAvailableDevices();
  for (auto* input : settings->getChildWithTagNameIterator("MIDIINPUT")) {
    const juce::MidiDeviceInfo saved(input->getStringAttribute("name"),
                                     input->getStringAttribute("identifier"));
    const auto identifier = identifierNow(saved, available);
    if (identifier.isEmpty() || !manager_.isMidiInputDeviceEnabled(identifier)) awaited_.add(saved);
  }
  if (!awaited_.isEmpty()) startTimer(kPollMs);
}

void AwaitedMidiInputs::timerCallback() {
  const auto available = juce::MidiInput::getAvailableDevices();
  for (int i = awaited_.size(); --i >= 0;) {
    const auto identifier = identifierNow(awaited_[i], available);
    if (identifier.isEmpty()) continue;
    manager_.setMidiInputDeviceEnabled(identifier, true);
    if (!manager_.isMidiInputDeviceEnabled(identifier)) continue;  // it would not open: next time
    manager_.addMidiInputDeviceCallback(identifier, callback_);
    awaited_.remove(i);
  }
  if (awaited_.isEmpty()) stopTimer();
}
