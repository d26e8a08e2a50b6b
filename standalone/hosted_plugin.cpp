// The hosted plug-in (awaiting the VST 2 records).
#include "standalone/hosted_plugin.h"

struct HostedPluginEvents {};
struct HostedPluginLibrary {};

std::unique_ptr<HostedPlugin> HostedPlugin::create(const juce::String&, juce::String& failure) {
  failure = "no plug-in entry";
  return nullptr;
}
HostedPlugin::~HostedPlugin() = default;
void HostedPlugin::open() {}
bool HostedPlugin::editorSize(int&, int&) { return false; }
void HostedPlugin::openEditor(void*) {}
void HostedPlugin::closeEditor() {}
void HostedPlugin::setSampleRate(float) {}
void HostedPlugin::setMains(bool) {}
void HostedPlugin::clearEvents() {}
void HostedPlugin::addMidiEvent(const MidiRingEntry&) {}
void HostedPlugin::sendEvents() {}
void HostedPlugin::processReplacing(float* const*, int) {}
