// The shared behaviour of the GUI writer interface, and the ring that carries owned texts from
// the audio thread to a thread that may free them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "modular/module_tree.h"
#include "tests/support/graph_rig.h"
#include "tests/support/record_rig.h"

TEST(GuiQueueWriter, ReportsCarryTheRecordsIds) {
  TreeRig graph;
  ModuleRecord* record = graph.add("osc");
  RecordingWriter writer;
  writer.writeInt(record, 4, 99);
  writer.writeFloat(record, 5, 0.5f);
  writer.writeFromModule(record, 1);
  writer.writeFromModule(record, 77);  // no such parameter: nothing is written
  ASSERT_EQ(writer.reports.size(), 3u);
  const int kinds[] = {kMessageMidiInt, kMessageMidiFloat, kMessageMidiFloat};
  const int ids[] = {4, 5, 1};
  const float numbers[] = {99, 0.5f, 63.5f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(writer.reports[i].kind, kinds[i]);
    EXPECT_EQ(writer.reports[i].moduleId, record->module_id);
    EXPECT_EQ(writer.reports[i].parameterId, ids[i]);
    EXPECT_FLOAT_EQ(writer.reports[i].number, numbers[i]);
  }
}

// A loose record, not saved into a graph, keeps its changes to itself.
TEST(GuiQueueWriter, RecordsReportOnlyWhileSavedWithAnObserver) {
  TreeRig graph;
  ModuleRecord* record = graph.add("osc");
  module_report_int(record, 4, 1);
  module_report_read_back(record, 1);
  record->saved = 0;
  module_report_int(record, 4, 0);
  module_report_read_back(record, 1);
  record->saved = 1;
  record->observer = nullptr;
  module_report_int(record, 4, 0);
  ASSERT_EQ(graph.writer.reports.size(), 2u);
  EXPECT_EQ(graph.writer.reports[0].kind, kMessageMidiInt);
  EXPECT_EQ(graph.writer.reports[0].parameterId, 4);
  EXPECT_EQ(graph.writer.reports[0].number, 1);
  EXPECT_EQ(graph.writer.reports[1].parameterId, 1);
  EXPECT_FLOAT_EQ(graph.writer.reports[1].number, 63.5f);
}

TEST(GuiQueueWriter, WriteStringHandsOverACopy) {
  struct KeepingWriter : ZubGuiQueueWriter {
    void write(const t_message& message) override { kept = message; }
    t_message kept = {};
  } writer;
  TreeRig graph;
  ModuleRecord* record = graph.add("osc");
  char text[] = "abc";
  writer.writeString(record, 3, text);
  text[0] = 'x';
  ASSERT_EQ(writer.kept.kind, kMessageChars);
  EXPECT_NE(writer.kept.value.chars, text);
  EXPECT_STREQ(writer.kept.value.chars, "abc");
  message_release_text(&writer.kept);
  EXPECT_EQ(writer.kept.value.chars, nullptr);
}

TEST(TextReleaseRing, HoldsWhatItWasSizedForAndFreesOnRelease) {
  TextReleaseRing ring;
  std::string kept("kept by its sender");
  EXPECT_FALSE(ring.hasRoom());  // nothing prepared, nothing taken
  EXPECT_FALSE(ring.push(&kept));
  ASSERT_TRUE(ring.prepare(3));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ring.push(new std::string("text"))) << i;
  EXPECT_FALSE(ring.hasRoom());
  EXPECT_FALSE(ring.push(&kept));
  EXPECT_EQ(ring.release(), 3u);
  EXPECT_TRUE(ring.hasRoom());
  EXPECT_EQ(ring.release(), 0u);
  EXPECT_TRUE(ring.push(new std::string("left for the destructor")));
}

// One thread hands texts over while another frees them; every text is freed once.
TEST(TextReleaseRing, OneProducerAndOneConsumerAtOnce) {
  constexpr std::size_t kTexts = 4000;
  TextReleaseRing ring;
  ASSERT_TRUE(ring.prepare(16));
  std::thread producer([&ring] {
    for (std::size_t i = 0; i < kTexts; ++i) {
      auto* text = new std::string(std::to_string(i));
      while (!ring.push(text)) std::this_thread::yield();
    }
  });
  std::size_t freed = 0;
  // Both sides yield, so the test stays quick where threads share one core (valgrind).
  while (freed < kTexts) {
    freed += ring.release();
    std::this_thread::yield();
  }
  producer.join();
  EXPECT_EQ(freed, kTexts);
  EXPECT_EQ(ring.release(), 0u);
}
