// The input source over plain float buffers: copies from the position's sample offset of each
// channel, silence where a channel has no buffer.
#include "modular/audio_in_source.h"

#include <algorithm>

namespace {

// A null `to` or a count of zero or less writes nothing, so a negative count never reaches the
// pointer arithmetic below.
void copy_or_silence(const float* from, float* to, int frames) {
  if (frames <= 0 || !to) return;
  if (from) std::copy(from, from + frames, to);
  else std::fill(to, to + frames, 0.0f);
}

}  // namespace

void FloatBufferAudioInSource::readStereo(const float*& position, float* left, float* right,
                                          int frames) {
  // The offset into channel 0 is carried over to the second channel: a position 64 samples in
  // reads channel 1 from its sample 64. It must be taken before skip moves the position. With no
  // channel 1 buffer, both sides get the same samples.
  const float* second = position ? secondChannel() + (position - channels[0]) : nullptr;
  copy_or_silence(position, left, frames);
  copy_or_silence(second, right, frames);
  skip(position, frames);
}

void FloatBufferAudioInSource::readMono(const float*& position, float* out, int frames) {
  copy_or_silence(position, out, frames);
  skip(position, frames);
}

void FloatBufferAudioInSource::readStereoFrame(const float*& position, float& left,
                                               float& right) {
  readStereo(position, &left, &right, 1);
}

void FloatBufferAudioInSource::readMonoFrame(const float*& position, float& value) {
  readMono(position, &value, 1);
}

const float* FloatBufferAudioInSource::channelAt(int channel, const float* position) {
  if (channel < 0 || channel >= kChannels || !channels[channel] || !position) return nullptr;
  return channels[channel] + (position - channels[0]);
}

void FloatBufferAudioInSource::skip(const float*& position, int frames) {
  // A null position stays null, so later reads through it keep giving silence.
  if (position && frames > 0) position += frames;
}
