// The audio block and the MIDI input of the stand-alone.
#include "standalone/audio_path.h"

#include "standalone/hosted_plugin.h"

namespace {

constexpr int kPluginOutputs = 2;
constexpr uint8_t kSystemExclusive = 0xF0;
constexpr uint8_t kActiveSensing = 0xFE;

bool outputsComplete(float* const* outputs, int numOutputs) {
  return numOutputs >= kPluginOutputs && outputs[0] != nullptr && outputs[1] != nullptr;
}

void clearChannels(float* const* channels, int count, int frames) {
  for (int c = 0; c < count; ++c)
    if (channels[c] != nullptr) juce::FloatVectorOperations::clear(channels[c], frames);
}

}  // namespace

void PluginAudioPath::audioDeviceAboutToStart(juce::AudioIODevice* device) {
  scratch_.setSize(kPluginOutputs, std::max(1, device->getCurrentBufferSizeSamples()));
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
  if (outputsComplete(outputs, numOutputs)) {
    plugin_->processReplacing(outputs, frames);
    // A device opened with more channels (settings edited by hand) would play what its buffers
    // held before: the plug-in writes two.
    clearChannels(outputs + kPluginOutputs, numOutputs - kPluginOutputs, frames);
  } else {
    renderThroughScratch(outputs, numOutputs, frames);
  }
}

// Runs the plug-in into the owned pair, piece by piece when the block outgrows it, and copies
// what the device has room for.
void PluginAudioPath::renderThroughScratch(float* const* outputs, int numOutputs, int frames) {
  float* const* scratch = scratch_.getArrayOfWritePointers();
  if (scratch_.getNumSamples() == 0) return;  // no device has started
  for (int done = 0; done < frames;) {
    const int piece = std::min(frames - done, scratch_.getNumSamples());
    plugin_->processReplacing(scratch, piece);
    for (int c = 0; c < numOutputs; ++c)
      if (outputs[c] != nullptr)
        juce::FloatVectorOperations::copy(outputs[c] + done, scratch[std::min(c, 1)], piece);
    done += piece;
  }
}
