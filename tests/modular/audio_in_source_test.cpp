// The input source over float buffers: positions advance with every read, a mono host feeds
// both sides of a stereo read, channels are found at a position's offset, and without channel 0
// every read is silence.
#include "modular/audio_in_source.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Exercises the input source on four 64-frame buffers in which channel c holds 100 * c + i at
// frame i, so a sample value names both its channel and its frame. The tests attach some of these
// buffers, take a position from start() and hand that same variable to successive reads, which
// move it on. The fixture owns the samples; the source is given raw pointers to them, so the
// buffers must not be resized after attach().
class AudioInput : public ::testing::Test {
protected:
  void SetUp() override {
    for (int c = 0; c < 4; ++c) {
      buffers[c].resize(64);
      std::iota(buffers[c].begin(), buffers[c].end(), 100.0f * static_cast<float>(c));
    }
  }
  // Channels from the given count upwards keep the null they start with, which the look-up of
  // channel 4 relies on.
  void attach(int channels) {
    for (int c = 0; c < channels; ++c) source.channels[c] = buffers[c].data();
  }

  std::vector<float> buffers[4];
  FloatBufferAudioInSource source;
};

TEST_F(AudioInput, ReadsContinueWhereTheLastEnded) {
  attach(2);
  const float* position = source.start();
  float left[8] = {}, right[8] = {}, mono[4] = {};
  source.readStereo(position, left, right, 8);
  source.readMono(position, mono, 4);
  float l = 0, r = 0, m = 0;
  source.readStereoFrame(position, l, r);
  source.readMonoFrame(position, m);
  source.skip(position, 10);
  EXPECT_EQ(left[7], 7.0f);
  EXPECT_EQ(right[0], 100.0f);
  EXPECT_EQ(mono[0], 8.0f);
  EXPECT_EQ(l, 12.0f);
  EXPECT_EQ(r, 112.0f);
  EXPECT_EQ(m, 13.0f);
  // 8 stereo frames, 4 mono frames, two single frames and a skip of 10 make 24.
  EXPECT_EQ(position, buffers[0].data() + 24);
}

TEST_F(AudioInput, AMonoHostFeedsBothSides) {
  attach(1);
  const float* position = source.start();
  source.skip(position, 5);
  float left[3] = {}, right[3] = {};
  source.readStereo(position, left, right, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(left[i], 5.0f + i);
    EXPECT_EQ(right[i], left[i]);
  }
}

TEST_F(AudioInput, ChannelsAreFoundAtThePositionsOffset) {
  attach(4);
  EXPECT_EQ(source.channelCount(), 16);
  // The offset is the distance from channel 0's start, here 10 frames, and is applied to the
  // buffer of whichever channel is asked for.
  const float* position = source.start() + 10;
  EXPECT_EQ(source.channelAt(3, position), buffers[3].data() + 10);
  EXPECT_EQ(source.channelAt(4, position), nullptr);  // no buffer
  EXPECT_EQ(source.channelAt(16, position), nullptr);
  EXPECT_EQ(source.channelAt(-1, position), nullptr);
}

TEST_F(AudioInput, WithoutChannelZeroEveryReadIsSilence) {
  source.channels[1] = buffers[1].data();
  const float* position = source.start();
  EXPECT_EQ(position, nullptr);
  // Starting from ones shows that the reads write zeros rather than leave the outputs untouched.
  float left[4] = {1, 1, 1, 1}, right[4] = {1, 1, 1, 1}, m = 1;
  source.readStereo(position, left, right, 4);
  source.readMonoFrame(position, m);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(left[i] + right[i], 0.0f);
  EXPECT_EQ(m, 0.0f);
  EXPECT_EQ(position, nullptr);
  EXPECT_EQ(source.channelAt(1, position), nullptr);
}

}  // namespace
