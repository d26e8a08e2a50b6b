// The host's input channels as the audio input modules read them during one block: the source
// interface and the source over plain float buffers. It lives in the core because the module
// families read it and cannot link the engine layer that builds it.
#pragma once

// A read position is a pointer into channel 0's buffer; each reader keeps its own.
class AudioInSource {
public:
  virtual const float* start() = 0;
  virtual void readStereo(const float*& position, float* left, float* right, int frames) = 0;
  virtual void readMono(const float*& position, float* out, int frames) = 0;
  virtual void readStereoFrame(const float*& position, float& left, float& right) = 0;
  virtual void readMonoFrame(const float*& position, float& value) = 0;
  virtual int channelCount() = 0;
  // Channel `channel`'s buffer at the position's sample offset; null without that buffer.
  virtual const float* channelAt(int channel, const float* position) = 0;
  virtual void skip(const float*& position, int frames) = 0;

protected:
  // Owners keep sources on their own stack; nobody deletes one through the interface.
  ~AudioInSource() = default;
};

// Up to 16 host channels; the owner fills `channels` before the block. Without a channel 0
// buffer there is no position to read from: every read yields silence.
class FloatBufferAudioInSource : public AudioInSource {
public:
  static constexpr int kChannels = 16;

  const float* channels[kChannels] = {};

  const float* start() override { return channels[0]; }
  void readStereo(const float*& position, float* left, float* right, int frames) override;
  void readMono(const float*& position, float* out, int frames) override;
  void readStereoFrame(const float*& position, float& left, float& right) override;
  void readMonoFrame(const float*& position, float& value) override;
  int channelCount() override { return kChannels; }
  const float* channelAt(int channel, const float* position) override;
  void skip(const float*& position, int frames) override;

private:
  // Channel 1, or channel 0 again for a mono host.
  const float* secondChannel() const { return channels[1] ? channels[1] : channels[0]; }
};
