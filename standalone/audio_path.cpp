// The audio block and the MIDI input of the stand-alone.
#include "standalone/audio_path.h"

#include "standalone/hosted_plugin.h"

namespace {

constexpr int kPluginOutputs = 2;
constexpr uint8_t kSystemExclusive = 0xF0;
constexpr uint8_t kActiveSensing = 0xFE;

// The device's channels can take the plug-in's writes directly: at least `needed`, none missing.
bool outputsComplete(float* const* outputs, int numOutputs, int needed) {
  if (numOutputs < needed) return false;
  for (int c = 0; c < needed; ++c)
    if (outputs[c] == nullptr) return false;
  return true;
}

void clearChannels(float* const* channels, int count, int frames) {
  for (int c = 0; c < count; ++c)
    if (channels[c] != nullptr) juce::FloatVectorOperations::clear(channels[c], frames);
}

// After a plug-in of `written` outputs has rendered into the pair: a mono one sounds on both
// sides, one without outputs is silence rather than what the buffers held.
void fillPair(float* const* pair, int written, int frames) {
  if (written == 1) juce::FloatVectorOperations::copy(pair[1], pair[0], frames);
  if (written < 1) clearChannels(pair, kPluginOutputs, frames);
}

}  // namespace

int PluginAudioPath::channelsWritten() const {
  return std::max(kPluginOutputs, plugin_->numOutputs());
}

void PluginAudioPath::audioDeviceAboutToStart(juce::AudioIODevice* device) {
  const int channels = plugin_ != nullptr ? channelsWritten() : kPluginOutputs;
  scratch_.setSize(channels, std::max(1, device->getCurrentBufferSizeSamples()));
  if (plugin_ != nullptr) {
    plugin_->setSampleRate(float(device->getCurrentSampleRate()));
    plugin_->setMains(true);
  }
  deviceRunning_.store(true, std::memory_order_release);
}

void PluginAudioPath::audioDeviceStopped() {
  deviceRunning_.store(false, std::memory_order_release);
  if (plugin_ != nullptr) plugin_->setMains(false);
}

void PluginAudioPath::handleIncomingMidiMessage(juce::MidiInput*,
                                                const juce::MidiMessage& message) {
  if (!deviceRunning_.load(std::memory_order_acquire)) return;
  const int length = message.getRawDataSize();
  const uint8_t* bytes = message.getRawData();
  if (length < 1 || length > 3) return;
  if (bytes[0] == kSystemExclusive || bytes[0] == kActiveSensing) return;
  midiRing_.push(bytes, length);
}

void PluginAudioPath::audioDeviceIOCallbackWithContext(const float* const*, int,
                                                       float* const* outputs, int numOutputs,
                                                       int frames,
                                                       const juce::AudioIODeviceCallbackContext&) {
  if (plugin_ == nullptr) {
    clearChannels(outputs, numOutputs, frames);
    return;
  }
  plugin_->clearEvents();
  midiRing_.drain([this](const MidiRingEntry& entry) { plugin_->addMidiEvent(entry); });
  plugin_->sendEvents();
  const int written = channelsWritten();
  if (outputsComplete(outputs, numOutputs, written)) {
    plugin_->processReplacing(outputs, frames);
    fillPair(outputs, plugin_->numOutputs(), frames);
    // A device opened with more channels (settings edited by hand) would play what its buffers
    // held before beyond those the plug-in writes.
    clearChannels(outputs + written, numOutputs - written, frames);
  } else {
    renderThroughScratch(outputs, numOutputs, frames);
  }
}

// Runs the plug-in into the owned channels, piece by piece when the block outgrows them, and
// copies the pair to what the device has room for.
void PluginAudioPath::renderThroughScratch(float* const* outputs, int numOutputs, int frames) {
  float* const* scratch = scratch_.getArrayOfWritePointers();
  if (scratch_.getNumSamples() == 0) return;  // no device has started
  for (int done = 0; done < frames;) {
    const int piece = std::min(frames - done, scratch_.getNumSamples());
    plugin_->processReplacing(scratch, piece);
    fillPair(scratch, plugin_->numOutputs(), piece);
    for (int c = 0; c < numOutputs; ++c)
      if (outputs[c] != nullptr)
        juce::FloatVectorOperations::copy(outputs[c] + done, scratch[std::min(c, 1)], piece);
    done += piece;
  }
}
