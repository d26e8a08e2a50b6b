// Sync input ports: a free-running plain port and a port that follows the host's transport.
#include "modular/sync_ports.h"

#include <gtest/gtest.h>

// Checks how sync ports move a beat position from block to block, and how a tempo is read from a
// transport record. Each advance(frames, rate) call describes one block: current holds its start
// and next its end, and the following call starts from that end unless a playing host gives a
// position. Without a host the ports run at 120 beats a minute, so 44100 frames at 44100 Hz cover
// 2 beats.
TEST(SyncInputPort, PlainPortFreeRunsAtItsTempo) {
  CSyncInputPort port;
  EXPECT_FALSE(port.hasHostSource());
  EXPECT_FALSE(port.isHostSynced());
  port.advance(44100, 44100.0f);
  EXPECT_EQ(port.current.position, 0.0);
  EXPECT_DOUBLE_EQ(port.next.position, 2.0);
  EXPECT_FALSE(port.current.running);
  port.advance(22050, 44100.0f);
  EXPECT_DOUBLE_EQ(port.current.position, 2.0);
  EXPECT_DOUBLE_EQ(port.next.position, 3.0);
}

TEST(SyncInputPort, HostPortFollowsAPlayingHost) {
  ZubSyncInputPort port;
  EXPECT_TRUE(port.isHostSynced());
  HostTimeInfo host{true, 16.0, 90.0};
  port.setSource(&host);
  port.advance(512, 48000.0f);
  EXPECT_TRUE(port.current.running);
  EXPECT_EQ(port.current.tempo, 90.0f);
  EXPECT_EQ(port.current.position, 16.0);
  // 512 / 48000 s at 90 beats a minute is 0.010667 * 1.5 = 0.016 beats past the host's 16.
  EXPECT_NEAR(port.next.position, 16.016, 1e-9);
  EXPECT_NEAR(port.current.samplesPerBeat(48000.0f), 32000.0f, 0.01f);
}

TEST(SyncInputPort, StoppedHostContinuesFromThePreviousBlock) {
  ZubSyncInputPort port;
  HostTimeInfo host{true, 16.0, 90.0};
  port.setSource(&host);
  port.advance(512, 48000.0f);
  const double end = port.next.position;
  HostTimeInfo stopped{false, 99.0, 60.0};
  port.setSource(&stopped);
  port.advance(512, 48000.0f);
  EXPECT_FALSE(port.current.running);
  // The stopped host's position 99 is ignored, but its tempo of 60 applies.
  EXPECT_EQ(port.current.position, end);
  EXPECT_EQ(port.current.tempo, 60.0f);
  EXPECT_NEAR(port.next.position, end + 0.64 / 60.0, 1e-6);
}

TEST(SyncInputPort, HostPortWithoutSourceFreeRuns) {
  ZubSyncInputPort port;
  port.advance(44100, 44100.0f);
  EXPECT_DOUBLE_EQ(port.next.position, 2.0);
}

TEST(SyncInputPort, ZeroTempoStandsStill) {
  ZubSyncInputPort port;
  HostTimeInfo host{false, 0.0, 0.0};
  port.setSource(&host);
  port.advance(512, 48000.0f);
  EXPECT_EQ(port.next.position, 0.0);
}

TEST(TransportLink, RecognisesTheTransportByItsTypeName) {
  t_transport_head transport{};
  module_init(&transport.head, 0, 0);
  char key[] = "transport";
  transport.head.type_key = key;
  transport.tempo = 97.5f;
  EXPECT_EQ(as_transport(&transport.head), &transport.head);
  EXPECT_EQ(get_sync_tempo(as_transport(&transport.head)), 97.5f);
  // The whole key has to match; sharing the first nine letters is not enough.
  char slave[] = "transport_slave";
  transport.head.type_key = slave;
  EXPECT_EQ(as_transport(&transport.head), nullptr);
  transport.head.type_key = nullptr;
  EXPECT_EQ(as_transport(&transport.head), nullptr);
  EXPECT_EQ(as_transport(nullptr), nullptr);
  EXPECT_EQ(get_sync_tempo(nullptr), 120.0f);
  // The record itself is on the stack, so only its parameter list needs releasing.
  free_parameter_list(transport.head.parameters);
}
